#include "store/mem_alloc.h"

#include <algorithm>

#include "base/crash_point.h"
#include "base/work_count.h"

namespace vornelix {

namespace {

using layout::kFirstBlockIndex;
using layout::kFreeHeaderWords;
using layout::kFreeListHeadIndex;
using layout::kFreeNextOffset;
using layout::kFreeSizeOffset;

[[noreturn]] void RaiseDamage() { throw DamageException(); }

// round(words) in 64 bits, so that a request near 2^32 cannot wrap to 0.
std::uint64_t Rounded(std::uint32_t words) {
  return std::uint64_t{words} + (words & 1u);
}

// An allocation holds at least one unit: a request of 0 words would
// otherwise hand out a block that stays on the free list.
std::uint64_t AllocationUnits(std::uint32_t words) {
  return std::max<std::uint64_t>(Rounded(words), kGranularityWords);
}

// Whether a free block of `size` words can give `units` of them: all, or
// some with a remainder that can hold a free block's header.
bool Fits(std::uint64_t size, std::uint64_t units) {
  return size == units || size >= units + kFreeHeaderWords;
}

// A free block as read from the words, already checked against the heap.
struct WalkedBlock {
  std::uint32_t index;
  std::uint32_t next;
  std::uint32_t size;
  std::uint64_t End() const { return std::uint64_t{index} + size; }
};

// A place in a walk of the free list: the word holding the link to the next
// block (the head, or word 0 of a free block) and the lowest index the next
// block may have (the first block, or the end of this one). Links have to
// ascend beyond that floor, which bounds every walk by the heap's size.
struct Position {
  std::uint32_t linkWord;
  std::uint64_t floor;
  bool isHead;
  WalkedBlock block;  // the free block itself, when !isHead
};

// The free blocks on both sides of a range: `before` is the last one that
// begins below it (or the head), `after` the first one at or above it.
struct Gap {
  Position before;
  bool hasAfter;
  WalkedBlock after;
};

// Raised inside MemAlloc when the words contradict an answer of the index,
// before anything was written: the operation forgets the index and walks.
struct IndexDisagrees {};

// The free list inside the words, read with every link and size checked
// before it is used, so that a damaged file raises DamageException instead
// of steering a walk outside the heap or round in a circle. It only reads;
// MemAlloc does every write, in the order that keeps the file usable.
//
// Given an index, it asks the index where a walk would search
// and reads from the words only the blocks of the answer, each compared
// with what the index holds (its size, and a link to the block that the
// index holds next); a difference raises IndexDisagrees.
class FreeList {
 public:
  // `asked`: an index that agrees with the words, asked in place of a
  // walk; null: walk. `told`, when given, hears how many blocks the walks
  // of this reader followed.
  FreeList(const std::uint32_t* base, std::uint32_t sizeWords,
           const FreeBlockIndex* asked, FreeBlockIndex* told = nullptr)
      : base(base), sizeWords(sizeWords), index(asked), told(told) {}
  ~FreeList() {
    workcount::FreeBlocksWalked(followed);
    if (told != nullptr && followed != 0) told->Walked(followed);
  }
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  static Position Head() {
    return Position{kFreeListHeadIndex, kFirstBlockIndex, true, WalkedBlock{}};
  }
  static Position After(const WalkedBlock& block) {
    return Position{block.index + kFreeNextOffset, block.End(), false, block};
  }

  std::uint32_t Link(const Position& at) const { return base[at.linkWord]; }

  // Reads the block that `at` links to; false at the end of the list.
  bool Follow(const Position& at, WalkedBlock* block) const {
    const std::uint32_t index = Link(at);
    if (index == 0) return false;
    *block = Load(index, at.floor);
    ++followed;
    return true;
  }

