// MemAlloc: the heap of blocks inside the mapped data file.
//
// An accessor over words it does not own: `base` is word 0 of the view,
// which its owner (DataFile, the repair, tests) maps or holds. All state
// (the free-list head in word 2 and the headers of the free blocks) lives in
// the words, so every process builds its own accessor over its own view.
// Callers hold the lock of the data file for every call on a mapped file.
//
// Without an index every operation walks the free list from its head. With
// one (FreeBlockIndex, kept by the owner) the operations ask it instead,
// check its answers against the words they use, and tell it of every
// change; the blocks chosen and the words written are the same either way.
#pragma once

#include <cstdint>

#include "store/damage_exception.h"
#include "store/file_layout.h"
#include "store/free_block_index.h"

namespace vornelix {

class MemAlloc {
 public:
  // No free block is large enough for a request. Nothing has been written.
  class Exception {};

  // `index`, when given, is not owned and must outlive the accessor.
  MemAlloc(std::uint32_t* base, std::uint32_t sizeWords,
           FreeBlockIndex* index = nullptr);

  // Word 0 holds the magic word. No other word is looked at.
  bool IsFormatted() const;
  // Writes the magic word, the free-list head and one free block from the
  // first block to the end of the heap. The header words must be 0 before.
  void Format(std::uint32_t rootCount);
  // Format without the magic word, which stays as it is (0 after the
  // caller zeroed the header): for a caller that must build its tables
  // before the file claims to be a heap, and writes the magic word itself.
  void FormatFreeSpace(std::uint32_t rootCount);
  // Index of root cell k: 3 + k.
  static std::uint32_t RootCell(std::uint32_t k) {
    return layout::kFirstRootCellIndex + k;
  }

  // What TryAlloc and TryRealloc give for a request that nothing fits: no
  // block begins there.
  static constexpr std::uint32_t kRefused = 0xFFFFFFFFu;

  // First fit in order of index; the lowest large-enough free block gives
  // its low end. A split that would leave a one-word remainder counts as too
  // small. Raises MemAlloc::Exception when nothing fits.
  std::uint32_t Alloc(std::uint32_t words);
  // Alloc for a caller that grows the heap and asks again: kRefused, with
  // nothing written and the need noted for ChunksToFitRefused, where Alloc
  // raises.
  std::uint32_t TryAlloc(std::uint32_t words);
  // Returns a block (or the end of one) to the free list, merging it with
  // free neighbours.
  void Free(std::uint32_t index, std::uint32_t words);
  // Resizes a block; shrinking keeps its place, growing takes the free block
  // right behind it when that suffices (never leaving one word behind), and
  // otherwise moves it. The resulting index is written to `publishTo`, when
  // given, in every case; when the block moves, before the old words are
  // freed, so that the owner's root cell never names freed words. Raises
  // MemAlloc::Exception, only when growing, before anything is written.
  std::uint32_t Realloc(std::uint32_t index, std::uint32_t oldWords,
                        std::uint32_t newWords,
                        std::uint32_t* publishTo = nullptr);
  // Realloc that gives kRefused where Realloc raises (nothing written,
  // `publishTo` untouched).
  std::uint32_t TryRealloc(std::uint32_t index, std::uint32_t oldWords,
                           std::uint32_t newWords,
                           std::uint32_t* publishTo = nullptr);
  // Adds words sizeWords .. newSizeWords - 1, which the view must already
  // cover, to the free list at its end.
  void Grow(std::uint32_t newSizeWords);
  // Grow for a heap that grows by whole chunks: the words end exactly as
  // after one Grow per chunk, the free block's words of no meaning
  // included, so that one growth by many chunks leaves the bytes that
  // growing a chunk at a time leaves.
  void GrowByChunks(std::uint32_t newSizeWords);

  // How many chunks of kFileChunkWords the heap must gain at its end (by
  // Grow) for the last request that it refused with MemAlloc::Exception to
  // fit: the same number that growing by one chunk at a time, and asking
  // again after each, would reach. 1 when the refusal left no measure (a
  // request that no 32-bit size could hold), so that such a caller grows a
  // chunk at a time.
  std::uint32_t ChunksToFitRefused() const;

