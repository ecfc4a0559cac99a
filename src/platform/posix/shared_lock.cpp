#include "platform/posix/shared_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/shared_lock_layout.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {
namespace posix {

namespace {

constexpr mode_t kObjectMode = 0600;

// Holds flock(LOCK_EX) on a descriptor for its lifetime. Only the holder
// sets the object up; the kernel drops the flock when its holder dies.
class ExclusiveFlock {
 public:
  explicit ExclusiveFlock(int fd) : fd_(fd) {
    int result;
    do {
      result = flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    held_ = result == 0;
    if (!held_) SetLastErrorFromErrno(errno);
  }
  ~ExclusiveFlock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  ExclusiveFlock(const ExclusiveFlock&) = delete;
  ExclusiveFlock& operator=(const ExclusiveFlock&) = delete;

  bool IsHeld() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// The object must be this user's own regular object with mode 0600: an
// object that another user placed under this user's name is refused, and
// the mode is set whatever the umask was at creation.
bool MakePrivate(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    return FailWithCode(win32::kErrorAccessDenied);
  }
  if ((status.st_mode & 07777) != kObjectMode && fchmod(fd, kObjectMode) != 0) {
    return FailWithErrno(errno);
  }
  return true;
}

// Reserves the first `bytes` of the object, lengthening it where it is
// shorter, so that no page of what this process maps can fail to be
// supplied later: a sparse page that the shared-memory file system cannot
// back when it is first written raises SIGBUS in whoever writes it. 0 or an
// errno value.
int ReservePages(int fd, std::size_t bytes) {
  int error;
  do {
    error = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  } while (error == EINTR);
  return error;
}

// Whether this process may make a file `bytes` long. Asked first, since
// lengthening a file past the limit would raise SIGXFSZ, which ends a host
// that does not ignore it.
bool MayLengthenTo(std::size_t bytes) {
  rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
         limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes;
}

// Gives the object its full length with every page reserved, and tells how
// much of it to map; called under the flock, by every process before it
// maps the object, since an earlier build may have left it shorter or
// sparse. Lengthening adds zeroes, so an object that was never set up
// still reads as such, and an extension as unused. The extension is worth
// having, not needed: where this process may not make a file that long,
// the object goes on without it. A file system that has no room for the
// pages fails the open instead (ERROR_DISK_FULL), whatever it could still
// hold.
bool ReserveFullLength(int fd, std::size_t* mapBytes) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  const auto mayReach = [&](std::size_t bytes) {
    return status.st_size >= static_cast<off_t>(bytes) || MayLengthenTo(bytes);
  };
  std::size_t bytes = kSharedLockExtendedObjectBytes;
  if (!mayReach(bytes)) bytes = kSharedLockObjectBytes;
  if (!mayReach(bytes)) return FailWithErrno(EFBIG);
  const int error = ReservePages(fd, bytes);
  if (error != 0) return FailWithErrno(error);
  *mapBytes = bytes;
  return true;
}

bool InitialiseMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  int error = pthread_mutexattr_init(&attributes);
  if (error != 0) return FailWithErrno(error);
  error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  if (error == 0)
    error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (error == 0)
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (error == 0) error = pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return error == 0 ? true : FailWithErrno(error);
}

// Sets up an object that nobody has finished setting up; called under the
// flock. Whatever a killed predecessor left in the header and the mutex
// room is overwritten.
bool Initialise(void* base) {
  std::memset(base, 0, kSharedLockReservedOffset);
  if (!InitialiseMutex(SharedLockMutex(base))) return false;
  auto* header = static_cast<SharedLockHeader*>(base);
  header->magic = kSharedLockMagic;
  header->layoutVersion = kSharedLockLayoutVersion;
  header->mutexAbi = kSharedLockMutexAbi;
  header->initialised.store(kSharedLockReady, std::memory_order_release);
  return true;
}

// Whether an object that is marked set up can be used by this process.
bool CheckReadyObject(const SharedLockHeader& header) {
  if (header.magic != kSharedLockMagic || header.layoutVersion == 0) {
    return FailWithCode(win32::kErrorFileCorrupt);
  }
  if (header.mutexAbi != kSharedLockMutexAbi) {
    return FailWithCode(win32::kErrorNotSupported);
  }
  return true;
}

bool PrepareObject(void* base, bool* existed) {
  auto* header = static_cast<SharedLockHeader*>(base);
  *existed =
      header->initialised.load(std::memory_order_acquire) == kSharedLockReady;
  return *existed ? CheckReadyObject(*header) : Initialise(base);
}

}  // namespace

std::string SharedLockObjectName(const std::string& lockName) {
  std::string objectName = "/vornelix-" + std::to_string(geteuid()) + "-";
  for (char c : lockName) {
    if (c == '%')
      objectName += "%25";
    else if (c == '/')
      objectName += "%2F";
    else
      objectName += c;
  }
  return objectName;
}

void* MapSharedLockObject(const std::string& objectName, bool* existed,
                          std::size_t* bytes, UniqueFd* descriptor) {
  UniqueFd fd(shm_open(objectName.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kObjectMode));
  if (!fd.IsValid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!MakePrivate(fd.Get())) return nullptr;
  ExclusiveFlock flockTake(fd.Get());
  if (!flockTake.IsHeld() || !ReserveFullLength(fd.Get(), bytes))
    return nullptr;
  // The pages are mapped in now, once, rather than at the first journal
  // writes of every operation.
  void* base = mmap(nullptr, *bytes, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_POPULATE, fd.Get(), 0);
  if (base == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!PrepareObject(base, existed)) {
    UnmapSharedLockObject(base, *bytes);
    return nullptr;
  }
  *descriptor = std::move(fd);
  return base;
}

bool IsSharedLockObjectLinked(int fd, bool* linked) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  *linked = status.st_nlink > 0;
  return true;
}

void UnmapSharedLockObject(void* base, std::size_t bytes) {
  munmap(base, bytes);
}

pthread_mutex_t* SharedLockMutex(void* base) {
  return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(base) +
                                            kSharedLockMutexOffset);
}

bool SharedLockHasCoordinationArea(const void* base) {
  return static_cast<const SharedLockHeader*>(base)->layoutVersion ==
         kSharedLockLayoutVersion;
}

std::uint64_t* SharedLockChangeCounter(void* base) {
  return reinterpret_cast<std::uint64_t*>(static_cast<char*>(base) +
                                          kSharedLockCounterOffset);
}

unsigned char* SharedLockJournal(void* base) {
  return static_cast<unsigned char*>(base) + kSharedLockJournalOffset;
}

unsigned char* SharedLockJournalExtension(void* base, std::size_t bytes) {
  if (bytes < kSharedLockExtendedObjectBytes) return nullptr;
  return static_cast<unsigned char*>(base) + kSharedLockJournalExtensionOffset;
}

}  // namespace posix
}  // namespace platform
}  // namespace vornelix
