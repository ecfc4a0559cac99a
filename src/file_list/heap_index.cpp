#include "file_list/heap_index.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "store/damage_exception.h"

namespace vornelix {

namespace {

// More ranges than an entry of the journal can tell beside the changes of
// the tables: the operation is noted as "everything" instead.
constexpr std::size_t kMostTouchedRanges = 12;
// Ranges kept before they are merged.
constexpr std::size_t kTouchedBeforeMerging = 64;
// Ranges told by other processes beyond which a rebuild costs less than
// reading them all again.
constexpr std::size_t kMostToldRanges = std::size_t{1} << 16;

using Range = HeapIndex::Range;

// Sorts the ranges and joins those that overlap or touch.
void Merge(std::vector<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (const Range& range : ranges) {
    if (kept > 0 && std::uint64_t{range.first} <=
                        std::uint64_t{ranges[kept - 1].last} + 1) {
      ranges[kept - 1].last = std::max(ranges[kept - 1].last, range.last);
    } else {
      ranges[kept++] = range;
    }
  }
  ranges.resize(kept);
}

// Puts the blocks that MemAlloc reads into the tree in their order.
class Appending : public FreeBlockSink {
 public:
  explicit Appending(FreeBlockTree& tree) : tree(tree) {}
  void Take(FreeBlockIndex::Block block) override { tree.Append(block); }

 private:
  FreeBlockTree& tree;
};

// Puts the blocks read again in a told range into the tree; a block below
// the range means that the part read does not join the blocks held.
class Inserting : public FreeBlockSink {
 public:
  Inserting(FreeBlockTree& tree, std::uint32_t first)
      : tree(tree), first(first) {}
  void Take(FreeBlockIndex::Block block) override {
    if (block.index < first) throw DamageException();
    tree.Insert(block);
  }