  // Refuses a request that no 32-bit size can hold, for the owners of
  // blocks: raises MemAlloc::Exception with no measure of the growth.
  [[noreturn]] void RefuseUnmeasured();
  // The same for a caller that reports refusals without raising: notes
  // that no measure is known, and gives kRefused.
  std::uint32_t NoteUnmeasured();

  // Where the last free block ends (0 when none is free), for a caller that
  // looks for words at the heap's end that belong to nothing. Walks the
  // list; raises DamageException where the allocating operations would.
  std::uint64_t LastFreeEnd() const;

  std::uint32_t* base() const { return base_; }
  std::uint32_t sizeWords() const { return sizeWords_; }
  FreeBlockIndex* index() const { return index_; }

  // Raises DamageException unless words [index, index + count) lie inside
  // the heap, beyond the header.
  void CheckBlock(std::uint64_t index, std::uint64_t count) const;
  // Walks the whole free list as the allocating operations do, writing
  // nothing, and raises DamageException where one of them would. An
  // operation that makes several changes calls it before its first write,
  // so that damage found half-way cannot leave the file changed.
  void CheckFreeList() const;
  // CheckFreeList that also hands every free block, in order, to `sink`:
  // for an owner that builds an index over the list.
  void ReadFreeList(FreeBlockSink& sink) const;
  // Reads on along the list from the free block `from` (the head when
  // null), whose size the words must hold as given, handing to `sink`
  // every block that begins at `last` or below. The first block beyond
  // `last` is read and checked too and written to *beyond; false when the
  // list ends before one. Raises DamageException where a walk would, and
  // where `from` is not a free block of that size: for an owner that reads
  // again the part of the list that another process changed.
  bool ReadFreeBlocks(const FreeBlockIndex::Block* from, std::uint32_t last,
                      FreeBlockSink& sink, FreeBlockIndex::Block* beyond) const;
  // Reads what Realloc with the same arguments would read of the free list
  // and raises DamageException where it would, writing nothing. For owners
  // that must write before they shrink (a count that drops before its words
  // go back to the heap) and may not have written when damage is found.
  void CheckRealloc(std::uint32_t index, std::uint32_t oldWords,
                    std::uint32_t newWords) const;

 private:
  // What a refused request needed: `units` words from free space that
  // ends at the heap's end and now holds `freeAtEnd` words; units 0 when
  // growth cannot help that way.
  struct GrowthNeed {
    std::uint64_t freeAtEnd;
    std::uint64_t units;
  };
  // A request refused both ways it could be met: a new block, or the
  // growing block taking the words behind it.
  struct Needed {
    GrowthNeed viaAlloc;
    GrowthNeed inPlace;
  };

  void GrowTo(std::uint32_t newSizeWords, std::uint32_t chunkWords);
  // Notes what the request needed and gives kRefused.
  std::uint32_t Refuse(GrowthNeed viaAlloc, GrowthNeed inPlace);
  static std::uint64_t ChunksFor(GrowthNeed need);

  // Runs body(index) with the index when it agrees, and again with null
  // (walking) when the words contradict one of its answers.
  template <typename Body>
  auto Asking(Body&& body) -> decltype(body(nullptr));
  // The operations, asking `freeIndex` when it is not null, else walking.
  std::uint32_t AllocUsing(FreeBlockIndex* freeIndex, std::uint32_t words);
  void FreeUsing(FreeBlockIndex* freeIndex, std::uint32_t index,
                 std::uint32_t words);
  std::uint32_t GrowBlockUsing(FreeBlockIndex* freeIndex, std::uint32_t index,
                               std::uint64_t oldUnits, std::uint64_t newUnits,
                               std::uint32_t* publishTo);
  void GrowToUsing(FreeBlockIndex* freeIndex, std::uint32_t newSizeWords,
                   std::uint32_t chunkWords);
  void Touched(std::uint32_t first, std::uint32_t last);

  std::uint32_t* base_;
  std::uint32_t sizeWords_;
  FreeBlockIndex* index_;
  Needed needed_{{0, 0}, {0, 0}};
};

}  // namespace vornelix
