// The hash of names for the process-local indexes of the file-backed list:
// keyed per process, over a name's folded stored form, so that a slot and
// every name it holds hash alike. No file holds it.
#pragma once

#include <cstdint>

#include "store/file_layout.h"
#include "store/name_fold.h"
#include "store/name_words.h"

namespace vornelix {

// The key of the hash below, drawn per process by the owner of the index
// that uses it, so that nobody outside the process can choose names whose
// hashes collide. `multiplier` must be odd.
struct NameHashKey {
  std::uint64_t start;
  std::uint64_t multiplier;
};

// The 128-bit product of a and b, its two halves folded by exclusive or:
// unlike a plain 64-bit multiply, whose top bit passes through unchanged,
// every bit of each factor reaches every bit of the result.
inline std::uint64_t FoldedProduct(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^
         static_cast<std::uint64_t>(product >> 64);
#else
  // Four 32-bit products, where the target has no 128-bit type.
  const std::uint64_t aLow = a & 0xFFFFFFFFu;
  const std::uint64_t aHigh = a >> 32;
  const std::uint64_t bLow = b & 0xFFFFFFFFu;
  const std::uint64_t bHigh = b >> 32;
  const std::uint64_t low = aLow * bLow;
  const std::uint64_t middle1 = aHigh * bLow;
  const std::uint64_t middle2 = aLow * bHigh;
  const std::uint64_t high = aHigh * bHigh;
  const std::uint64_t cross =
      (low >> 32) + (middle1 & 0xFFFFFFFFu) + (middle2 & 0xFFFFFFFFu);
  const std::uint64_t lowHalf = (cross << 32) | (low & 0xFFFFFFFFu);
  const std::uint64_t highHalf =
      high + (middle1 >> 32) + (middle2 >> 32) + (cross >> 32);
  return lowHalf ^ highHalf;
#endif
}

// The hash of a name's folded stored form (its bytes up to the terminator,
// at most 255) under `key`. A slot and every name it holds hash alike. The
// name is read and folded eight bytes at a time (name_words.h: never into a
// page past its terminator), and each word is mixed in by one folded
// product with the key's multiplier. Without the key the result cannot be
// foretold, and no difference between two names cancels out whatever the
// key (as a difference in the top bit of two words does under plain
// multiplies). Process-local: no file holds it.
inline std::uint32_t FoldedNameHash(const unsigned char* name,
                                    const NameHashKey& key) {
  using namespace namewords;
  std::uint64_t hash = key.start;
  for (std::uint32_t at = 0;; at += 8) {
    const std::uint64_t word = NameWord(name, at);
    std::uint32_t length = BytesBeforeZero(word);
    if (length > kNameMaxStoredBytes - at) length = kNameMaxStoredBytes - at;
    if (length < 8) {
      // The last word holds at most seven bytes; the length fills its top
      // byte.
      const std::uint64_t last = FoldWord(word) & LowBytes(length);
      hash = FoldedProduct(hash ^ last ^ (std::uint64_t{at + length} << 56),
                           key.multiplier);
      return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }
    hash = FoldedProduct(hash ^ FoldWord(word), key.multiplier);
  }
}

}  // namespace vornelix
