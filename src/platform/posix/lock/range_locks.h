// The kernel locks of this backend on open files: flock(LOCK_EX) for a
// scope, and open-file-description locks (F_OFD_SETLK, F_OFD_GETLK) on byte
// ranges, which belong to an open file description and go when its last
// descriptor closes (or the process ends), never with another descriptor of
// the file being closed, and which conflict with the POSIX record locks that
// Wine takes for a Windows program's LockFileEx.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

// Holds flock(LOCK_EX) on a descriptor for its lifetime, waiting for it.
// flock works on a descriptor open for reading only, and is independent of
// the byte-range locks.
class FlockTake {
 public:
  explicit FlockTake(int fd);
  ~FlockTake();
  FlockTake(const FlockTake&) = delete;
  FlockTake& operator=(const FlockTake&) = delete;

  // False with the last error set when the flock could not be had
  // (ERROR_NOT_SUPPORTED where the file system has none).
  bool IsHeld() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// A shared (read) or exclusive (write) lock on [start, start + bytes) of
// the file open as `fd`, held until the description closes. A conflicting
// lock of another description gives ERROR_SHARING_VIOLATION, a file system
// without such locks ERROR_NOT_SUPPORTED. False with the last error set.
bool LockRangeShared(int fd, std::uint64_t start, std::uint64_t bytes);
bool LockRangeExclusive(int fd, std::uint64_t start, std::uint64_t bytes);

enum class RangeState { kFree, kHeld, kFailed };

// Whether any other open file description holds a lock, shared or
// exclusive, on a byte of [start, start + bytes). kFailed sets the last
// error (ERROR_NOT_SUPPORTED where the file system has no such locks).
RangeState ProbeRange(int fd, std::uint64_t start, std::uint64_t bytes);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
