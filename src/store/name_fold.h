// Names as the file-backed list compares them: ASCII letters folded to
// lower case by table, every other byte standing for itself whatever the
// locale, and at most the 255 bytes that a slot stores of a name.
#pragma once

#include <cstdint>

#include "base/ascii_case.h"
#include "store/file_layout.h"

namespace vornelix {

struct FoldTable {
  unsigned char folded[256];
  constexpr FoldTable() : folded() {
    for (int c = 0; c < 256; ++c) {
      folded[c] = AsciiLower(static_cast<unsigned char>(c));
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

// Whether a slot's bytes can match any name: its text ends inside the slot.
inline bool SlotIsMatchable(const unsigned char* slot) {
  return slot[0] != 0 && slot[kNameMaxStoredBytes] == 0;
}

}  // namespace vornelix
