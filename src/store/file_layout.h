// The data file "vornelix.dat", described once, field by field.
//
// The file is an array of 32-bit little-endian words. Every position stored
// in it is a word index from the start of the file, never an address, and
// every size is a number of words, so any process (32-bit, 64-bit, any
// system) may map it at any address.
//
//   word 0      magic word "YELK"
//   word 1      reserved, 0
//   word 2      free-list head: index of the first free block, 0 for none
//   word 3 + k  root cell k (k < kRootCount): index of a table's block
//               (0 group names, 1 cookie names, 2 pairs)
//   words 6..8  reserved, 0
//   word 9..    blocks, free or allocated, never overlapping
//
// Free block (at least 2 words), linked in ascending order of index, no two
// adjacent:
//   word 0      index of the next free block, 0 for the last
//   word 1      size in words, both header words included
//
// Allocated blocks carry no header; their size is a multiple of
// kGranularityWords and known only to their owner:
//
// Name table block, requested as 64 n + 1 words (64 n + 2 after rounding):
//   word 0                  slot count n
//   words 1 + 64 s .. 64 + 64 s
//                           slot s: a name of 1 to 255 bytes, then zero
//                           bytes to the end of the slot; an empty slot is
//                           zero throughout (its first byte is 0)
//   word 64 n + 1           padding, 0 when the block is created
//
// Pair table block, requested as 2 p + 1 words (2 p + 2 after rounding):
//   word 0                  pair count p
//   word 1 + 2 k            pair k: group slot index
//   word 2 + 2 k            pair k: cookie slot index
//   word 2 p + 1            padding, 0 when the block is created
//
// The file length is a positive multiple of kFileChunkBytes below 4 GiB; it
// starts at one chunk and grows by whole chunks at its end.
//
// While a file is being formatted its word 0 holds kFormattingMarker, and
// only the magic word, written last, makes it a data file.
#pragma once

#include <cstdint>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the data file is little-endian; this build maps it word for word"
#endif

namespace vornelix {

constexpr std::uint32_t kFileChunkBytes = 5248;
constexpr std::uint32_t kFileChunkWords = kFileChunkBytes / 4;  // 1312
constexpr std::uint32_t kGranularityWords = 2;
constexpr std::uint32_t kNameSlotBytes = 256;
constexpr std::uint32_t kNameSlotWords = kNameSlotBytes / 4;  // 64
constexpr std::uint32_t kNameMaxStoredBytes = kNameSlotBytes - 1;
constexpr std::uint32_t kInitialGroupSlots = 20;
constexpr std::uint32_t kRootCount = 3;

// Slot index or pair position that names nothing.
constexpr std::uint32_t kNotFound = 0xFFFFFFFFu;

// "YELK" read as one little-endian word.
constexpr std::uint32_t kMagicWord =
    0x59u | (0x45u << 8) | (0x4Cu << 16) | (0x4Bu << 24);

// Word 0 while this library formats a file: "YEL" and a zero byte, which no
// text file holds. A file left with it (its formatting was cut short) is
// formatted again; a file whose word 0 holds neither this nor the magic word
// is formatted only when its first chunk is all zero, so that nothing
// another program wrote is ever formatted over.
constexpr std::uint32_t kFormattingMarker =
    0x59u | (0x45u << 8) | (0x4Cu << 16);

// The longest data file: the largest whole number of chunks below 4 GiB, so
// that every byte and word index fits in 32 bits.
constexpr std::uint64_t kMaxFileBytes =
    (std::uint64_t{1} << 32) / kFileChunkBytes * kFileChunkBytes;

// The length rule, the one place that states it: a data file is a whole
// number of chunks, at least one.
constexpr bool IsWholeChunks(std::uint64_t length) {
  return length != 0 && length % kFileChunkBytes == 0;
}
// The length that a file of `length` bytes is made when it is not whole
// chunks: the next whole number of chunks, at least one.
constexpr std::uint64_t WholeChunks(std::uint64_t length) {
  return length == 0 ? kFileChunkBytes
                     : (length + kFileChunkBytes - 1) / kFileChunkBytes *
                           kFileChunkBytes;
}

namespace layout {

constexpr std::uint32_t kMagicIndex = 0;
constexpr std::uint32_t kFreeListHeadIndex = 2;
constexpr std::uint32_t kFirstRootCellIndex = 3;
constexpr std::uint32_t kGroupRoot = 0;
constexpr std::uint32_t kCookieRoot = 1;
constexpr std::uint32_t kPairRoot = 2;

// With r root cells the first block begins at word r + 6.
constexpr std::uint32_t FirstBlockIndex(std::uint32_t rootCount) {
  return rootCount + 6;
}
constexpr std::uint32_t kFirstBlockIndex = FirstBlockIndex(kRootCount);  // 9

// Words of a free block's header.
constexpr std::uint32_t kFreeNextOffset = 0;
constexpr std::uint32_t kFreeSizeOffset = 1;
constexpr std::uint32_t kFreeHeaderWords = 2;

// Name table block.
constexpr std::uint32_t kSlotCountOffset = 0;
constexpr std::uint32_t SlotOffset(std::uint32_t slot) {
  return 1 + kNameSlotWords * slot;
}
constexpr std::uint32_t NameTableRequestWords(std::uint32_t slots) {
  return kNameSlotWords * slots + 1;
}

// Pair table block.
constexpr std::uint32_t kPairCountOffset = 0;
constexpr std::uint32_t PairGroupOffset(std::uint32_t pair) {
  return 1 + 2 * pair;
}
constexpr std::uint32_t PairCookieOffset(std::uint32_t pair) {
  return 2 + 2 * pair;
}
constexpr std::uint32_t PairTableRequestWords(std::uint32_t pairs) {
  return 2 * pairs + 1;
}

// The words a table block occupies, rounded as the heap holds it, in 64
// bits: a count read from the file may be anything.
constexpr std::uint64_t NameTableBlockWords(std::uint32_t slots) {
  return std::uint64_t{kNameSlotWords} * slots + 2;
}
constexpr std::uint64_t PairTableBlockWords(std::uint32_t pairs) {
  return 2 * std::uint64_t{pairs} + 2;
}

}  // namespace layout
}  // namespace vornelix
