// HeapIndex: the process-local index over the free list of the mapped data
// file, which answers MemAlloc's first fit and its searches for a block's
// neighbours in logarithmic time instead of a walk of the list.
//
// It agrees with the file after Rebuild (one walk, which checks the list as
// MemAlloc::CheckFreeList does) for as long as its owner keeps it in step:
// MemAlloc tells it of this process's own changes as it makes them, and the
// owner tells it where other processes changed the free list (Told, from
// their journal entries), which CatchUp reads again. Whatever it cannot
// follow makes it forget, and the owner rebuilds it before the next write.
// A list of fewer than kWalkedBlocks blocks is not indexed but walked (the
// index only remembers that it was read whole), until a walk grows long.
//
// Memory: 24 bytes a free block in the tree (up to twice that while its
// vector has spare room), nothing for a short list.
//
// Its part in the journal: the places this process changed (Touched, from
// MemAlloc) are noted in the operation's entry as kFreeBlocks ranges, each
// covering every free block that appeared, disappeared or changed its size;
// an entry that changed none says so with an empty range.
//
// Owned by FileTCList beside its ListIndex; used only under the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_list/change_journal.h"
#include "file_list/free_block_tree.h"
#include "store/free_block_index.h"
#include "store/mem_alloc.h"

namespace vornelix {

class HeapIndex : public FreeBlockIndex {
 public:
  // Where free blocks changed: every one that begins in [first, last].
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
  };

  // A free list of fewer blocks is walked, which costs less than the
  // questions that replace a walk and than keeping an index in step, and
  // nothing is kept of it.
  static constexpr std::size_t kWalkedBlocks = 32;

  // `walkedBlocks`: 0 keeps an index of every list (for tests).
  explicit HeapIndex(std::size_t walkedBlocks = kWalkedBlocks)
      : walkedBlocks(walkedBlocks) {}

  bool Agrees() const override { return state == State::kIndexed; }
  void Forget() override { state = State::kUnknown; }
  void Walked(std::uint64_t blocks) override;
  bool LowestFit(std::uint64_t units, Block* found) const override {
    return tree.LowestFit(units, found);
  }
  bool Below(std::uint32_t index, Block* found) const override {
    return tree.Below(index, found);
  }
  bool AtOrAbove(std::uint32_t index, Block* found) const override {
    return tree.AtOrAbove(index, found);
  }
  bool Last(Block* found) const override { return tree.Last(found); }
  void Added(Block block) override;
  void Removed(std::uint32_t index) override;
  void Resized(Block block) override;
  void Touched(std::uint32_t first, std::uint32_t last) override;

  // Whether the free list needs no walk before a write: it is indexed, or
  // short and walked whole since anything the owner could not follow. A
  // list that became short stops being indexed here.
  bool Vouched();
  // Before the first write of an operation: walks the whole free list of
  // `heap` (building the index) unless Vouched(), so that damage shows
  // before anything changed. Raises DamageException where the list is
  // damaged.
  void CheckBeforeWrite(const MemAlloc& heap) {
    if (!Vouched()) Rebuild(heap);
  }
  // Reads the whole free list of `heap` (checking it) and holds its blocks,
  // or only that it is short. Raises DamageException (or std::bad_alloc),
  // and then vouches for nothing, where the list is damaged.
  void Rebuild(const MemAlloc& heap);
  // Another process changed the free list without telling where (an entry
  // of an earlier build): an index must be built again; a short list is
  // walked anyway.
  void Untold();
  // Another process changed the free blocks in [first, last] (nothing when
  // last < first), as its journal entry tells.
  void Told(std::uint32_t first, std::uint32_t last);
  // Reads again, from the words of `heap`, the parts of the list told since
  // the last call, in time bounded by the blocks there (and the log of the
  // rest). Where what it reads does not join what it holds, or the list is
  // damaged, it forgets instead; it raises nothing.
  void CatchUp(const MemAlloc& heap);
  // Hands over this process's changes since the last call, merged into few
  // ranges; false (and no ranges) when there were too many to tell one by
  // one.
  bool TakeTouched(std::vector<Range>* ranges);
  // Notes them in the open entry of `journal`, if one is open.
  void NoteChanges(ChangeJournal& journal);

  // The blocks held, in ascending order (for tests).
  std::vector<Block> Blocks() const;

 private:
  // Whether `index` lies in one of told[from ...], which are merged.
  bool IsTold(std::uint32_t index, std::size_t from) const;
  void CatchUpRange(const MemAlloc& heap, std::size_t k);

  enum class State {
    kUnknown,  // to be read whole before a write
    kShort,    // read whole and short: walked, nothing kept
    kIndexed,  // the tree agrees with the words
  };

  const std::size_t walkedBlocks;
  FreeBlockTree tree;
  State state = State::kUnknown;
  // This process's changes not yet handed over, merged and in order.
  std::vector<Range> touched;
  bool tooManyTouched = false;
  // What other processes changed, not yet read again.
  std::vector<Range> told;
  bool tooManyTold = false;
};

}  // namespace vornelix