  // The free block at `index`, which may not begin below `floor`.
  WalkedBlock Load(std::uint32_t index, std::uint64_t floor) const {
    if (index < floor || std::uint64_t{index} + kFreeHeaderWords > sizeWords) {
      RaiseDamage();
    }
    WalkedBlock block{index, base[index + kFreeNextOffset],
                      base[index + kFreeSizeOffset]};
    if (block.size < kFreeHeaderWords || block.End() > sizeWords) RaiseDamage();
    if (block.next != 0 && block.next < block.End()) RaiseDamage();
    return block;
  }

  // Walks to the range [index, index + words), which an owner holds, and
  // checks that no free block reaches into it.
  Gap Around(std::uint32_t index, std::uint64_t words) const {
    Gap gap{Head(), false, WalkedBlock{}};
    if (this->index != nullptr) {
      gap.before = IndexedBefore(index);
      gap.hasAfter = IndexedAtOrAbove(gap.before, index, &gap.after);
    } else {
      for (;;) {
        gap.hasAfter = Follow(gap.before, &gap.after);
        if (!gap.hasAfter || gap.after.index >= index) break;
        gap.before = After(gap.after);
      }
    }
    if (gap.before.floor > index) RaiseDamage();
    if (gap.hasAfter && gap.after.index < std::uint64_t{index} + words) {
      RaiseDamage();
    }
    return gap;
  }

  // The lowest free block that holds `units` words with no one-word
  // remainder, and the position that links to it. False when there is
  // none; *freeAtEnd then tells how many free words end at the heap's end
  // (those of the last free block, when it reaches the end).
  bool FirstFit(std::uint64_t units, Position* fit, WalkedBlock* block,
                std::uint64_t* freeAtEnd) const {
    if (index != nullptr) return IndexedFirstFit(units, fit, block, freeAtEnd);
    Position at = Head();
    *freeAtEnd = 0;
    for (;;) {
      if (!Follow(at, block)) return false;
      if (Fits(block->size, units)) {
        *fit = at;
        return true;
      }
      *freeAtEnd = block->End() == sizeWords ? block->size : 0;
      at = After(*block);
    }
  }

  // The free words that end at the heap's end: those of the last free
  // block when it reaches the end, else none.
  std::uint64_t LastFreeAtEnd() const {
    WalkedBlock last;
    return Last(&last) && last.End() == sizeWords ? last.size : 0;
  }

  // The last free block; false when the list is empty.
  bool Last(WalkedBlock* last) const {
    if (index != nullptr) return IndexedLast(last);
    Position at = Head();
    WalkedBlock block;
    bool found = false;
    while (Follow(at, &block)) {
      *last = block;
      found = true;
      at = After(block);
    }
    return found;
  }

 private:
  [[noreturn]] static void Disagree() { throw IndexDisagrees(); }

  // The block that the index holds as `held`, read from the words: it must
  // be a free block of that size, begin at `floor` or above, and link to
  // the block that the index holds after it.
  WalkedBlock Held(const FreeBlockIndex::Block& held,
                   std::uint64_t floor) const {
    if (held.index < floor ||
        std::uint64_t{held.index} + kFreeHeaderWords > sizeWords) {
      Disagree();
    }
    const WalkedBlock block{held.index, base[held.index + kFreeNextOffset],
                            base[held.index + kFreeSizeOffset]};
    if (block.size != held.size || block.size < kFreeHeaderWords ||
        block.End() > sizeWords) {
      Disagree();
    }
    FreeBlockIndex::Block next;
    const bool hasNext = index->AtOrAbove(held.index + 1, &next);
    if (block.next != (hasNext ? next.index : 0)) Disagree();
    if (hasNext && next.index < block.End()) Disagree();
    return block;
  }

  // The position whose link leads to the lowest free block at `at` or
  // above: after the highest block below it, or the head.
  Position IndexedBefore(std::uint32_t at) const {
    FreeBlockIndex::Block below;
    if (!index->Below(at, &below)) return Head();
    return After(Held(below, kFirstBlockIndex));
  }

