// The seam between the library and the operating system.
//
// The lists, the owner of the data file and the inspection code call only
// what this header declares. Every operation has Win32 semantics: failures
// are reported through the calling thread's last-error value, which holds
// Win32 error codes on every system.
// The Win32 backend forwards to KERNEL32; the POSIX backend implements the
// same contract itself. Nothing outside src/platform/ knows which one is
// linked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/win32_errors.h"

namespace vornelix {
namespace platform {

// Opaque kernel objects. Each kind has its own type so that a file handle
// can never be closed as a mutex; the backends define the structs (or cast
// Win32 HANDLEs to them).
struct MutexObject;
struct FileObject;
struct MappingObject;
using MutexHandle = MutexObject*;
using FileHandle = FileObject*;
using MappingHandle = MappingObject*;

// INVALID_HANDLE_VALUE of CreateFileA; every other failure is a null handle.
FileHandle InvalidFileHandle();

// --- Last error -----------------------------------------------------------
std::uint32_t GetThreadLastError();
void SetThreadLastError(std::uint32_t code);

// The system's own error number behind a last-error value, where the system
// numbers its errors apart from the Win32 codes (errno on POSIX): the number
// whose failure made the thread's last error `code`, or 0 when `code` is not
// the thread's last error, was set by the library for a reason of its own,
// or the system has no numbers of its own (Windows). Read it right after the
// failure, as the last error itself.
int SystemErrorBehind(std::uint32_t code);

// Hands the failure of an exported call to the host, as the very last
// thing the call does: `code` becomes the thread's last error, and
// `systemError` (SystemErrorBehind of it, or 0) stays known behind it.
// Windows hosts read the code with GetLastError. A POSIX host has no
// GetLastError, so errno is set too: to `systemError` when a system call
// failed, and otherwise to a fixed value for the library's own refusal
// (see ErrnoForOwnRefusal in the POSIX backend).
void ReportFailureToHost(std::uint32_t code, int systemError);

// The system's own text for such a number (strerror on POSIX), without a
// line break; empty for 0 and on Windows.
std::string SystemErrorText(int systemError);

// The system's text for an error code, exactly as FormatMessageA returns it
// (the trailing "\r\n" included). False when the system has no text for it.
bool FormatErrorText(std::uint32_t code, std::string* text);

// --- Argument check -------------------------------------------------------
// IsBadStringPtrA(text, maxBytes) == 0: the string may be read up to its
// terminator or up to maxBytes bytes, whichever comes first. Never faults,
// reads no byte past the terminator or past maxBytes.
//
// `memo`, when given, carries what the checks of one call have already
// learnt, so that a page shared by two strings of that call is asked about
// once, and the list of loaded objects confirmed once. It belongs to that
// one call, on its caller's stack: between calls memory may be unmapped and
// must be asked about again. Windows asks IsBadStringPtrA every time and
// leaves it alone.
struct StringCheckMemo {
  std::uintptr_t readablePage = 0;  // 0: none known yet
  // The version of the POSIX backend's table of loaded objects that was
  // found current during the call; 0: none yet.
  std::uint64_t loadedObjectsVersion = 0;
};
// `terminated`, when given, tells whether a zero byte lies among the bytes
// found readable (so the string ends within maxBytes), which spares the
// caller a search of its own; on Windows it is searched for after the check.
bool IsReadableString(const char* text, std::size_t maxBytes,
                      StringCheckMemo* memo = nullptr,
                      bool* terminated = nullptr);

// --- Named mutex ----------------------------------------------------------
// CreateMutexA(NULL, FALSE, name): creates or opens the one mutex of that
// name shared by every process. Null on failure, last error set. On POSIX
// the mutex is the user's own (another user's processes get another one):
// the lock of memory lists, which share no data. A data file has a lock of
// its own there (OpenLockedDataFile); on Windows the named mutex is the lock
// of every list.
MutexHandle OpenNamedMutex(const char* name);

enum class WaitResult { kAcquired, kAbandoned, kFailed };

// WaitForSingleObject(mutex, INFINITE). The mutex is owned by the calling
// thread and counts its takes. kAbandoned means the previous owner ended
// without releasing it; the caller holds it all the same. kFailed sets the
// last error and leaves the mutex not held. Works alike on the handles of
// OpenNamedMutex and OpenLockedDataFile.
WaitResult WaitForMutex(MutexHandle mutex);

// ReleaseMutex: drops one take of the calling thread.
bool ReleaseMutexTake(MutexHandle mutex);
bool CloseMutex(MutexHandle mutex);

// One take of a mutex for a scope, released by the destructor on every way
// out. Move-only; it must be released by the thread that took it, and
// before the handle is closed.
class MutexTake {
 public:
  MutexTake() = default;
  // Waits for `mutex`. When the wait fails the take is not held
  // (IsHeld() is false), *result is kFailed and the last error is set.
  explicit MutexTake(MutexHandle mutex, WaitResult* result = nullptr) {
    const WaitResult waited = WaitForMutex(mutex);
    if (result != nullptr) *result = waited;
    if (waited != WaitResult::kFailed) mutex_ = mutex;
  }
  // A take that the calling thread holds already, as OpenLockedDataFile
  // leaves it.
  static MutexTake Adopt(MutexHandle mutex) {
    MutexTake take;
    take.mutex_ = mutex;
    return take;
  }
  ~MutexTake() { Release(); }
  MutexTake(MutexTake&& other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)) {}
  MutexTake& operator=(MutexTake&& other) noexcept {
    if (this != &other) {
      Release();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  MutexTake(const MutexTake&) = delete;
  MutexTake& operator=(const MutexTake&) = delete;

  bool IsHeld() const { return mutex_ != nullptr; }
  MutexHandle Mutex() const { return mutex_; }
  void Release() {
    if (mutex_ != nullptr) ReleaseMutexTake(std::exchange(mutex_, nullptr));
  }

 private:
  MutexHandle mutex_ = nullptr;
};

// --- Thread cancellation --------------------------------------------------
// Keeps the cancellation of the calling thread (pthread_cancel) away from
// the library while one exported call runs, and gives the caller's state
// back at its end. Every export runs under one: a cancellation that acted
// at a wait or a system call inside the library would unwind through code
// that must run to its end (a take of the lock, a file half lengthened),
// and the exports, which let no exception out, would swallow the unwind.
// A cancellation that comes during the call acts at the thread's next
// cancellation point after it; under asynchronous cancellation it acts as
// the caller's state comes back, once everything of the call is done,
// which is why the destructor may end the thread by unwinding. No system
// call. Nothing to hold off on Windows.
int HoldOffCancellation();
void RestoreCancellation(int previous);

class CancellationShield {
 public:
  CancellationShield() : previous_(HoldOffCancellation()) {}
  ~CancellationShield() noexcept(false) { RestoreCancellation(previous_); }
  CancellationShield(const CancellationShield&) = delete;
  CancellationShield& operator=(const CancellationShield&) = delete;

 private:
  int previous_;
};

// --- Files ----------------------------------------------------------------
enum class FileAccess { kReadOnly, kReadWrite };
enum class FileCreation { kOpenExisting, kOpenOrCreate };

// Opens a data file, shared for reading and writing with every other
// process, and *created tells whether the call made the file. On Windows:
// CreateFileA(path, GENERIC_READ [| GENERIC_WRITE], FILE_SHARE_READ |
// FILE_SHARE_WRITE, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL |
// FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_OPEN_REPARSE_POINT, NULL), then, for
// a missing file that may be created, the same with CREATE_NEW; a symbolic
// link or junction under the name is refused with ERROR_CANT_ACCESS_FILE.
// (Wine shows a Unix symbolic link to a file as that file, which is then
// opened; one that leads nowhere is refused for a list, and missing for a
// read.) On POSIX the last component of the path is
// never followed as a symbolic link, anything but a regular file is
// refused before a byte of it is read or written (a directory with
// ERROR_ACCESS_DENIED, a link with ERROR_CANT_ACCESS_FILE, any other kind
// with ERROR_FILE_INVALID), and a new file is private to the user (mode
// 0600, which the umask may narrow).
// kReadOnly with kOpenOrCreate is refused (ERROR_INVALID_PARAMETER). A
// missing file with kOpenExisting gives ERROR_FILE_NOT_FOUND, a missing
// directory ERROR_PATH_NOT_FOUND. InvalidFileHandle() on failure, with the
// last error set.
FileHandle OpenDataFile(const char* path, FileAccess access,
                        FileCreation creation, bool* created);
bool CloseFile(FileHandle file);

// The file's length in bytes, all 64 bits of it (GetFileSize with its high
// part). False on failure.
bool QueryFileLength(FileHandle file, std::uint64_t* length);

// Makes the file `length` bytes long in one step as every other process sees
// it: no length between the old and the new one is ever seen, also when the
// caller is killed half-way. New bytes read as zero, and their blocks are
// taken now, so that a full disk fails here (ERROR_DISK_FULL) rather than as
// a fault when the mapping is written later. A length that the process may
// not give a file (RLIMIT_FSIZE on POSIX) fails with ERROR_FILE_TOO_LARGE
// before anything changes, never with SIGXFSZ. On failure the file keeps its
// old length. On Windows: SetFilePointer with its high part from the
// beginning, then SetEndOfFile, then the new bytes written as zeros
// (WriteFile), since SetEndOfFile alone may leave them without blocks.
bool SetFileLength(FileHandle file, std::uint64_t length);

// SetFileLength for a caller that has just asked the file's length
// (`oldLength`) and lengthens it to `length`: the same guarantees, and where
// the system can, blocks are taken ahead beyond the new end up to
// `reserveTo` (less where the file size limit or the disk allows no more),
// so that a later call whose length lies within *reservedTo (how far blocks
// are known taken, kept by the caller between calls; 0 when unknown) only
// sets the length. On Windows the length is set as SetFileLength sets it.
bool GrowFileLength(FileHandle file, std::uint64_t oldLength,
                    std::uint64_t length, std::uint64_t reserveTo,
                    std::uint64_t* reservedTo);

// Makes sure that every block of [from, to) of the file is allocated, so
// that writing through a mapping of that range never meets a file system
// without room: on POSIX a page over a hole of the file gets its block only
// when it is first written, and a full disk then raises SIGBUS in the
// writer. Neither the bytes nor the length change: the blocks are taken
// with fallocate or, where the file system has none, zeros are written
// over the holes alone, which read as zero already. Costs one query where
// no block is missing. ERROR_DISK_FULL when there is no room;
// ERROR_FILE_TOO_LARGE where zeros would have to be written past the file
// size limit. Nothing past the file's end is taken. The caller holds the
// lock that every writer of the file holds. Nothing to do on Windows,
// whose files get their blocks as they are lengthened.
bool EnsureBlocksAllocated(FileHandle file, std::uint64_t from,
                           std::uint64_t to);

// Which file an open handle names, so that processes can tell one data
// file from another whatever path they opened it by (device and inode on
// POSIX, volume serial number and file index on Windows). False on failure.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t node;
};
bool QueryFileIdentity(FileHandle file, FileIdentity* identity);

// --- Mapped views ---------------------------------------------------------
// The whole of a file mapped into memory, every view of one file in every
// process showing the same bytes. On Windows: CreateFileMappingA(file, NULL,
// PAGE_READWRITE | SEC_COMMIT or PAGE_READONLY, 0, 0, NULL), then
// MapViewOfFile(mapping, FILE_MAP_WRITE or FILE_MAP_READ, 0, 0, 0). A read-only
// view must never be written. Its users read and write only within
// Length(): on POSIX the view may reserve address space beyond the file's
// end, so that a growing file is mostly followed without a system call.
//
// Move-only; the destructor unmaps. A view stays valid after the handle of
// its file is closed.
class FileView {
 public:
  FileView() = default;
  ~FileView() { Unmap(); }
  FileView(FileView&& other) noexcept { TakeFrom(other); }
  FileView& operator=(FileView&& other) noexcept {
    if (this != &other) {
      Unmap();
      TakeFrom(other);
    }
    return *this;
  }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Maps the whole file at its present length; a view held before is
  // unmapped first. False on failure, with the last error set (a file of
  // length 0 gives ERROR_FILE_INVALID, one longer than this process can
  // address ERROR_NOT_ENOUGH_MEMORY) and nothing mapped.
  bool Map(FileHandle file, FileAccess access);
  // Follows a file that has grown since it was mapped: afterwards the view
  // spans the file's present length. The base may move, so addresses inside
  // the old view are void. On failure the view stays as it was (on Windows
  // it may be gone: then IsMapped() is false), with the last error set.
  bool Extend(FileHandle file);
  // Extend to a length the caller has just made the file (no query of it),
  // the new pages of a writable view faulted in at once where the system
  // can (POSIX: MADV_POPULATE_WRITE, skipped where the kernel knows none).
  bool ExtendTo(FileHandle file, std::uint64_t length);
  void Unmap();

