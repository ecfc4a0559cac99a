#include <time.h>

#include "platform/platform.h"

namespace vornelix {
namespace platform {

// The coarse clock is read from memory that the kernel keeps up to date
// (the vDSO), at the resolution of the scheduler's tick.
std::uint32_t CoarseMilliseconds() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
  return static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(now.tv_sec) * 1000u +
      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace platform
}  // namespace vornelix
