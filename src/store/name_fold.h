// Names as the file-backed list compares them: ASCII letters folded to
// lower case by table, every other byte standing for itself whatever the
// locale, and at most the 255 bytes that a slot stores of a name.
#pragma once

#include <cstdint>

#include "base/ascii_case.h"
#include "store/file_layout.h"
#include "store/name_words.h"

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
// byte (only a damaged file has one) matches no name. Eight bytes at a time
// (name_words.h): the name is never read into a page past its terminator.
inline bool SlotHolds(const unsigned char* slot, const unsigned char* name) {
  using namewords::BytesBeforeZero;
  using namewords::FoldWord;
  using namewords::LoadWord;
  using namewords::LowBytes;
  using namewords::NameWord;
  std::uint32_t at = 0;
  for (; at + 8 <= kNameMaxStoredBytes; at += 8) {
    const std::uint64_t word = NameWord(name, at);
    const std::uint64_t differ = FoldWord(word) ^ FoldWord(LoadWord(slot + at));
    const std::uint32_t length = BytesBeforeZero(word);
    // The terminator's byte is compared too: the slot's text ends there.
    if (length < 8) return (differ & LowBytes(length + 1)) == 0;
    if (differ != 0) return false;
  }
  // The last seven bytes that a slot stores, then the slot's last byte.
  const std::uint32_t room = kNameMaxStoredBytes - at;
  const std::uint64_t word = NameWord(name, at);
  const std::uint64_t differ = FoldWord(word) ^ FoldWord(LoadWord(slot + at));
  const std::uint32_t length = BytesBeforeZero(word);
  if (length < room) return (differ & LowBytes(length + 1)) == 0;
  return (differ & LowBytes(room)) == 0 && slot[kNameMaxStoredBytes] == 0;
}

// Whether a slot's bytes can match any name: its text ends inside the slot.
inline bool SlotIsMatchable(const unsigned char* slot) {
  return slot[0] != 0 && slot[kNameMaxStoredBytes] == 0;
}

}  // namespace vornelix
