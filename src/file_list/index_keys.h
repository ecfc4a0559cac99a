// The keys of the hashes of the process-local indexes, drawn once per
// process from platform::UnpredictableSeed(), so that neither names chosen
// by a website nor a crafted data file can make many entries share a hash.
// No file holds them; two processes hash the same name differently.
#pragma once

#include <cstdint>

#include "file_list/name_hash.h"

namespace vornelix {

struct IndexKeys {
  NameHashKey names;
  // For pairs of slot indices: folded into the pair before its product.
  std::uint64_t pairStart;
  std::uint64_t pairMultiplier;  // odd
};

// Drawn at the first call, the same for the rest of the process.
const IndexKeys& ProcessIndexKeys();

// Keys derived from `seed` alone, for ProcessIndexKeys and for tests that
// need the same hashes in every run.
IndexKeys IndexKeysFromSeed(std::uint64_t seed);

}  // namespace vornelix
