// Readers that take no lock of their data file: they may not write its lock
// file (a read-only mount, or a lock file of another user that they may
// only read), or find none and must create nothing. They never write
// either file. Such a reader holds the readers' byte of the data file, so
// that Windows hosts see it, and checks each read:
//   - with a lock file, by its counters as a sequence lock: changesBegun
//     equal to changesEnded before the read (no change under way) and
//     unmoved after it, in the same lock file of the same generation;
//   - and where no host has the data file open (nobody holds the hosts'
//     byte), no change can be under way whatever the counters say (a
//     writer killed in a change leaves them apart), as long as no lock
//     file appears and none is set up afresh before the read ends.
// A read that overlapped a change is run again, a bounded number of times.
#include "platform/posix/lock/read_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/lock_bytes.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/lock/lock_file_layout.h"
#include "platform/posix/lock/range_locks.h"

namespace vornelix {
namespace platform {

namespace {

using posixbackend::RangeState;
using posixbackend::UniqueFd;

// Tries of a read, and the pause after a try that met a change: from one
// millisecond, doubled up to 16, so that a reader gives up after a few
// seconds of writers that never pause.
constexpr int kReadTries = 200;
constexpr long kFirstPauseNanoseconds = 1000000;
constexpr long kLongestPauseNanoseconds = 16000000;

void Pause(long nanoseconds) {
  timespec pause{0, nanoseconds};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// What one look at the lock saw.
struct Look {
  bool hostsAttached = false;
  bool lockFilePresent = false;
  dev_t lockDevice = 0;
  ino_t lockNode = 0;
  // Set up for this data file, and in use by the hosts (they hold its
  // in-use byte): only then do its counters speak of their changes.
  bool ready = false;
  bool inUse = false;
  std::uint64_t generation = 0;
  std::uint64_t begun = 0;
  std::uint64_t ended = 0;

  // No change can be under way.
  bool IsQuiet() const {
    return !hostsAttached || (ready && inUse && begun == ended);
  }
  bool IsSameLock(const Look& other) const {
    return lockFilePresent == other.lockFilePresent &&
           lockDevice == other.lockDevice && lockNode == other.lockNode &&
           ready == other.ready && inUse == other.inUse &&
           generation == other.generation && begun == other.begun;
  }
};

}  // namespace

struct ReadCheckObject {
  ~ReadCheckObject() { Unmap(); }

  void Unmap() {
    if (base != nullptr) munmap(base, posixbackend::kLockFileCheckedBytes);
    base = nullptr;
  }

  // Maps the header and counters of the lock file open as lockFd, when it
  // is long enough to hold them; a shorter one reads as not set up.
  bool MapLockFile() {
    Unmap();
    struct stat status;
    if (fstat(lockFd.Get(), &status) != 0)
      return posixbackend::FailWithErrno(errno);
    lockDevice = status.st_dev;
    lockNode = status.st_ino;
    if (status.st_size <
        static_cast<off_t>(posixbackend::kLockFileCheckedBytes)) {
      return true;
    }
    void* mapped = mmap(nullptr, posixbackend::kLockFileCheckedBytes, PROT_READ,
                        MAP_SHARED, lockFd.Get(), 0);
    if (mapped == MAP_FAILED) return posixbackend::FailWithErrno(errno);
    base = mapped;
    return true;
  }

