// Monotonic time in nanoseconds. CLOCK_MONOTONIC is one clock for every
// process of the machine, so the contention workload can compare the start
// and end stamps that its forked processes report.
#pragma once

#include <cstdint>
#include <ctime>

namespace vornelix {
namespace bench {

inline std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr std::int64_t kNsPerSecond = 1000000000;

inline double SecondsSince(std::int64_t startNs) {
  return static_cast<double>(NowNs() - startNs) / kNsPerSecond;
}

}  // namespace bench
}  // namespace vornelix
