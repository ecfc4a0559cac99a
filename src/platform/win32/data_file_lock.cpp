// The lock of a data file on Windows is the named mutex of every list, as
// other programs that share the file take it: it is opened and taken first,
// and the file is opened under it, so that a new file is created and sized
// under the mutex as every Windows peer expects.
//
// Beside it, a host takes its kind lock on the file (platform/lock_bytes.h):
// a shared lock on the byte of the Windows range that names its log-on
// session (under Wine, its prefix), then tests that nobody holds a byte of
// the Linux range or one of the Windows range but its own. The session's
// byte is drawn at random by the first host of the session, under the named
// mutex, and kept in a named mapping that the session's processes share, so
// that hosts of one session, which share the mutex, share the byte; hosts
// of two sessions, or of two Wine prefixes, which do not share the mutex,
// refuse each other, as a Windows host and a Linux host do. Where the file
// system has no byte-range locks the host goes on without a kind lock.
#include <cstdint>

#include "platform/lock_bytes.h"
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

namespace {

// The session's byte lives in this named mapping, created under the named
// mutex: its first word is the byte's offset in the Windows range, its
// second kHostIdWritten once the first is written.
constexpr char kHostIdMappingName[] = "__QOZ_Vornelix_HostId";
constexpr std::uint32_t kHostIdWritten = 0x44495856u;  // "VXID"

// This process's handle of the mapping, opened at its first data file and
// kept until the process ends (or the DLL is unloaded): while any process of
// the session keeps one, the session's byte stays the same.
class SessionHostId {
 public:
  ~SessionHostId() {
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
  }
  // Called under the named mutex, which orders the calls of all threads.
  bool Get(std::uint32_t* id) {
    if (mapping_ == nullptr && !Open()) return false;
    *id = id_;
    return true;
  }

 private:
  bool Open() {
    HANDLE mapping =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                             sizeof(std::uint32_t) * 2, kHostIdMappingName);
    if (mapping == nullptr) return false;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0,
                                 sizeof(std::uint32_t) * 2);
    if (view == nullptr) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(mapping);
      ::SetLastError(error);
      return false;
    }
    auto* words = static_cast<volatile std::uint32_t*>(view);
    if (words[1] != kHostIdWritten) {
      words[0] = static_cast<std::uint32_t>(UnpredictableSeed());
      words[1] = kHostIdWritten;
    }
    id_ = words[0];
    ::UnmapViewOfFile(view);
    mapping_ = mapping;
    return true;
  }

  HANDLE mapping_ = nullptr;
  std::uint32_t id_ = 0;
};

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// A file system without byte-range locks: the host goes on without them.
bool HasNoLocks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

enum class Range { kFree, kHeld, kFailed };

// Whether anybody holds a lock on a byte of the range: an exclusive lock
// that is released at once if it could be had.
Range Probe(HANDLE file, std::uint64_t start, std::uint64_t bytes) {
  if (bytes == 0) return Range::kFree;
  OVERLAPPED at = At(start);
  const DWORD low = static_cast<DWORD>(bytes & 0xFFFFFFFFu);
  const DWORD high = static_cast<DWORD>(bytes >> 32);
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   low, high, &at)) {
    OVERLAPPED again = At(start);
    ::UnlockFileEx(file, 0, low, high, &again);
    return Range::kFree;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION) return Range::kHeld;
  return HasNoLocks(error) ? Range::kFree : Range::kFailed;
}

// A process of this session that was killed while it probed (under the
// named mutex, like every probe) leaves its exclusive probe lock for a
// moment after the mutex reaches the next waiter: the system abandons a
// dead thread's mutexes before it closes the dead process's files. A held
// range is therefore probed again for a while before the host refuses; a
// host of another kind holds its lock for as long as it runs, and is still
// found.
constexpr int kProbeRounds = 200;
constexpr DWORD kProbePauseMilliseconds = 10;

Range ProbeOtherHosts(HANDLE file, std::uint32_t id) {
  const std::uint64_t own = lockbytes::kWindowsRangeStart + id;
  const Range ranges[] = {
      Probe(file, lockbytes::kLinuxRangeStart, lockbytes::kLinuxRangeBytes),
      Probe(file, lockbytes::kWindowsRangeStart, id),
      Probe(file, own + 1, lockbytes::kWindowsRangeBytes - id - 1),
  };
  Range found = Range::kFree;
  for (Range range : ranges) {
    if (range == Range::kFailed) return range;
    if (range == Range::kHeld) found = range;
  }
  return found;
}

bool TakeKindLock(HANDLE file, std::uint32_t id) {
  OVERLAPPED at = At(lockbytes::kWindowsRangeStart + id);
  if (!::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = ::GetLastError();
    if (HasNoLocks(error)) return true;
    if (error == ERROR_LOCK_VIOLATION) ::SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  for (int round = 0; round < kProbeRounds; ++round) {
    switch (ProbeOtherHosts(file, id)) {
      case Range::kFree:
        return true;
      case Range::kFailed:
        return false;
      case Range::kHeld:
        ::Sleep(kProbePauseMilliseconds);
        break;
    }
  }
  ::SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

SessionHostId& HostId() {
  static SessionHostId id;
  return id;
}

}  // namespace

FileHandle OpenLockedDataFile(const char* path, const DataFileLockNames& names,
                              FileAccess access, FileCreation creation,
                              DataFileLock* lock) {
  if (path == nullptr || lock == nullptr || names.mutexName == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidFileHandle();
  }
  DWORD error = NO_ERROR;
  {
    ScopedMutex mutex(OpenNamedMutex(names.mutexName));
    if (!mutex.IsValid()) return InvalidFileHandle();
    MutexTake take(mutex.Get());
    if (!take.IsHeld()) return InvalidFileHandle();
    bool created = false;
    ScopedFile file(OpenDataFile(path, access, creation, &created));
    std::uint32_t id = 0;
    if (file.IsValid() && HostId().Get(&id) &&
        TakeKindLock(win32backend::ToWin32(file.Get()), id)) {
      lock->mutex = std::move(mutex);
      lock->take = std::move(take);
      return file.Release();
    }
    error = ::GetLastError();
  }
  // The file is closed and the mutex released by now; the cause stays.
  ::SetLastError(error);
  return InvalidFileHandle();
}

bool CloseReadCheck(ReadCheckHandle check) {
  (void)check;
  ::SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// A reader always takes the named mutex on Windows.
bool ReadUnchanged(ReadCheckHandle, bool (*)(void*), void*) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace platform
}  // namespace vornelix
