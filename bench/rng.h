// A small deterministic random source for the benchmark's workloads.
//
// Its own generator (SplitMix64) rather than <random>'s distributions, whose
// results differ between standard libraries: the same seed must give the
// same names and the same operations on every machine, so that runs before
// and after a change of the library measure the same work.
#pragma once

#include <cstdint>

namespace vornelix {
namespace bench {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number in [0, bound); bound must not be 0.
  std::uint32_t Below(std::uint32_t bound) {
    return static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
  }

  // A number in [low, high].
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return low + Below(high - low + 1);
  }

  // True with probability `percent` / 100.
  bool Percent(std::uint32_t percent) { return Below(100) < percent; }

 private:
  std::uint64_t state;
};

}  // namespace bench
}  // namespace vornelix
