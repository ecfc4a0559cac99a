/*
 * Tells a data file from an unformatted or foreign one, lays out a new one, and finds words at the
 * heap's end that nothing holds. Bind comes first: it points the heap and the three tables at the
 * same words, each table through its own root cell. Format then writes the layout in steps split
 * by OrderWrites, with word 0 as the state that a later JudgeContent reads. UsedEnd feeds both
 * tail functions, and ReclaimTail passes its result on to GiveTailToHeap.
 */
#include "store/file_image.h"

#include <algorithm>
#include <cstring>

#include "base/crash_point.h"
#include "store/file_layout.h"

namespace vornelix {

namespace {

std::uint32_t* RootCellIn(std::uint32_t* words, std::uint32_t root) {
  return words == nullptr ? nullptr : words + MemAlloc::RootCell(root);
}

bool AllZero(const unsigned char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count,
                     [](unsigned char b) { return b == 0; });
}

}  // namespace

FileContent JudgeContent(const unsigned char* bytes, std::uint64_t length) {
  if (length == 0) return FileContent::kUnformatted;
  const std::size_t judged = static_cast<std::size_t>(
      std::min<std::uint64_t>(length, kFileChunkBytes));
  // A shorter file is judged by zeros alone: 100 bytes that begin with the magic word are still
  // foreign.
  if (length >= kFileChunkBytes) {
    std::uint32_t first;
    std::memcpy(&first, bytes, sizeof first);
    if (first == kMagicWord) return FileContent::kDataFile;
    if (first == kFormattingMarker) return FileContent::kUnformatted;
  }
  return AllZero(bytes, judged) ? FileContent::kUnformatted
                                : FileContent::kForeign;
}

FileImage::FileImage()
    : heap(nullptr, 0),
      groups(&heap, nullptr, false, 0),
      cookies(&heap, nullptr, false, 0),
      pairs(&heap, nullptr, false) {}

void FileImage::Bind(std::uint32_t* words, std::uint32_t heapWords) {
  // Assigned in place, so the &heap that the tables hold stays valid.
  heap = MemAlloc(words, words == nullptr ? 0 : heapWords, heapIndex);
  groups = NameTable(&heap, RootCellIn(words, layout::kGroupRoot), false, 0u);
  cookies = NameTable(&heap, RootCellIn(words, layout::kCookieRoot), false, 0u);
  pairs = PairTable(&heap, RootCellIn(words, layout::kPairRoot), false);
}

void FileImage::Format() {
  std::uint32_t* base = Words();
  // From the marker on, a process killed here leaves a file that is
  // formatted again; the zeros before it leave one too.
  base[layout::kMagicIndex] = kFormattingMarker;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  // Starts at word 1 to leave the marker standing.
  std::memset(base + 1, 0, kFileChunkBytes - sizeof(std::uint32_t));
  heap.FormatFreeSpace(kRootCount);
  OrderWrites();
  VORNELIX_CRASH_POINT();
  try {
    // By the layout's sizes the three blocks take 1282 + 2 + 2 = 1286 of the 1303 words free in a
    // one-chunk heap.
    groups = NameTable(&heap, RootCellIn(base, layout::kGroupRoot), true,
                       kInitialGroupSlots);
    cookies = NameTable(&heap, RootCellIn(base, layout::kCookieRoot), true, 0u);
    pairs = PairTable(&heap, RootCellIn(base, layout::kPairRoot), true);
  } catch (const MemAlloc::Exception&) {
    // A formatted heap of one chunk always holds the three tables.
    throw DamageException();
  }
  OrderWrites();
  VORNELIX_CRASH_POINT();
  base[layout::kMagicIndex] = kMagicWord;
}

void FileImage::CheckTables() const {
  groups.CheckBlock();
  cookies.CheckBlock();
  pairs.CheckBlock();
}

void FileImage::CheckPairTable() const { pairs.CheckBlock(); }

// The highest end among the table blocks and the last free block, in 64 bits because a damaged
// count could carry the sum past 32.
std::uint64_t FileImage::UsedEnd() const {
  std::uint64_t end = layout::kFirstBlockIndex;
  end = std::max(end, groups.BlockIndex() +
                          layout::NameTableBlockWords(groups.SlotCount()));
  end = std::max(end, cookies.BlockIndex() +
                          layout::NameTableBlockWords(cookies.SlotCount()));
  end = std::max(
      end, pairs.BlockIndex() + layout::PairTableBlockWords(pairs.Count()));
  return std::max(end, heap.LastFreeEnd());
}

std::uint32_t FileImage::UnusedTailWords() const {
  const std::uint64_t end = UsedEnd();
  // An end beyond the heap gives 0 instead of wrapping the subtraction.
  return end < heap.sizeWords()
             ? static_cast<std::uint32_t>(heap.sizeWords() - end)
             : 0;
}

void FileImage::ReclaimTail() {
  const std::uint64_t end = UsedEnd();
  if (end >= heap.sizeWords()) return;
  GiveTailToHeap(static_cast<std::uint32_t>(end));
}

void FileImage::GiveTailToHeap(std::uint32_t from) {
  // The heap as it stood before the words were added, grown over them.
  MemAlloc before(heap.base(), from, heapIndex);
  // `heap` already spans these words, so its own Grow would return at once. A tail of one word
  // stays unlisted, too small for a free block's header.
  before.Grow(heap.sizeWords());
}

}  // namespace vornelix
