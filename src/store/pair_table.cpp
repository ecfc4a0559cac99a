#include "store/pair_table.h"

#include <cstdint>

#include "store/crash_point.h"
#include "store/phase_timing.h"

namespace vornelix {

namespace {

using layout::kPairCountOffset;
using layout::PairCookieOffset;
using layout::PairGroupOffset;
using layout::PairTableRequestWords;

// The block's size in words, rounded as the heap holds it, in 64 bits: the
// count comes from the file and may be anything.
std::uint64_t BlockWords(std::uint32_t pairs) {
  return 2 * std::uint64_t{pairs} + 2;
}

}  // namespace

// A block begins at an odd word, so its pairs are 8-byte aligned in every
// file this system wrote.
void StorePair(std::uint32_t* pair, std::uint32_t group, std::uint32_t cookie) {
  if (reinterpret_cast<std::uintptr_t>(pair) % 8 == 0) {
    const std::uint64_t both = std::uint64_t{cookie} << 32 | group;
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(pair), both,
                     __ATOMIC_RELAXED);
  } else {
    pair[0] = group;
    pair[1] = cookie;
  }
}

namespace {

#if defined(__x86_64__)
constexpr bool kMovesEightAtOnce = true;
// Eight aligned pairs in four 16-byte stores (two whole pairs each), issued
// in ascending order after all four loads, so that a source that overlaps
// the target (a move by fewer than eight places) is read before any of it
// is overwritten. Written in assembly so that no compiler reorders the
// stores; a kill lands between two instructions, so each store is whole.
void MoveEightPairs(std::uint32_t* target, const std::uint32_t* source) {
  asm volatile(
      "movdqu (%1), %%xmm0\n\t"
      "movdqu 16(%1), %%xmm1\n\t"
      "movdqu 32(%1), %%xmm2\n\t"
      "movdqu 48(%1), %%xmm3\n\t"
      "movdqu %%xmm0, (%0)\n\t"
      "movdqu %%xmm1, 16(%0)\n\t"
      "movdqu %%xmm2, 32(%0)\n\t"
      "movdqu %%xmm3, 48(%0)"
      :
      : "r"(target), "r"(source)
      : "xmm0", "xmm1", "xmm2", "xmm3", "memory");
}
#else
constexpr bool kMovesEightAtOnce = false;
void MoveEightPairs(std::uint32_t*, const std::uint32_t*) {}
#endif

}  // namespace

void MovePairsDown(std::uint32_t* pairs, std::uint32_t to, std::uint32_t from,
                   std::uint32_t count) {
  VORNELIX_PHASE(phases::kPairMove);
  const bool aligned = reinterpret_cast<std::uintptr_t>(pairs) % 8 == 0;
  std::uint32_t moved = 0;
  if (kMovesEightAtOnce && aligned) {
    for (; count - moved >= 8; moved += 8) {
      MoveEightPairs(pairs + 2 * (to + moved), pairs + 2 * (from + moved));
      VORNELIX_CRASH_POINT();
    }
  }
  for (; moved < count; ++moved) {
    const std::uint32_t* source = pairs + 2 * (from + moved);
    StorePair(pairs + 2 * (to + moved), source[0], source[1]);
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
}

PairTable::PairTable(MemAlloc* heap, std::uint32_t* rootCell, bool create)
    : heap(heap), rootCell(rootCell) {
  if (!create) return;
  const std::uint32_t index = heap->Alloc(PairTableRequestWords(0));
  std::uint32_t* block = heap->base() + index;
  // Count and padding word are set before the root cell names the block.
  block[kPairCountOffset] = 0;
  block[PairGroupOffset(0)] = 0;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  *rootCell = index;
}

std::uint32_t* PairTable::Block() const {
  const std::uint32_t index = *rootCell;
  heap->CheckBlock(index, 1);
  std::uint32_t* block = heap->base() + index;
  heap->CheckBlock(index, BlockWords(block[kPairCountOffset]));
  return block;
}

std::uint32_t PairTable::Count() const { return Block()[kPairCountOffset]; }

std::uint32_t PairTable::Find(std::uint32_t groupIndex,
                              std::uint32_t cookieIndex) const {
  VORNELIX_PHASE(phases::kPairSearch);
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    if (block[PairGroupOffset(pair)] == groupIndex &&
        block[PairCookieOffset(pair)] == cookieIndex) {
      return pair;
    }
  }
  return kNotFound;
}

