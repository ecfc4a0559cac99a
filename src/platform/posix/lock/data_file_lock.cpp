// The lock of a data file on POSIX: a robust, recursive, process-shared
// mutex in the lock file beside it (lock_file_layout.h), which every process
// that opens the data file takes, whoever it runs as. Kernel locks on bytes
// of the data file far past its end (platform/lock_bytes.h) guard how
// processes come to it; an operation on the list takes the mutex alone, so
// an uncontended take makes no system call.
//
// Attaching, for a process H and data file D, once D is open:
//   1. H takes the guard G: flock(LOCK_EX) on its descriptor of D, held for
//      the rest of the attach only, so that attaches are serialised.
//   2. If no other open file description holds the Linux hosts' byte P of
//      D, no process of this library has D open: H may create the lock file
//      when it is missing and sets it up afresh (a fresh mutex, a new
//      generation, a change counter one past the last).
//      If others hold P, the lock file under the name must be the one they
//      use: it must exist and another description must hold its in-use byte
//      LP. Otherwise it was removed, renamed or replaced while hosts ran,
//      and a new one would split the lock: H refuses with
//      ERROR_SHARING_VIOLATION until the running ones have all let go. (Who
//      holds P holds LP, since LP is taken before P and let go after it; so
//      when LP is found free, a second look at P that finds it free too
//      means that the last host left in between.)
//   3. H takes LP, then P (both shared), then tests that no Windows host
//      holds a byte of the Windows range, and lets G go.
// Nothing that rm, mv, ln or a cleaner does to the lock file can split the
// lock: new hosts refuse until the running ones finish, and the next to come
// after them makes a new one. A reader that may not write the lock file, or
// that finds none and must create nothing, takes no lock (read_check.cpp).
//
// In a process, every handle of one data file (by device and inode) shares
// one mapping of the lock file and one set of kernel locks, held by the
// registry's entry for as long as any handle of it is open: a second list of
// the process on the file takes the same mutex, whatever has become of the
// name of the lock file since.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/lock_bytes.h"
#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_object.h"
#include "platform/posix/lock/lock_file.h"
#include "platform/posix/lock/lock_file_layout.h"
#include "platform/posix/lock/range_locks.h"
#include "platform/posix/lock/read_check.h"
#include "platform/posix/lock/shared_mutex.h"
#include "platform/posix/open_at.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {

