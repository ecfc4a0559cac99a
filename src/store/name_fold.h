// Names as the file-backed list compares them: ASCII letters folded to
// lower case by table, every other byte standing for itself whatever the
// locale, and at most the 255 bytes that a slot stores of a name.
#pragma once

#include <cstdint>

#include "store/file_layout.h"

namespace vornelix {

struct FoldTable {
  unsigned char folded[256];
  constexpr FoldTable() : folded() {
    for (int c = 0; c < 256; ++c) {
      folded[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  }
  unsigned char operator[](unsigned char c) const { return folded[c]; }
};
inline constexpr FoldTable kFold;

// Whether a slot holds `name` as the table stores it: its first 255 bytes,
// ASCII case ignored. The slot's text ends at its first zero byte; the
// compare never reads past the slot's 256 bytes, so a slot without a zero
// byte (only a damaged file has one) matches no name. The first byte
// decides for most slots that do not match.
inline bool SlotHolds(const unsigned char* slot, const unsigned char* name) {
  for (std::uint32_t i = 0; i < kNameMaxStoredBytes; ++i) {
    if (kFold[slot[i]] != kFold[name[i]]) return false;
    if (name[i] == 0) return true;
  }
  return slot[kNameMaxStoredBytes] == 0;
}

// The hash of a name's folded stored form (its bytes up to the terminator,
// at most 255). A slot and every name it holds hash alike. The folded bytes
// are gathered eight to a word and each word is mixed by one multiply, so
// the chain that each byte waits on is a shift and an or, not a multiply.
// Process-local: no file holds it.
inline std::uint32_t FoldedNameHash(const unsigned char* name) {
  std::uint64_t hash = 0x9E3779B97F4A7C15u;
  std::uint64_t word = 0;
  std::uint32_t length = 0;
  for (; length < kNameMaxStoredBytes && name[length] != 0; ++length) {
    word = word << 8 | kFold[name[length]];
    if (length % 8 == 7) {
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
      word = 0;
    }
  }
  hash = (hash ^ word ^ length) * 0xC4CEB9FE1A85EC53u;
  return static_cast<std::uint32_t>(hash >> 32);
}

// Whether a slot's bytes can match any name: its text ends inside the slot.
inline bool SlotIsMatchable(const unsigned char* slot) {
  return slot[0] != 0 && slot[kNameMaxStoredBytes] == 0;
}

}  // namespace vornelix