 private:
  FreeBlockTree& tree;
  std::uint32_t first;
};

}  // namespace

// A change that the tree cannot take (no memory for a node) leaves it
// forgetting, to be rebuilt before it answers again; the words are written
// already and must not be undone.
void HeapIndex::Added(Block block) {
  try {
    tree.Insert(block);
  } catch (const std::bad_alloc&) {
    Forget();
  }
}

void HeapIndex::Removed(std::uint32_t index) { tree.Erase(index); }

void HeapIndex::Resized(Block block) { tree.Resize(block); }

void HeapIndex::Touched(std::uint32_t first, std::uint32_t last) {
  if (tooManyTouched) return;
  try {
    touched.push_back(Range{first, last});
  } catch (const std::bad_alloc&) {
    tooManyTouched = true;
  }
  if (touched.size() >= kTouchedBeforeMerging) Merge(touched);
  if (tooManyTouched || touched.size() > kMostTouchedRanges) {
    tooManyTouched = true;
    touched.clear();
  }
}

void HeapIndex::Rebuild(const MemAlloc& heap) {
  state = State::kUnknown;
  told.clear();
  tooManyTold = false;
  tree.Clear();
  Appending appending(tree);
  heap.ReadFreeList(appending);
  if (tree.Count() < walkedBlocks) {
    tree.Clear();
    state = State::kShort;
    return;
  }
  tree.Seal();
  state = State::kIndexed;
}

// A walk that grew long shows a list that is no longer short; the next
// write builds an index of it. The bound leaves room for lists that hover
// near the threshold.
void HeapIndex::Walked(std::uint64_t blocks) {
  if (state == State::kShort && blocks >= 2 * std::uint64_t{walkedBlocks}) {
    state = State::kUnknown;
  }
}

// The walk of the whole free list that makes damage show before the first
// write of an operation costs time linear in the file; it builds the index
// too, and is not repeated while the index agrees with the file: kept in
// step with this list's own changes, and with those of other processes of
// this library that the journal tells (the change counter found where this
// list left it, or complete entries that tell where free blocks changed,
// which the index reads again). The first write after attaching, and the
// first after anything the index could not follow (a lost or incomplete
// entry, "everything", an entry of an earlier build, an abandoned lock),
// walk it again. (A short list is walked by every search anyway and needs
// no index; it stays vouched for as the journal vouches.) Without a journal
// (Windows, where other programs may share the file unknown to any
// journal) the owner forgets at the end of every operation, so every write
// walks it, and only the heap's searches within that write ask the index.
bool HeapIndex::Vouched() {
  if (state == State::kIndexed && tree.Count() < walkedBlocks / 4) {
    tree.Clear();
    state = State::kShort;
  }
  return state != State::kUnknown;
}

void HeapIndex::Untold() {
  if (state == State::kIndexed) state = State::kUnknown;
}

void HeapIndex::Told(std::uint32_t first, std::uint32_t last) {
  if (last < first || tooManyTold) return;
  if (told.size() >= kMostToldRanges) {
    tooManyTold = true;
    told.clear();
    return;
  }
  try {
    told.push_back(Range{first, last});
  } catch (const std::bad_alloc&) {
    tooManyTold = true;
    told.clear();
  }
}

// Every free block that begins outside the told ranges is as the tree holds
// it: it appeared, disappeared and changed its size nowhere else. So the
// blocks held in the ranges are dropped, and each range is read again from
// the words, from the block below it (whose size is held right) along the
// list until the first block beyond the range, which must be the next one
// held, unless it lies in a range still to be read.
void HeapIndex::CatchUp(const MemAlloc& heap) {
  if (tooManyTold) Untold();
  if (state != State::kIndexed || told.empty()) {
    told.clear();
    tooManyTold = false;
    return;
  }
  try {
    Merge(told);
    for (const Range& range : told) {
      Block held;
      while (tree.AtOrAbove(range.first, &held) && held.index <= range.last) {
        tree.Erase(held.index);
      }
    }
    for (std::size_t k = 0; k < told.size(); ++k) CatchUpRange(heap, k);
  } catch (const DamageException&) {
    Forget();
  } catch (const std::bad_alloc&) {
    Forget();
  }
  told.clear();
}

void HeapIndex::CatchUpRange(const MemAlloc& heap, std::size_t k) {
  const Range& range = told[k];
  Block below;
  const bool hasBelow = tree.Below(range.first, &below);
  Inserting inserting(tree, range.first);
  Block beyond;
  const bool hasBeyond = heap.ReadFreeBlocks(hasBelow ? &below : nullptr,
                                             range.last, inserting, &beyond);
  Block next;
  const bool hasNext =
      range.last != UINT32_MAX && tree.AtOrAbove(range.last + 1, &next);
  bool joins;
  if (!hasBeyond) {
    joins = !hasNext;
  } else if (IsTold(beyond.index, k + 1)) {
    joins = !hasNext || next.index > beyond.index;
  } else {
    joins = hasNext && next.index == beyond.index && next.size == beyond.size;
  }
  if (!joins) throw DamageException();
}

bool HeapIndex::IsTold(std::uint32_t index, std::size_t from) const {
  const auto after = std::upper_bound(
      told.begin() + static_cast<std::ptrdiff_t>(from), told.end(), index,
      [](std::uint32_t at, const Range& range) { return at < range.first; });
  if (after == told.begin() + static_cast<std::ptrdiff_t>(from)) return false;
  return index <= std::prev(after)->last;
}

bool HeapIndex::TakeTouched(std::vector<Range>* ranges) {
  ranges->clear();
  Merge(touched);
  const bool each = !tooManyTouched && touched.size() <= kMostTouchedRanges;
  if (each) ranges->assign(touched.begin(), touched.end());
  touched.clear();
  tooManyTouched = false;
  return each;
}

void HeapIndex::NoteChanges(ChangeJournal& journal) {
  Merge(touched);
  const bool each = !tooManyTouched && touched.size() <= kMostTouchedRanges;
  if (journal.IsOpen()) {
    if (!each) {
      journal.Note(ChangeKind::kEverything, 0);
    } else if (touched.empty()) {
      // An empty range: this writer tells where free blocks change, and
      // this operation changed none.
      journal.Note(ChangeKind::kFreeBlocks, 1, 0);
    }
    for (std::size_t k = 0; each && k < touched.size(); ++k) {
      journal.Note(ChangeKind::kFreeBlocks, touched[k].first, touched[k].last);
    }
  }
  touched.clear();
  tooManyTouched = false;
}

std::vector<FreeBlockIndex::Block> HeapIndex::Blocks() const {
  std::vector<Block> blocks;
  tree.ForEach([&](const Block& block) { blocks.push_back(block); });
  return blocks;
}

}  // namespace vornelix