namespace {

using posixbackend::DataFileStanding;
using posixbackend::FailWithCode;
using posixbackend::FailWithErrno;
using posixbackend::RangeState;
using posixbackend::UniqueFd;

// How many bytes of the writers' range a list tries before it gives up:
// another list holds one by chance only one time in four billion.
constexpr int kWriterByteTries = 8;

// The lock of one data file in this process.
struct FileLock {
  ~FileLock() {
    if (base != nullptr) posixbackend::UnmapLockFile(base);
  }
  std::pair<dev_t, ino_t> key;
  // Holds LP. Declared before dataFd, so that it is closed after it: P goes
  // first.
  UniqueFd lockFd;
  // A duplicate of the first opener's descriptor of the data file; holds P.
  UniqueFd dataFd;
  void* base = nullptr;
  posixbackend::SharedMutex mutex;
  CoordinationArea area{};
  // Open handles; changed under the registry's guard.
  std::size_t handles = 0;
};

void BindLock(FileLock* lock) {
  char* base = static_cast<char*>(lock->base);
  auto* counters = reinterpret_cast<posixbackend::LockFileCounters*>(
      base + posixbackend::kLockFileCountersOffset);
  lock->area.changesBegun = &counters->changesBegun;
  lock->area.changesEnded = &counters->changesEnded;
  lock->area.journal = reinterpret_cast<unsigned char*>(
      base + posixbackend::kLockFileJournalOffset);
  lock->area.journalBytes = posixbackend::kLockFileJournalBytes;
  lock->mutex.Bind(reinterpret_cast<pthread_mutex_t*>(
                       base + posixbackend::kLockFileMutexOffset),
                   &lock->area);
}

// What one opener brings to its attach.
struct Opener {
  int dirFd;
  int dataFd;
  DataFileStanding standing;
  const char* lockFileName;
  bool reader;  // kReadOnly with kOpenExisting: creates nothing
};

// What an attach gives: a lock, or for a reader the means to check reads.
struct Attached {
  FileLock* lock = nullptr;
  ReadCheckHandle readCheck = nullptr;
};

enum class Choice { kJoin, kSetUp, kReadWithoutLock, kFailed };

bool IsHeld(RangeState state, bool* held) {
  if (state == RangeState::kFailed) return false;
  *held = state == RangeState::kHeld;
  return true;
}

bool AnyHostAttached(int dataFd, bool* attached) {
  return IsHeld(posixbackend::ProbeRange(dataFd, lockbytes::kLinuxHostsByte, 1),
                attached);
}

bool AnyWindowsHost(int dataFd, bool* present) {
  return IsHeld(posixbackend::ProbeRange(dataFd, lockbytes::kWindowsRangeStart,
                                         lockbytes::kWindowsRangeBytes),
                present);
}

// Step 2 where others hold P: the lock file they use, or a refusal.
// kSetUp when it turns out that the last of them left meanwhile.
Choice ChooseWhereHostsRun(const Opener& opener, UniqueFd* lockFd) {
  const posixbackend::LockFileOpening opened = posixbackend::OpenLockFile(
      opener.dirFd, opener.lockFileName, true, opener.standing, lockFd);
  if (opened == posixbackend::LockFileOpening::kFailed) return Choice::kFailed;
  if (opened == posixbackend::LockFileOpening::kReadOnly) {
    if (!opener.reader) {
      FailWithCode(win32::kErrorAccessDenied);
      return Choice::kFailed;
    }
    return Choice::kReadWithoutLock;
  }
  bool inUse = false;
  if (opened == posixbackend::LockFileOpening::kOpened &&
      !IsHeld(posixbackend::ProbeRange(lockFd->Get(),
                                       lockbytes::kLockFileInUseByte, 1),
              &inUse)) {
    return Choice::kFailed;
  }
  if (inUse) return Choice::kJoin;
  bool attached = false;
  if (!AnyHostAttached(opener.dataFd, &attached)) return Choice::kFailed;
  if (attached) {
    // The hosts that run use a lock file that is no longer under its name.
    FailWithCode(win32::kErrorSharingViolation);
    return Choice::kFailed;
  }
  *lockFd = UniqueFd();
  return Choice::kSetUp;
}

// Step 2 where nobody holds P. A reader sets the lock file up only when it
// finds one that it may write.
Choice ChooseWhereNoHostRuns(const Opener& opener, UniqueFd* lockFd) {
  if (!opener.reader) {
    return posixbackend::OpenOrCreateLockFile(opener.dirFd, opener.lockFileName,
                                              opener.standing, lockFd)
               ? Choice::kSetUp
               : Choice::kFailed;
  }
  switch (posixbackend::OpenLockFile(opener.dirFd, opener.lockFileName, true,
                                     opener.standing, lockFd)) {
    case posixbackend::LockFileOpening::kOpened:
      return Choice::kSetUp;
    case posixbackend::LockFileOpening::kMissing:
    case posixbackend::LockFileOpening::kReadOnly:
      return Choice::kReadWithoutLock;
    case posixbackend::LockFileOpening::kFailed:
      break;
  }
  return Choice::kFailed;
}

// A lock file about to be set up afresh must be one (or blank), and used by
// nobody for another data file: someone may have linked another data file's
// lock file here.
bool MaySetUp(int lockFd, const void* base, const struct stat& data) {
  bool inUse = false;
  if (!IsHeld(
          posixbackend::ProbeRange(lockFd, lockbytes::kLockFileInUseByte, 1),
          &inUse)) {
    return false;
  }
  if (inUse && !posixbackend::IsLockOf(base, data)) {
    return FailWithCode(win32::kErrorSharingViolation);
  }
  return true;
}

// Maps the chosen lock file and readies it: set up afresh, or checked.
bool PrepareLockFile(Choice choice, const Opener& opener, FileLock* lock) {
  if (choice == Choice::kSetUp) {
    switch (posixbackend::JudgeLockFile(lock->lockFd.Get())) {
      case posixbackend::LockFileContent::kLockFile:
      case posixbackend::LockFileContent::kBlank:
        break;
      case posixbackend::LockFileContent::kForeign:
        return FailWithCode(win32::kErrorFileInvalid);
      case posixbackend::LockFileContent::kFailed:
        return false;
    }
  }
  lock->base = posixbackend::MapLockFile(lock->lockFd.Get());
  if (lock->base == nullptr) return false;
  const struct stat& data = opener.standing.data;
  if (choice == Choice::kJoin) {
    if (!posixbackend::CheckSetUpLockFile(lock->base, data)) return false;
  } else {
    if (!MaySetUp(lock->lockFd.Get(), lock->base, data) ||
        !posixbackend::SetUpLockFile(lock->base, data)) {
      return false;
    }
  }
  // The owner keeps the lock file's owner and bits in step with the data
  // file's, so that whoever may write the one may write the other.
  posixbackend::FollowDataFileOwnership(lock->lockFd.Get(), opener.standing);
  return true;
}

// Step 3: LP, then P, then the test for Windows hosts.
bool TakeAttachLocks(const Opener& opener, FileLock* lock) {
  if (!posixbackend::LockRangeShared(lock->lockFd.Get(),
                                     lockbytes::kLockFileInUseByte, 1)) {
    return false;
  }
  lock->dataFd = UniqueFd(fcntl(opener.dataFd, F_DUPFD_CLOEXEC, 0));
  if (!lock->dataFd.IsValid()) return FailWithErrno(errno);
  if (!posixbackend::LockRangeShared(lock->dataFd.Get(),
                                     lockbytes::kLinuxHostsByte, 1)) {
    return false;
  }
  bool windows = false;
  if (!AnyWindowsHost(opener.dataFd, &windows)) return false;
  if (windows) return FailWithCode(win32::kErrorSharingViolation);
  return true;
}

ReadCheckHandle ReadWithoutLock(const Opener& opener) {
  UniqueFd lockFd;
  const posixbackend::LockFileOpening opened = posixbackend::OpenLockFile(
      opener.dirFd, opener.lockFileName, false, opener.standing, &lockFd);
  if (opened == posixbackend::LockFileOpening::kFailed) return nullptr;
  return posixbackend::MakeReadCheck(opener.dirFd, opener.lockFileName,
                                     opener.dataFd, std::move(lockFd));
}

// The locks of this process by data file. Attaches run under the guard,
// after G, so that a lock is never set up twice or let go while another
// thread attaches to it.
class FileLockRegistry {
 public:
  bool Attach(const Opener& opener, Attached* attached) {
    std::lock_guard<std::mutex> hold(guard_);
    const auto key = std::make_pair(opener.standing.data.st_dev,
                                    opener.standing.data.st_ino);
    auto found = locks_.find(key);
    if (found != locks_.end()) {
      ++found->second->handles;
      attached->lock = found->second.get();
      return true;
    }
    auto lock = std::make_unique<FileLock>();
    lock->key = key;
    bool hosts = false;
    if (!AnyHostAttached(opener.dataFd, &hosts)) return false;
    Choice choice = hosts ? ChooseWhereHostsRun(opener, &lock->lockFd)
                          : ChooseWhereNoHostRuns(opener, &lock->lockFd);
    if (choice == Choice::kSetUp && !lock->lockFd.IsValid()) {
      choice = ChooseWhereNoHostRuns(opener, &lock->lockFd);
    }
    if (choice == Choice::kFailed) return false;
    if (choice == Choice::kReadWithoutLock) {
      attached->readCheck = ReadWithoutLock(opener);
      return attached->readCheck != nullptr;
    }
    if (!PrepareLockFile(choice, opener, lock.get())) return false;
    BindLock(lock.get());
    if (!TakeAttachLocks(opener, lock.get())) return false;
    lock->handles = 1;
    attached->lock = lock.get();
    locks_.emplace(key, std::move(lock));
    return true;
  }