bool PairTable::Contains(std::uint32_t groupIndex,
                         std::uint32_t cookieIndex) const {
  return Find(groupIndex, cookieIndex) != kNotFound;
}

bool PairTable::ContainsGroup(std::uint32_t groupIndex) const {
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    if (block[PairGroupOffset(pair)] == groupIndex) return true;
  }
  return false;
}

bool PairTable::ContainsCookie(std::uint32_t cookieIndex) const {
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    if (block[PairCookieOffset(pair)] == cookieIndex) return true;
  }
  return false;
}

bool PairTable::Add(std::uint32_t groupIndex, std::uint32_t cookieIndex) {
  if (Contains(groupIndex, cookieIndex)) return false;
  AppendNew(groupIndex, cookieIndex);
  return true;
}

std::uint32_t PairTable::AppendNew(std::uint32_t groupIndex,
                                   std::uint32_t cookieIndex) {
  VORNELIX_PHASE(phases::kPairAppend);
  const std::uint32_t count = Block()[kPairCountOffset];
  // The grown request would not fit a 32-bit size only on a heap that could
  // never hold it.
  if (BlockWords(count) + 1 > UINT32_MAX) heap->RefuseUnmeasured();
  const std::uint32_t index =
      heap->Realloc(*rootCell, PairTableRequestWords(count),
                    PairTableRequestWords(count + 1), rootCell);
  std::uint32_t* block = heap->base() + index;
  // The new pair is whole before the count covers it.
  block[PairGroupOffset(count)] = groupIndex;
  block[PairCookieOffset(count)] = cookieIndex;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  block[kPairCountOffset] = count + 1;
  return count;
}

bool PairTable::Remove(std::uint32_t groupIndex, std::uint32_t cookieIndex) {
  const std::uint32_t pair = Find(groupIndex, cookieIndex);
  if (pair == kNotFound) return false;
  RemoveAt(pair);
  return true;
}

bool PairTable::RemoveUnique(std::uint32_t hint, std::uint32_t groupIndex,
                             std::uint32_t cookieIndex) {
  VORNELIX_PHASE(phases::kPairSearch);
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  if (count == 0) return false;
  // Pairs only ever move down, so the pair lies at or below where it was
  // seen, usually close by.
  for (std::uint32_t pair = hint < count ? hint + 1 : count; pair-- > 0;) {
    if (block[PairGroupOffset(pair)] == groupIndex &&
        block[PairCookieOffset(pair)] == cookieIndex) {
      RemoveAt(pair);
      return true;
    }
  }
  return hint < count && Remove(groupIndex, cookieIndex);
}

void PairTable::RemoveAllWithGroup(std::uint32_t groupIndex,
                                   PairObserver* removed,
                                   std::uint32_t listedPairs) {
  VORNELIX_PHASE(phases::kPairSearch);
  std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  std::uint32_t* const at = block + PairGroupOffset(0);
  // One pass counts the group's pairs and notes where the first of them
  // lie; a group has a few, so the moves below need not read the pairs
  // between them again. When the caller knows how many there are and all
  // of them can be noted, the pass ends at the last one.
  constexpr std::uint32_t kNotedPlaces = 64;
  std::uint32_t places[kNotedPlaces];
  const std::uint32_t enough = listedPairs <= kNotedPlaces ? listedPairs : kNotFound;
  std::uint32_t matches = 0;
  for (std::uint32_t pair = 0; pair < count && matches != enough; ++pair) {
    if (at[2 * pair] != groupIndex) continue;
    if (matches < kNotedPlaces) places[matches] = pair;
    ++matches;
  }
  if (matches == 0) return;
  const std::uint32_t kept = count - matches;
  const std::uint32_t words = PairTableRequestWords(count);
  const std::uint32_t fewer = PairTableRequestWords(kept);
  heap->CheckRealloc(*rootCell, words, fewer);
  // The word that removing the pairs one by one leaves as the padding of
  // the shrunk block: the group word of the last pair.
  const std::uint32_t lastGroup = block[PairGroupOffset(count - 1)];

  // One pass moves every kept pair down to its place in ascending order,
  // run by run, each pair whole: while it runs, a kept pair may stand twice,
  // never missing, and the count still covers every one of them. A removed
  // pair is reported before the run behind it moves, as that run may be
  // written over it.
  std::uint32_t to = places[0];
  for (std::uint32_t k = 0, removing = places[0]; removing < count; ++k) {
    if (removed != nullptr) removed->OnPairRemoved(groupIndex, at[2 * removing + 1]);
    // The next pair of the group: noted, past the last one, or beyond the
    // notes and found by reading on.
    const std::uint32_t run = removing + 1;
    std::uint32_t next = count;
    if (k + 1 < matches && k + 1 < kNotedPlaces) {
      next = places[k + 1];
    } else if (k + 1 < matches) {
      for (next = run; next < count && at[2 * next] != groupIndex;) ++next;
    }
    MovePairsDown(at, to, run, next - run);
    to += next - run;
    removing = next;
  }
  block[kPairCountOffset] = kept;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  block[PairGroupOffset(kept)] = lastGroup;
  heap->Realloc(*rootCell, words, fewer, rootCell);
  LeaveShrinkTrail(block, count, kept);
}

