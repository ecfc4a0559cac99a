/*
 * Wraps two kinds of kernel lock and turns their errno failures into last errors. The flock waits
 * its turn, while the byte-range calls answer at once, so a conflict there is a failure the caller
 * must handle. Calls interrupted by a signal are repeated.
 */
#include "platform/posix/lock/range_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

// What a lock call's errno means here: another holder, or no such locks on
// this file system at all.
bool FailForLock(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES:
      return FailWithCode(win32::kErrorSharingViolation);
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
      return FailWithCode(win32::kErrorNotSupported);
    default:
      return FailWithErrno(error);
  }
}

// Start 100 with 4 bytes covers 100 to 103; a length of 0 would reach to the end of the file,
// however far it grows.
struct flock RangeOf(short type, std::uint64_t start, std::uint64_t bytes) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(bytes);
  range.l_pid = 0;  // required of open-file-description locks
  return range;
}

bool LockRange(int fd, short type, std::uint64_t start, std::uint64_t bytes) {
  struct flock range = RangeOf(type, start, bytes);
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  return result == 0 || FailForLock(errno);
}

}  // namespace

FlockTake::FlockTake(int fd) : fd_(fd) {
  int result;
  do {
    result = flock(fd_, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  held_ = result == 0;
  // EWOULDBLOCK equals EAGAIN on Linux and would come out as a sharing violation, so it is passed
  // as ENOLCK.
  if (!held_) FailForLock(errno == EWOULDBLOCK ? ENOLCK : errno);
}

FlockTake::~FlockTake() {
  if (held_) flock(fd_, LOCK_UN);
}

bool LockRangeShared(int fd, std::uint64_t start, std::uint64_t bytes) {
  return LockRange(fd, F_RDLCK, start, bytes);
}

// Needs a descriptor open for writing; otherwise the kernel answers EBADF.
bool LockRangeExclusive(int fd, std::uint64_t start, std::uint64_t bytes) {
  return LockRange(fd, F_WRLCK, start, bytes);
}

RangeState ProbeRange(int fd, std::uint64_t start, std::uint64_t bytes) {
  // A write lock conflicts with shared and exclusive holders alike; probing with a read lock would
  // miss shared ones.
  struct flock range = RangeOf(F_WRLCK, start, bytes);
  int result;
  do {
    result = fcntl(fd, F_OFD_GETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    FailForLock(errno);
    return RangeState::kFailed;
  }
  // The kernel has overwritten the type: F_UNLCK when nothing conflicts, else the type of a
  // conflicting lock.
  return range.l_type == F_UNLCK ? RangeState::kFree : RangeState::kHeld;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