  // While any take is held the mapping stays, even with no handle open,
  // since the kernel must still find the mutex there should the owner die.
  void Drop(FileLock* lock) {
    std::lock_guard<std::mutex> hold(guard_);
    --lock->handles;
    if (lock->handles != 0 || lock->mutex.Takes() != 0) return;
    locks_.erase(locks_.find(lock->key));
  }

 private:
  std::mutex guard_;
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<FileLock>> locks_;
};

// Never destroyed: a handle may still be closed while static objects are
// being destroyed at the end of the process.
FileLockRegistry& Registry() {
  static FileLockRegistry* registry = new FileLockRegistry;
  return *registry;
}

struct FileLockHandle : MutexObject {
  ~FileLockHandle() override {
    if (lock != nullptr) Registry().Drop(lock);
  }
  FileLock* lock = nullptr;
};

// A list that has the file open for writing holds a writer's byte as well,
// for Windows hosts that can test for shared locks only.
bool TakeWriterByte(int dataFd) {
  for (int attempt = 0; attempt < kWriterByteTries; ++attempt) {
    const std::uint64_t byte =
        UnpredictableSeed() % lockbytes::kLinuxWritersBytes;
    if (posixbackend::LockRangeExclusive(
            dataFd, lockbytes::kLinuxWritersStart + byte, 1)) {
      return true;
    }
    if (GetThreadLastError() != win32::kErrorSharingViolation) return false;
  }
  return false;
}

struct PathParts {
  std::string directory;
  std::string name;
};

bool SplitPath(const char* path, PathParts* parts) {
  const std::string whole(path);
  const std::size_t slash = whole.find_last_of('/');
  if (slash == std::string::npos) {
    parts->directory = ".";
    parts->name = whole;
  } else {
    parts->directory = slash == 0 ? "/" : whole.substr(0, slash);
    parts->name = whole.substr(slash + 1);
  }
  if (parts->name.empty() || parts->name == "." || parts->name == "..") {
    return FailWithCode(win32::kErrorInvalidParameter);
  }
  return true;
}

// The directory is opened once, and both files by their names in it, so
// that every check speaks of the same directory. It may itself be a link.
UniqueFd OpenDirectory(const std::string& directory) {
#if defined(O_PATH)
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  UniqueFd fd(open(directory.c_str(), flags));
  // A missing directory (ENOENT, ENOTDIR) gives ERROR_PATH_NOT_FOUND.
  if (!fd.IsValid()) FailWithErrno(errno);
  return fd;
}

bool StandingOf(int dirFd, int dataFd, DataFileStanding* standing) {
  if (fstat(dataFd, &standing->data) != 0 ||
      fstat(dirFd, &standing->directory) != 0) {
    return FailWithErrno(errno);
  }
  if (!posixbackend::MayUseDataFile(*standing)) {
    return FailWithCode(win32::kErrorAccessDenied);
  }
  return true;
}

// Everything after the data file is open, under G.
bool AttachTo(const Opener& opener, FileAccess access, DataFileLock* lock) {
  Attached attached;
  if (!Registry().Attach(opener, &attached)) return false;
  if (attached.readCheck != nullptr) {
    lock->readCheck = ScopedReadCheck(attached.readCheck);
    return true;
  }
  auto handle =
      std::unique_ptr<FileLockHandle>(new (std::nothrow) FileLockHandle);
  if (handle == nullptr) {
    Registry().Drop(attached.lock);
    return FailWithCode(win32::kErrorNotEnoughMemory);
  }
  handle->lock = attached.lock;
  handle->mutex = &attached.lock->mutex;
  handle->area = &attached.lock->area;
  if (access == FileAccess::kReadWrite && !TakeWriterByte(opener.dataFd)) {
    return false;
  }
  lock->mutex = ScopedMutex(handle.release());
  return true;
}

}  // namespace

