/*
 * Derives the four key words from one seed by successive steps of a single state, so the order of
 * the steps is part of the result.
 */
#include "file_list/index_keys.h"

#include "platform/platform.h"
#include "platform/seed_mix.h"

namespace vornelix {

IndexKeys IndexKeysFromSeed(std::uint64_t seed) {
  std::uint64_t state = seed;
  IndexKeys keys;
  keys.names.start = platform::SeedMixStep(&state);
  // An odd multiplier is invertible modulo a power of two.
  keys.names.multiplier = platform::SeedMixStep(&state) | 1u;
  keys.pairStart = platform::SeedMixStep(&state);
  keys.pairMultiplier = platform::SeedMixStep(&state) | 1u;
  return keys;
}

const IndexKeys& ProcessIndexKeys() {
  static const IndexKeys keys =
      IndexKeysFromSeed(platform::UnpredictableSeed());
  return keys;
}

}  // namespace vornelix