// Removing pairs one by one shrinks the block by one pair each time, and
// each shrink writes a free block's header at the new end of the block
// before the next one takes it in. The words freed here end up exactly as
// that series leaves them: the header that the heap wrote at the new end,
// and behind it the headers of the intermediate ends, all with the same
// link and each two words larger than the one behind it.
void PairTable::LeaveShrinkTrail(std::uint32_t* block, std::uint32_t count,
                                 std::uint32_t kept) {
  const std::uint32_t end = layout::PairTableRequestWords(kept) + 1;
  const std::uint32_t link = block[end + layout::kFreeNextOffset];
  const std::uint32_t size = block[end + layout::kFreeSizeOffset];
  const std::uint32_t beyond = size - 2 * (count - kept);  // merged behind
  for (std::uint32_t at = kept + 2; at <= count; ++at) {
    block[2 * at + layout::kFreeNextOffset] = link;
    block[2 * at + layout::kFreeSizeOffset] = 2 * (count - at + 1) + beyond;
  }
}

void PairTable::RemoveAt(std::uint32_t pair) {
  VORNELIX_PHASE(phases::kPairMove);
  std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  const std::uint32_t words = PairTableRequestWords(count);
  const std::uint32_t fewer = PairTableRequestWords(count - 1);
  heap->CheckRealloc(*rootCell, words, fewer);
  // Later pairs move down one place in ascending order: while they move,
  // one of them stands twice and none is missing. The count then drops the
  // duplicate at the end, and only then does the heap take back the words
  // that the count no longer covers.
  MovePairsDown(block + PairGroupOffset(0), pair, pair + 1, count - pair - 1);
  block[kPairCountOffset] = count - 1;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  heap->Realloc(*rootCell, words, fewer, rootCell);
}

void PairTable::Clear() {
  std::uint32_t* block = Block();
  const std::uint32_t words = PairTableRequestWords(block[kPairCountOffset]);
  heap->CheckRealloc(*rootCell, words, PairTableRequestWords(0));
  // The count drops before the heap takes the pairs back.
  block[kPairCountOffset] = 0;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  heap->Realloc(*rootCell, words, PairTableRequestWords(0), rootCell);
}

std::uint32_t PairTable::GroupAt(std::uint32_t pair) const {
  const std::uint32_t* block = Block();
  if (pair >= block[kPairCountOffset]) throw DamageException();
  return block[PairGroupOffset(pair)];
}

std::uint32_t PairTable::CookieAt(std::uint32_t pair) const {
  const std::uint32_t* block = Block();
  if (pair >= block[kPairCountOffset]) throw DamageException();
  return block[PairCookieOffset(pair)];
}

PairTable::PairArray PairTable::Pairs() const {
  const std::uint32_t* block = Block();
  return PairArray{block + PairGroupOffset(0), block[kPairCountOffset]};
}

std::uint32_t PairTable::BlockIndex() const {
  Block();
  return *rootCell;
}

}  // namespace vornelix