FileHandle OpenLockedDataFile(const char* path, const DataFileLockNames& names,
                              FileAccess access, FileCreation creation,
                              DataFileLock* lock) {
  if (path == nullptr || lock == nullptr || names.lockFileName == nullptr ||
      (access == FileAccess::kReadOnly &&
       creation == FileCreation::kOpenOrCreate)) {
    FailWithCode(win32::kErrorInvalidParameter);
    return InvalidFileHandle();
  }
  try {
    PathParts parts;
    if (!SplitPath(path, &parts)) return InvalidFileHandle();
    UniqueFd dirFd = OpenDirectory(parts.directory);
    if (!dirFd.IsValid()) return InvalidFileHandle();
    UniqueFd dataFd;
    bool created = false;
    if (!posixbackend::OpenRegularFileAt(dirFd.Get(), parts.name.c_str(),
                                         access, creation, &dataFd, &created)) {
      return InvalidFileHandle();
    }
    Opener opener{dirFd.Get(),
                  dataFd.Get(),
                  {},
                  names.lockFileName,
                  access == FileAccess::kReadOnly};
    if (!StandingOf(dirFd.Get(), dataFd.Get(), &opener.standing)) {
      return InvalidFileHandle();
    }
    DataFileLock attached;
    {
      posixbackend::FlockTake guard(dataFd.Get());
      if (!guard.IsHeld() || !AttachTo(opener, access, &attached)) {
        return InvalidFileHandle();
      }
    }
    if (attached.mutex.IsValid()) {
      WaitResult waited;
      attached.take = MutexTake(attached.mutex.Get(), &waited);
      if (!attached.take.IsHeld()) return InvalidFileHandle();
    }
    FileObject* file = new (std::nothrow) FileObject{dataFd.Get()};
    if (file == nullptr) {
      FailWithCode(win32::kErrorNotEnoughMemory);
      return InvalidFileHandle();
    }
    dataFd.Release();
    *lock = std::move(attached);
    SetThreadLastError(win32::kErrorSuccess);
    return file;
  } catch (const std::bad_alloc&) {
    FailWithCode(win32::kErrorNotEnoughMemory);
    return InvalidFileHandle();
  }
}

}  // namespace platform
}  // namespace vornelix