  bool IsMapped() const { return base_ != nullptr; }
  void* Base() const { return base_; }
  std::uint64_t Length() const { return length_; }

 private:
  void TakeFrom(FileView& other) {
    mapping_ = std::exchange(other.mapping_, nullptr);
    base_ = std::exchange(other.base_, nullptr);
    length_ = std::exchange(other.length_, 0);
    span_ = std::exchange(other.span_, 0);
    access_ = other.access_;
  }

  void Prefault(std::uint64_t from, std::uint64_t to);

  // The mapping object behind the view where the system has one (Windows).
  MappingHandle mapping_ = nullptr;
  void* base_ = nullptr;
  std::uint64_t length_ = 0;
  // The address space the view takes, at least length_.
  std::size_t span_ = 0;
  FileAccess access_ = FileAccess::kReadOnly;
};

// --- Coordination area ----------------------------------------------------
// Memory that every process using the lock of one data file shares with it
// (POSIX: in the lock file), for the lists to learn cheaply what another
// process changed in that file. Written only by a holder of the lock.
struct CoordinationArea {
  // The change counter: a writer of the data file bumps it before the
  // first byte of an operation's writes, and the backend bumps it when a
  // take finds the mutex abandoned, so that nobody trusts what it knew
  // before an operation that may have stopped half-way. It never goes back,
  // not even when the lock is set up afresh.
  std::atomic<std::uint64_t>* changesBegun;
  // Made equal to changesBegun after the last byte of an operation's writes,
  // on every way out of it, and by the backend after an abandoned take:
  // while the two differ, a change is under way (or its writer died in it).
  // Together they are a sequence lock for readers that take no lock: equal
  // before a read, and changesBegun unmoved after it, mean that the read saw
  // no change.
  std::atomic<std::uint64_t>* changesEnded;
  // Room for the list's journal of recent changes: zero when the lock was
  // set up, laid out by the list alone.
  unsigned char* journal;
  std::size_t journalBytes;
};

// Where the lock behind `mutex` keeps its coordination area. False where
// none exists: on Windows, where other programs may share the data file
// and the lock without knowing any such area, and for the named mutex of
// memory lists. Valid while the handle stays open.
bool FindCoordinationArea(MutexHandle mutex, CoordinationArea* area);

// --- Seeds ----------------------------------------------------------------
// 64 bits that no other process can predict or learn, for keying the hashes
// of process-local indexes so that nobody can choose names (or craft a file)
// whose hashes collide. Never fails, blocks or sets the last error: the
// system's random source when it answers (getrandom, then /dev/urandom, on
// POSIX), otherwise a mix of what differs between processes and runs (time,
// process and thread ids, addresses), which is all that Windows offers
// within KERNEL32.
std::uint64_t UnpredictableSeed();

// --- Paths ----------------------------------------------------------------
// The separator appended between a directory and a file name.
char PathSeparator();
// Whether the last character of a non-empty path is a separator. On Windows
// the last character is found with regard to the double-byte characters of
// the ANSI code page, and both '\\' and '/' count.
bool EndsWithPathSeparator(const char* path);
// The longest path, its terminating zero included, that the system takes.
std::size_t MaxPathBytes();

// --- Owners ---------------------------------------------------------------
// A move-only owner of one kernel object, closed by its destructor.
template <typename Handle, bool (*Close)(Handle), Handle (*Invalid)()>
class ScopedHandle {
 public:
  ScopedHandle() : handle_(Invalid()) {}
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle Get() const { return handle_; }
  bool IsValid() const { return handle_ != Invalid(); }
  Handle Release() {
    Handle handle = handle_;
    handle_ = Invalid();
    return handle;
  }
  void Reset() {
    if (IsValid()) Close(Release());
  }

