#include "platform/posix/lock/shared_lock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/lock/range_locks.h"
#include "platform/posix/lock/shared_lock_layout.h"
#include "platform/posix/lock/shared_mutex.h"
#include "platform/posix/reserved_length.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

constexpr mode_t kObjectMode = 0600;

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

// Sets up an object that nobody has finished setting up; called under the
// flock. Whatever a killed predecessor left in the header and the mutex
// room is overwritten.
bool Initialise(void* base) {
  std::memset(base, 0, kSharedLockReservedOffset);
  if (!InitialiseSharedMutex(SharedLockMutex(base))) return false;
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

void* MapSharedLockObject(const std::string& objectName, bool* existed) {
  UniqueFd fd(shm_open(objectName.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kObjectMode));
  if (!fd.IsValid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!MakePrivate(fd.Get())) return nullptr;
  FlockTake flockTake(fd.Get());
  if (!flockTake.IsHeld() || !ReserveLength(fd.Get(), kSharedLockObjectBytes))
    return nullptr;
  void* base = mmap(nullptr, kSharedLockObjectBytes, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_POPULATE, fd.Get(), 0);
  if (base == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!PrepareObject(base, existed)) {
    UnmapSharedLockObject(base);
    return nullptr;
  }
  return base;
}

void UnmapSharedLockObject(void* base) { munmap(base, kSharedLockObjectBytes); }

pthread_mutex_t* SharedLockMutex(void* base) {
  return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(base) +
                                            kSharedLockMutexOffset);
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
