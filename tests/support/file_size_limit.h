// The process's file size limit (RLIMIT_FSIZE) lowered for a scope, for
// the tests of hosts that run under one (POSIX only). Only the soft limit
// is lowered, so that it can be lifted again before the test writes its
// findings: standard error may be a file longer than the limit, and a
// write past it raises SIGXFSZ like any other.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace vornelix {
namespace testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes) {
    set_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = set_ && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~ScopedFileSizeLimit() { Lift(); }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool IsSet() const { return set_; }
  void Lift() {
    if (set_) setrlimit(RLIMIT_FSIZE, &saved_);
    set_ = false;
  }

 private:
  rlimit saved_{};
  bool set_ = false;
};

}  // namespace testing
}  // namespace vornelix