 private:
  Handle handle_;
};

namespace internal {
inline MutexHandle NullMutex() { return nullptr; }
}  // namespace internal

using ScopedMutex = ScopedHandle<MutexHandle, CloseMutex, internal::NullMutex>;
using ScopedFile = ScopedHandle<FileHandle, CloseFile, InvalidFileHandle>;

// --- The lock of a data file ----------------------------------------------
// Every process that opens one data file takes one and the same lock,
// whoever it runs as, together with the file:
//   Windows: the named mutex `mutexName`, the lock of every list and of other
//     programs that share the file, is opened and taken, and the file is
//     opened under it (CreateFileA as OpenDataFile does), so that a new file
//     can be sized under the mutex as Windows peers expect.
//   POSIX: the file is opened first, in its directory (the last component
//     never followed as a link, anything but a regular file refused as by
//     OpenDataFile), and the lock is the mutex in the lock file
//     `lockFileName` beside it, which its users make, check and share as
//     src/platform/posix/lock/data_file_lock.cpp describes. Every process of
//     the library that has the data file open holds kernel locks on bytes of it
//     far past its end, which change no byte of it (src/platform/lock_bytes.h).
// On both systems a host of another kind (a Linux host beside a Windows host
// under Wine, or Windows hosts of two Wine prefixes or two log-on sessions)
// has the file open: it is refused with ERROR_SHARING_VIOLATION, untouched.
struct DataFileLockNames {
  const char* mutexName;
  const char* lockFileName;
};

// A reader's means of telling whether what it read while holding no lock
// saw a change under way (POSIX; never made on Windows).
struct ReadCheckObject;
using ReadCheckHandle = ReadCheckObject*;
bool CloseReadCheck(ReadCheckHandle check);
namespace internal {
inline ReadCheckHandle NullReadCheck() { return nullptr; }
}  // namespace internal
using ScopedReadCheck =
    ScopedHandle<ReadCheckHandle, CloseReadCheck, internal::NullReadCheck>;

// What OpenLockedDataFile leaves beside the file. Either the lock (`mutex`,
// with one take of it held by the calling thread in `take`), or, only for
// a reader (kReadOnly with kOpenExisting) that may take no lock on POSIX
// (the lock file may not be written, or there is none and a reader creates
// no file), `readCheck`.
struct DataFileLock {
  ScopedMutex mutex;
  MutexTake take;  // declared after the mutex, so released before it closes
  ScopedReadCheck readCheck;
};

// Opens the data file at `path` with its lock. On success returns the file
// and fills *lock; on failure InvalidFileHandle(), with the last error set
// (OpenDataFile's codes, ERROR_ACCESS_DENIED for a data file or lock file
// that may not be trusted, ERROR_SHARING_VIOLATION for a host of another
// kind or a lock file that was removed or replaced while hosts run,
// ERROR_DISK_FULL or ERROR_FILE_TOO_LARGE where the lock file cannot be made
// as long as it must be, ERROR_NOT_SUPPORTED where the file system has no
// byte-range locks), nothing held, and no byte of an existing data file
// touched. A file is created only with kReadWrite and kOpenOrCreate.
FileHandle OpenLockedDataFile(const char* path, const DataFileLockNames& names,
                              FileAccess access, FileCreation creation,
                              DataFileLock* lock);

// Runs `read`, which copies what its caller needs out of the data file, until
// a run is known to have overlapped no change by a writer, and then returns
// true. False when `read` fails (it sets the last error) or when changes kept
// coming for longer than a bounded number of tries (ERROR_BUSY): a reader
// never waits for ever.
bool ReadUnchanged(ReadCheckHandle check, bool (*read)(void* context),
                   void* context);

}  // namespace platform
}  // namespace vornelix
