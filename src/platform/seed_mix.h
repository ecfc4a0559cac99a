// The strong 64-bit mixer behind the seeds of both backends: every input
// bit reaches every output bit, so that values that differ in a few bits
// (two process ids, two clock readings) give unrelated seeds.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {

// One step of SplitMix64: adds the golden-ratio increment to `state` and
// returns the finalised value.
inline std::uint64_t SeedMixStep(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Folds one more value into `state`.
inline void SeedMixIn(std::uint64_t* state, std::uint64_t value) {
  *state ^= value;
  *state = SeedMixStep(state);
}

}  // namespace platform
}  // namespace vornelix
