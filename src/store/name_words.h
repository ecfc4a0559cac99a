// Names read eight bytes at a time, for the hash and the compare of names
// on the hot path of every operation.
//
// A word holds bytes name[at] .. name[at + 7], the first in its lowest
// byte, whatever the byte order of the machine. A host's name is readable
// up to its terminator and no further, so a load never reaches into a page
// that the name does not reach: a load that stays inside one aligned block
// of kLoadBlockBytes (the smallest page of any system this library runs
// on, so a block never straddles two pages) touches only the page of its
// first byte, which the name reaches; a load that would run across a block's
// end first looks at the bytes before that end one at a time, and crosses
// only when none of them is the terminator, so the name reaches the next
// page too. The bytes of a word past the terminator are never used. A slot
// of the data file is read the same way; its 256 bytes lie inside the view.
//
// A load may read bytes past the end of the C object that holds the name,
// inside the same page: the address sanitizer is told that this is meant.
#pragma once

#include <cstdint>
#include <cstring>

namespace vornelix {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNELIX_WORD_LOADS_UNCHECKED __attribute__((no_sanitize("address")))
#endif
#endif
#if !defined(VORNELIX_WORD_LOADS_UNCHECKED) && defined(__SANITIZE_ADDRESS__)
#define VORNELIX_WORD_LOADS_UNCHECKED __attribute__((no_sanitize_address))
#endif
#if !defined(VORNELIX_WORD_LOADS_UNCHECKED)
#define VORNELIX_WORD_LOADS_UNCHECKED
#endif

namespace namewords {

constexpr std::uintptr_t kLoadBlockBytes = 4096;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The eight bytes from `bytes` on, as one word (first byte lowest). The
// caller has made sure that all of them may be read.
VORNELIX_WORD_LOADS_UNCHECKED inline std::uint64_t LoadWord(
    const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The word of a name from name[at] on, where name[0] .. name[at - 1] are
// not zero: read whole when the name may be read that far, otherwise from
// the bytes up to its terminator (the rest zero).
inline std::uint64_t NameWord(const unsigned char* name, std::uint32_t at) {
  const unsigned char* bytes = name + at;
  const std::uintptr_t inBlock =
      reinterpret_cast<std::uintptr_t>(bytes) & (kLoadBlockBytes - 1);
  if (inBlock <= kLoadBlockBytes - 8) return LoadWord(bytes);
  // The block ends inside these eight bytes: they are read across its end
  // only when the name runs on past it.
  const std::uintptr_t before = kLoadBlockBytes - inBlock;
  std::uint64_t word = 0;
  for (std::uintptr_t i = 0; i < before; ++i) {
    if (bytes[i] == 0) return word;
    word |= std::uint64_t{bytes[i]} << (8 * i);
  }
  return LoadWord(bytes);
}

// Bit 7 of each byte of the result is set where that byte of `word` is
// zero; the lowest such bit is exact (bits above it may be set by borrows).
inline std::uint64_t ZeroBytes(std::uint64_t word) {
  return (word - kOnes) & ~word & kHighBits;
}

// The number of bytes of `word` before its first zero byte, 8 when it has
// none.
inline std::uint32_t BytesBeforeZero(std::uint64_t word) {
  const std::uint64_t zeros = ZeroBytes(word);
  return zeros == 0 ? 8
                    : static_cast<std::uint32_t>(__builtin_ctzll(zeros)) / 8;
}

// The lowest `count` bytes of a word set, 0 <= count <= 8.
inline std::uint64_t LowBytes(std::uint32_t count) {
  return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// ASCII letters of every byte folded to lower case, every other byte as it
// is (the fold table of name_fold.h, eight bytes at once).
inline std::uint64_t FoldWord(std::uint64_t word) {
  const std::uint64_t low7 = word & (0x7F * kOnes);
  const std::uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
  const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
  const std::uint64_t upper = atLeastA & ~aboveZ & ~word & kHighBits;
  return word | (upper >> 2);
}

}  // namespace namewords
}  // namespace vornelix