  // Follows the name of the lock file to whatever it names now.
  bool FollowName() {
    struct stat status;
    if (fstatat(dirFd.Get(), lockFileName.c_str(), &status,
                AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return posixbackend::FailWithErrno(errno);
      lockFd = UniqueFd();
      Unmap();
      return true;
    }
    if (lockFd.IsValid() && status.st_dev == lockDevice &&
        status.st_ino == lockNode) {
      return true;
    }
    // A link or anything else under the name is no lock file of a host.
    Unmap();
    lockFd = UniqueFd();
    if (!S_ISREG(status.st_mode)) return true;
    lockFd = UniqueFd(
        openat(dirFd.Get(), lockFileName.c_str(),
               O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!lockFd.IsValid()) {
      return errno == ENOENT || errno == ELOOP ||
             posixbackend::FailWithErrno(errno);
    }
    return MapLockFile();
  }

  bool Take(Look* look) {
    if (!FollowName()) return false;
    const RangeState hosts =
        posixbackend::ProbeRange(dataFd.Get(), lockbytes::kLinuxHostsByte, 1);
    if (hosts == RangeState::kFailed) return false;
    look->hostsAttached = hosts == RangeState::kHeld;
    look->lockFilePresent = lockFd.IsValid();
    look->lockDevice = look->lockFilePresent ? lockDevice : 0;
    look->lockNode = look->lockFilePresent ? lockNode : 0;
    if (base == nullptr) return true;
    const auto* header = static_cast<const posixbackend::LockFileHeader*>(base);
    const auto* counters =
        reinterpret_cast<const posixbackend::LockFileCounters*>(
            static_cast<const char*>(base) +
            posixbackend::kLockFileCountersOffset);
    look->ready = header->magic == posixbackend::kLockFileMagic &&
                  header->state.load(std::memory_order_acquire) ==
                      posixbackend::kLockFileReady &&
                  header->dataDevice == dataDevice &&
                  header->dataNode == dataNode;
    const RangeState inUse = posixbackend::ProbeRange(
        lockFd.Get(), lockbytes::kLockFileInUseByte, 1);
    if (inUse == RangeState::kFailed) return false;
    look->inUse = inUse == RangeState::kHeld;
    look->generation = header->generation;
    look->begun = counters->changesBegun.load(std::memory_order_acquire);
    look->ended = counters->changesEnded.load(std::memory_order_acquire);
    return true;
  }

  UniqueFd dirFd;
  std::string lockFileName;
  std::uint64_t dataDevice = 0;
  std::uint64_t dataNode = 0;
  // Holds the readers' byte.
  UniqueFd dataFd;
  UniqueFd lockFd;
  dev_t lockDevice = 0;
  ino_t lockNode = 0;
  void* base = nullptr;
};

namespace posixbackend {

ReadCheckHandle MakeReadCheck(int dirFd, const std::string& lockFileName,
                              int dataFd, UniqueFd lockFd) {
  std::unique_ptr<ReadCheckObject> check(new (std::nothrow) ReadCheckObject);
  if (check == nullptr) {
    FailWithCode(win32::kErrorNotEnoughMemory);
    return nullptr;
  }
  check->lockFileName = lockFileName;
  check->dirFd = UniqueFd(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  check->dataFd = UniqueFd(fcntl(dataFd, F_DUPFD_CLOEXEC, 0));
  struct stat data;
  if (!check->dirFd.IsValid() || !check->dataFd.IsValid() ||
      fstat(check->dataFd.Get(), &data) != 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  check->dataDevice = static_cast<std::uint64_t>(data.st_dev);
  check->dataNode = static_cast<std::uint64_t>(data.st_ino);
  if (!LockRangeShared(check->dataFd.Get(), lockbytes::kLinuxReadersByte, 1)) {
    return nullptr;
  }
  const RangeState windows =
      ProbeRange(check->dataFd.Get(), lockbytes::kWindowsRangeStart,
                 lockbytes::kWindowsRangeBytes);
  if (windows == RangeState::kFailed) return nullptr;
  if (windows == RangeState::kHeld) {
    FailWithCode(win32::kErrorSharingViolation);
    return nullptr;
  }
  check->lockFd = std::move(lockFd);
  if (check->lockFd.IsValid() && !check->MapLockFile()) return nullptr;
  return check.release();
}

}  // namespace posixbackend

bool CloseReadCheck(ReadCheckHandle check) {
  if (check == nullptr)
    return posixbackend::FailWithCode(win32::kErrorInvalidHandle);
  delete check;
  return true;
}

bool ReadUnchanged(ReadCheckHandle check, bool (*read)(void* context),
                   void* context) {
  if (check == nullptr || read == nullptr) {
    return posixbackend::FailWithCode(win32::kErrorInvalidParameter);
  }
  long pause = kFirstPauseNanoseconds;
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    Look before;
    if (!check->Take(&before)) return false;
    if (before.IsQuiet()) {
      if (!read(context)) return false;
      // The reads of the data file come before the second look.
      std::atomic_thread_fence(std::memory_order_acquire);
      Look after;
      if (!check->Take(&after)) return false;
      if (after.IsQuiet() && after.IsSameLock(before)) return true;
    }
    Pause(pause);
    pause = std::min(pause * 2, kLongestPauseNanoseconds);
  }
  return posixbackend::FailWithCode(win32::kErrorBusy);
}

}  // namespace platform
}  // namespace vornelix