  // The lowest free block at `at` or above, which `before` must link to.
  bool IndexedAtOrAbove(const Position& before, std::uint32_t at,
                        WalkedBlock* block) const {
    FreeBlockIndex::Block found;
    if (!index->AtOrAbove(at, &found)) {
      if (Link(before) != 0) Disagree();
      return false;
    }
    if (Link(before) != found.index) Disagree();
    *block = Held(found, before.floor);
    return true;
  }

  bool IndexedFirstFit(std::uint64_t units, Position* fit, WalkedBlock* block,
                       std::uint64_t* freeAtEnd) const {
    FreeBlockIndex::Block found;
    if (!index->LowestFit(units, &found)) {
      *freeAtEnd = LastFreeAtEnd();
      return false;
    }
    *fit = IndexedBefore(found.index);
    if (!IndexedAtOrAbove(*fit, found.index, block) ||
        !Fits(block->size, units)) {
      Disagree();
    }
    return true;
  }

  bool IndexedLast(WalkedBlock* last) const {
    FreeBlockIndex::Block found;
    if (!index->Last(&found)) {
      if (Link(Head()) != 0) Disagree();
      return false;
    }
    return IndexedAtOrAbove(IndexedBefore(found.index), found.index, last);
  }

  const std::uint32_t* base;
  std::uint32_t sizeWords;
  const FreeBlockIndex* index;  // asked; null: walk
  FreeBlockIndex* told;
  mutable std::uint64_t followed = 0;  // for the work count
};

// Hands the blocks that a walk reads to nobody.
class NoSink : public FreeBlockSink {
 public:
  void Take(FreeBlockIndex::Block) override {}
};

}  // namespace

MemAlloc::MemAlloc(std::uint32_t* base, std::uint32_t sizeWords,
                   FreeBlockIndex* index)
    : base_(base), sizeWords_(sizeWords), index_(index) {}

// Damage found through the index's answers shows that the words no longer
// are what the index was built from: it is forgotten, and the damage
// reported as a walk reports it. It is not walked again, as the body may
// have written through a nested operation before the damage showed.
template <typename Body>
auto MemAlloc::Asking(Body&& body) -> decltype(body(nullptr)) {
  if (index_ != nullptr && index_->Agrees()) {
    try {
      return body(index_);
    } catch (const IndexDisagrees&) {
      index_->Forget();
    } catch (const DamageException&) {
      index_->Forget();
      throw;
    }
  }
  return body(nullptr);
}

void MemAlloc::Touched(std::uint32_t first, std::uint32_t last) {
  if (index_ != nullptr) index_->Touched(first, last);
}

bool MemAlloc::IsFormatted() const {
  return sizeWords_ > layout::kMagicIndex &&
         base_[layout::kMagicIndex] == kMagicWord;
}

void MemAlloc::Format(std::uint32_t rootCount) {
  FormatFreeSpace(rootCount);
  OrderWrites();
  VORNELIX_CRASH_POINT();
  base_[layout::kMagicIndex] = kMagicWord;
}

void MemAlloc::FormatFreeSpace(std::uint32_t rootCount) {
  const std::uint64_t first =
      std::uint64_t{rootCount} + layout::FirstBlockIndex(0);
  // A heap too small for its header and one free block is no data file;
  // the list never formats one.
  if (first + kFreeHeaderWords > sizeWords_) RaiseDamage();
  const auto block = static_cast<std::uint32_t>(first);
  // The magic word, when Format writes it, comes last, so that words killed
  // while being formatted do not yet claim to be a heap.
  base_[block + kFreeNextOffset] = 0;
  base_[block + kFreeSizeOffset] = sizeWords_ - block;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  base_[kFreeListHeadIndex] = block;
  // Whatever the words held before is gone.
  if (index_ != nullptr) index_->Forget();
  Touched(0, sizeWords_ - 1);
}

std::uint32_t MemAlloc::Alloc(std::uint32_t words) {
  const std::uint32_t index = TryAlloc(words);
  if (index == kRefused) throw Exception();
  return index;
}

std::uint32_t MemAlloc::TryAlloc(std::uint32_t words) {
  return Asking(
      [&](FreeBlockIndex* freeIndex) { return AllocUsing(freeIndex, words); });
}

std::uint32_t MemAlloc::AllocUsing(FreeBlockIndex* freeIndex,
                                   std::uint32_t words) {
  const std::uint64_t units = AllocationUnits(words);
  const FreeList list(base_, sizeWords_, freeIndex, index_);
  WalkedBlock block;
  Position at = FreeList::Head();
  std::uint64_t freeAtEnd = 0;
  if (!list.FirstFit(units, &at, &block, &freeAtEnd)) {
    return Refuse(GrowthNeed{freeAtEnd, units}, GrowthNeed{0, 0});
  }
  if (block.size == units) {
    base_[at.linkWord] = block.next;
    if (freeIndex != nullptr) freeIndex->Removed(block.index);
    Touched(block.index, block.index);
    return block.index;
  }
  // The remainder is a whole free block before the list names it; until
  // then the list still holds the block as it was.
  const auto rest = static_cast<std::uint32_t>(block.index + units);
  const auto restSize = static_cast<std::uint32_t>(block.size - units);
  base_[rest + kFreeNextOffset] = block.next;
  base_[rest + kFreeSizeOffset] = restSize;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  base_[at.linkWord] = rest;
  if (freeIndex != nullptr) {
    freeIndex->Removed(block.index);
    freeIndex->Added(FreeBlockIndex::Block{rest, restSize});
  }
  Touched(block.index, rest);
  return block.index;
}

void MemAlloc::Free(std::uint32_t index, std::uint32_t words) {
  Asking(
      [&](FreeBlockIndex* freeIndex) { FreeUsing(freeIndex, index, words); });
}

void MemAlloc::FreeUsing(FreeBlockIndex* freeIndex, std::uint32_t index,
                         std::uint32_t words) {
  const std::uint64_t units = Rounded(words);
  if (units == 0) return;
  CheckBlock(index, units);
  const FreeList list(base_, sizeWords_, freeIndex, index_);
  const Gap gap = list.Around(index, units);

  // The freed block as it stands after taking in a free block that begins
  // right behind it; written whole before anything links to it, so the
  // list never names a half-made block, nor two blocks that overlap.
  std::uint32_t next = gap.hasAfter ? gap.after.index : 0;
  auto size = static_cast<std::uint32_t>(units);
  const bool takesAfter = gap.hasAfter && gap.after.index == index + units;
  if (takesAfter) {
    next = gap.after.next;
    size += gap.after.size;
  }
  base_[index + kFreeNextOffset] = next;
  base_[index + kFreeSizeOffset] = size;
  OrderWrites();
  VORNELIX_CRASH_POINT();

  const Position& before = gap.before;
  const std::uint32_t lastTouched = takesAfter ? gap.after.index : index;
  if (before.isHead || before.block.End() != index) {
    base_[before.linkWord] = index;
    if (freeIndex != nullptr) {
      if (takesAfter) freeIndex->Removed(gap.after.index);
      freeIndex->Added(FreeBlockIndex::Block{index, size});
    }
    Touched(index, lastTouched);
    return;
  }
  // The lower neighbour takes the block in: first its link skips whatever
  // the block took in, then its size grows over the block.
  if (list.Link(before) != next) {
    base_[before.linkWord] = next;
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
  base_[before.block.index + kFreeSizeOffset] = before.block.size + size;
  if (freeIndex != nullptr) {
    if (takesAfter) freeIndex->Removed(gap.after.index);
    freeIndex->Resized(
        FreeBlockIndex::Block{before.block.index, before.block.size + size});
  }
  Touched(before.block.index, lastTouched);
}

std::uint32_t MemAlloc::Realloc(std::uint32_t index, std::uint32_t oldWords,
                                std::uint32_t newWords,
                                std::uint32_t* publishTo) {
  const std::uint32_t result = TryRealloc(index, oldWords, newWords, publishTo);
  if (result == kRefused) throw Exception();
  return result;
}

std::uint32_t MemAlloc::TryRealloc(std::uint32_t index, std::uint32_t oldWords,
                                   std::uint32_t newWords,
                                   std::uint32_t* publishTo) {
  const std::uint64_t oldUnits = AllocationUnits(oldWords);
  const std::uint64_t newUnits = AllocationUnits(newWords);
  CheckBlock(index, oldUnits);
  std::uint32_t result = index;
  if (newUnits < oldUnits) {
    Free(static_cast<std::uint32_t>(index + newUnits),
         static_cast<std::uint32_t>(oldUnits - newUnits));
  } else if (newUnits > oldUnits) {
    result = Asking([&](FreeBlockIndex* freeIndex) {
      return GrowBlockUsing(freeIndex, index, oldUnits, newUnits, publishTo);
    });
    if (result == kRefused) return kRefused;
  }
  if (publishTo != nullptr) *publishTo = result;
  return result;
}

// The growing half of Realloc, on sizes already rounded.
std::uint32_t MemAlloc::GrowBlockUsing(FreeBlockIndex* freeIndex,
                                       std::uint32_t index,
                                       std::uint64_t oldUnits,
                                       std::uint64_t newUnits,
                                       std::uint32_t* publishTo) {
  const std::uint64_t growth = newUnits - oldUnits;
  const FreeList list(base_, sizeWords_, freeIndex, index_);
  const Gap gap = list.Around(index, oldUnits);
  // Should nothing fit, a heap grown at its end could still let the block
  // grow in place: when it ends at the heap's end, or the free block behind
  // it does.
  GrowthNeed inPlace{0, 0};
  const bool freeBehind = gap.hasAfter && gap.after.index == index + oldUnits;
  if (freeBehind && gap.after.End() == sizeWords_) {
    inPlace = GrowthNeed{gap.after.size, growth};
  } else if (!gap.hasAfter && index + oldUnits == sizeWords_) {
    inPlace = GrowthNeed{0, growth};
  }
  if (freeBehind) {
    const WalkedBlock& behind = gap.after;
    if (behind.size == growth) {
      base_[gap.before.linkWord] = behind.next;
      if (freeIndex != nullptr) freeIndex->Removed(behind.index);
      Touched(behind.index, behind.index);
      return index;
    }
    if (behind.size >= growth + kFreeHeaderWords) {
      const auto rest = static_cast<std::uint32_t>(behind.index + growth);
      const auto restSize = static_cast<std::uint32_t>(behind.size - growth);
      base_[rest + kFreeNextOffset] = behind.next;
      base_[rest + kFreeSizeOffset] = restSize;
      OrderWrites();
      VORNELIX_CRASH_POINT();
      base_[gap.before.linkWord] = rest;
      if (freeIndex != nullptr) {
        freeIndex->Removed(behind.index);
        freeIndex->Added(FreeBlockIndex::Block{rest, restSize});
      }
      Touched(behind.index, rest);
      return index;
    }
  }
  // Moving: the Free at the end walks up to the block behind this one, and
  // when Alloc takes that block whole, on to the block after it. Checking
  // that one now keeps the rule that nothing is written before damage is
  // found.
  if (gap.hasAfter && gap.after.next != 0) {
    list.Load(gap.after.next, gap.after.End());
  }
  // A block larger than the whole heap fits nowhere, and its size might
  // not even pass through Alloc's 32-bit argument.
  if (newUnits > sizeWords_) {
    return Refuse(GrowthNeed{list.LastFreeAtEnd(), newUnits}, inPlace);
  }
  const std::uint32_t moved = TryAlloc(static_cast<std::uint32_t>(newUnits));
  if (moved == kRefused) return Refuse(needed_.viaAlloc, inPlace);
  std::copy(base_ + index, base_ + index + oldUnits, base_ + moved);
  OrderWrites();
  VORNELIX_CRASH_POINT();
  // The owner's root cell names the copy before the old words go back to
  // the list: a process killed in between leaks the old block, never loses
  // the table.
  if (publishTo != nullptr) {
    *publishTo = moved;
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
  Free(index, static_cast<std::uint32_t>(oldUnits));
  return moved;
}

void MemAlloc::Grow(std::uint32_t newSizeWords) { GrowTo(newSizeWords, 0); }

void MemAlloc::GrowByChunks(std::uint32_t newSizeWords) {
  GrowTo(newSizeWords, kFileChunkWords);
}

void MemAlloc::GrowTo(std::uint32_t newSizeWords, std::uint32_t chunkWords) {
  Asking([&](FreeBlockIndex* freeIndex) {
    GrowToUsing(freeIndex, newSizeWords, chunkWords);
  });
}

// `chunkWords` 0: the new space is one free block. Otherwise the words are
// those that growing one chunk at a time leaves: each growth writes a free
// block's header at the start of its chunk before the chunk is taken in,
// and the header of a chunk that merged with the block in front of it
// stays behind inside the free block, as words of no meaning.
void MemAlloc::GrowToUsing(FreeBlockIndex* freeIndex,
                           std::uint32_t newSizeWords,
                           std::uint32_t chunkWords) {
  if (newSizeWords <= sizeWords_) return;
  const std::uint32_t added = newSizeWords - sizeWords_;
  if (added < kFreeHeaderWords) {
    // One word cannot hold a free block's header; it stays outside the
    // list, like the rest of a growth that a killed process left unlisted.
    sizeWords_ = newSizeWords;
    return;
  }
  const FreeList list(base_, sizeWords_, freeIndex, index_);
  WalkedBlock last{0, 0, 0};
  const bool hasLast = list.Last(&last);
  const std::uint32_t block = sizeWords_;
  const bool merges = hasLast && last.End() == block;
  if (chunkWords != 0) {
    for (std::uint64_t chunk = std::uint64_t{block} + chunkWords;
         chunk + kFreeHeaderWords <= newSizeWords; chunk += chunkWords) {
      base_[chunk + kFreeNextOffset] = 0;
      base_[chunk + kFreeSizeOffset] = chunkWords;
    }
  }
  base_[block + kFreeNextOffset] = 0;
  base_[block + kFreeSizeOffset] =
      merges && chunkWords != 0 ? chunkWords : added;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  if (!hasLast) {
    base_[kFreeListHeadIndex] = block;
  } else if (merges) {
    base_[last.index + kFreeSizeOffset] = last.size + added;
  } else {
    base_[last.index + kFreeNextOffset] = block;
  }
  sizeWords_ = newSizeWords;
  if (merges) {
    if (freeIndex != nullptr) {
      freeIndex->Resized(FreeBlockIndex::Block{last.index, last.size + added});
    }
    Touched(last.index, last.index);
  } else {
    if (freeIndex != nullptr) {
      freeIndex->Added(FreeBlockIndex::Block{block, added});
    }
    Touched(block, block);
  }
}

void MemAlloc::CheckRealloc(std::uint32_t index, std::uint32_t oldWords,
                            std::uint32_t newWords) const {
  const std::uint64_t oldUnits = AllocationUnits(oldWords);
  const std::uint64_t newUnits = AllocationUnits(newWords);
  CheckBlock(index, oldUnits);
  const auto check = [&](const FreeBlockIndex* freeIndex) {
    const FreeList list(base_, sizeWords_, freeIndex, index_);
    if (newUnits < oldUnits) {
      list.Around(static_cast<std::uint32_t>(index + newUnits),
                  oldUnits - newUnits);
    } else if (newUnits > oldUnits) {
      const Gap gap = list.Around(index, oldUnits);
      if (gap.hasAfter && gap.after.next != 0) {
        list.Load(gap.after.next, gap.after.End());
      }
    }
  };
  if (index_ != nullptr && index_->Agrees()) {
    try {
      check(index_);
      return;
    } catch (const IndexDisagrees&) {
      index_->Forget();
    } catch (const DamageException&) {
      index_->Forget();
      throw;
    }
  }
  check(nullptr);
}

void MemAlloc::RefuseUnmeasured() {
  NoteUnmeasured();
  throw Exception();
}

std::uint32_t MemAlloc::NoteUnmeasured() {
  return Refuse(GrowthNeed{0, 0}, GrowthNeed{0, 0});
}

std::uint32_t MemAlloc::Refuse(GrowthNeed viaAlloc, GrowthNeed inPlace) {
  needed_ = Needed{viaAlloc, inPlace};
  return kRefused;
}

// The least number of chunks that, added at the heap's end, lets `need`
// fit: the free words at the end grow by a chunk each, and a size that
// leaves a single word over does not fit yet.
std::uint64_t MemAlloc::ChunksFor(GrowthNeed need) {
  if (need.units == 0) return UINT64_MAX;
  std::uint64_t chunks = 1;
  if (need.units > need.freeAtEnd) {
    chunks =
        (need.units - need.freeAtEnd + kFileChunkWords - 1) / kFileChunkWords;
  }
  if (!Fits(need.freeAtEnd + chunks * kFileChunkWords, need.units)) ++chunks;
  return chunks;
}

std::uint32_t MemAlloc::ChunksToFitRefused() const {
  const std::uint64_t chunks =
      std::min(ChunksFor(needed_.viaAlloc), ChunksFor(needed_.inPlace));
  if (chunks == UINT64_MAX || chunks == 0) return 1;
  return chunks > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(chunks);
}

std::uint64_t MemAlloc::LastFreeEnd() const {
  if (index_ != nullptr && index_->Agrees()) {
    try {
      WalkedBlock last;
      return FreeList(base_, sizeWords_, index_).Last(&last) ? last.End() : 0;
    } catch (const IndexDisagrees&) {
      index_->Forget();
    } catch (const DamageException&) {
      index_->Forget();
      throw;
    }
  }
  WalkedBlock last;
  return FreeList(base_, sizeWords_, nullptr, index_).Last(&last) ? last.End()
                                                                  : 0;
}

void MemAlloc::CheckFreeList() const {
  NoSink nobody;
  ReadFreeList(nobody);
}

void MemAlloc::ReadFreeList(FreeBlockSink& sink) const {
  FreeList list(base_, sizeWords_, nullptr);
  Position at = FreeList::Head();
  WalkedBlock block;
  while (list.Follow(at, &block)) {
    sink.Take(FreeBlockIndex::Block{block.index, block.size});
    at = FreeList::After(block);
  }
}

bool MemAlloc::ReadFreeBlocks(const FreeBlockIndex::Block* from,
                              std::uint32_t last, FreeBlockSink& sink,
                              FreeBlockIndex::Block* beyond) const {
  FreeList list(base_, sizeWords_, nullptr);
  Position at = FreeList::Head();
  if (from != nullptr) {
    const WalkedBlock start = list.Load(from->index, kFirstBlockIndex);
    if (start.size != from->size) RaiseDamage();
    at = FreeList::After(start);
  }
  WalkedBlock block;
  while (list.Follow(at, &block)) {
    if (block.index > last) {
      *beyond = FreeBlockIndex::Block{block.index, block.size};
      return true;
    }
    sink.Take(FreeBlockIndex::Block{block.index, block.size});
    at = FreeList::After(block);
  }
  return false;
}

void MemAlloc::CheckBlock(std::uint64_t index, std::uint64_t count) const {
  if (index < kFirstBlockIndex || index + count > sizeWords_) RaiseDamage();
}

}  // namespace vornelix
