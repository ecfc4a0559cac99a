#include "store/pair_table.h"

#include <cstdint>

#include "base/crash_point.h"
#include "base/phase_timing.h"
#include "store/pair_table_kernels.h"

namespace vornelix {

namespace {

using layout::kPairCountOffset;
using layout::PairCookieOffset;
using layout::PairGroupOffset;
using layout::PairTableRequestWords;

}  // namespace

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
  heap->CheckBlock(index, layout::PairTableBlockWords(block[kPairCountOffset]));
  return block;
}

std::uint32_t PairTable::Count() const { return Block()[kPairCountOffset]; }

std::uint32_t PairTable::Find(std::uint32_t groupIndex,
                              std::uint32_t cookieIndex) const {
  VORNELIX_PHASE(phases::kPairSearch);
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  const std::uint32_t pair =
      FindPairForward(block + PairGroupOffset(0), 0, count,
                      PairPattern::Both(groupIndex, cookieIndex));
  return pair < count ? pair : kNotFound;
}

bool PairTable::Contains(std::uint32_t groupIndex,
                         std::uint32_t cookieIndex) const {
  return Find(groupIndex, cookieIndex) != kNotFound;
}

bool PairTable::ContainsGroup(std::uint32_t groupIndex) const {
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  return FindPairForward(block + PairGroupOffset(0), 0, count,
                         PairPattern::Group(groupIndex)) < count;
}

bool PairTable::ContainsCookie(std::uint32_t cookieIndex) const {
  const std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  return FindPairForward(block + PairGroupOffset(0), 0, count,
                         PairPattern::Cookie(cookieIndex)) < count;
}

bool PairTable::Add(std::uint32_t groupIndex, std::uint32_t cookieIndex) {
  if (Contains(groupIndex, cookieIndex)) return false;
  AppendNew(groupIndex, cookieIndex);
  return true;
}

std::uint32_t PairTable::AppendNew(std::uint32_t groupIndex,
                                   std::uint32_t cookieIndex) {
  const std::uint32_t position = TryAppendNew(groupIndex, cookieIndex);
  if (position == kNotFound) throw MemAlloc::Exception();
  return position;
}

std::uint32_t PairTable::TryAppendNew(std::uint32_t groupIndex,
                                      std::uint32_t cookieIndex) {
  VORNELIX_PHASE(phases::kPairAppend);
  const std::uint32_t count = Block()[kPairCountOffset];
  // The grown request would not fit a 32-bit size only on a heap that could
  // never hold it.
  if (layout::PairTableBlockWords(count) + 1 > UINT32_MAX) {
    heap->NoteUnmeasured();
    return kNotFound;
  }
  const std::uint32_t index =
      heap->TryRealloc(*rootCell, PairTableRequestWords(count),
                       PairTableRequestWords(count + 1), rootCell);
  if (index == MemAlloc::kRefused) return kNotFound;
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
  const std::uint32_t pair = FindPairBackward(
      block + PairGroupOffset(0), hint < count ? hint + 1 : count,
      PairPattern::Both(groupIndex, cookieIndex));
  if (pair != kNotFound) {
    RemoveAt(pair);
    return true;
  }
  return hint < count && Remove(groupIndex, cookieIndex);
}

void PairTable::RemoveAllWithGroup(std::uint32_t groupIndex,
                                   PairObserver* removed,
                                   std::uint32_t listedPairs) {
  RemoveAllMatching(PairPattern::Group(groupIndex), removed, listedPairs);
}

void PairTable::RemoveEveryCopy(std::uint32_t groupIndex,
                                std::uint32_t cookieIndex,
                                PairObserver* removed,
                                std::uint32_t listedCopies) {
  RemoveAllMatching(PairPattern::Both(groupIndex, cookieIndex), removed,
                    listedCopies);
}

void PairTable::RemoveAllMatching(const PairPattern& pattern,
                                  PairObserver* removed, std::uint32_t listed) {
  VORNELIX_PHASE(phases::kPairSearch);
  std::uint32_t* block = Block();
  const std::uint32_t count = block[kPairCountOffset];
  std::uint32_t* const at = block + PairGroupOffset(0);
  // One pass counts the matching pairs and notes where the first of them
  // lie; there are usually a few, so the moves below need not read the
  // pairs between them again. When the caller knows how many there are and
  // all of them can be noted, the pass ends at the last one.
  constexpr std::uint32_t kNotedPlaces = 64;
  std::uint32_t places[kNotedPlaces];
  const std::uint32_t enough = listed <= kNotedPlaces ? listed : kCountUnknown;
  std::uint32_t matches = 0;
  for (std::uint32_t pair = FindPairForward(at, 0, count, pattern);
       pair < count && matches != enough;
       pair = FindPairForward(at, pair + 1, count, pattern)) {
    if (matches < kNotedPlaces) places[matches] = pair;
    ++matches;
  }
  if (matches == 0) return;
  const std::uint32_t kept = count - matches;
  const std::uint32_t words = PairTableRequestWords(count);
  const std::uint32_t fewer = PairTableRequestWords(kept);
  heap->CheckRealloc(*rootCell, words, fewer);
  // The word that removing the pairs one by one leaves as the padding of
  // the shrunk block: the group word of the last pair, which either stays
  // last to the end or is the last one removed.
  const std::uint32_t lastGroup = block[PairGroupOffset(count - 1)];

  // One pass moves every kept pair down to its place in ascending order,
  // run by run, each pair whole: while it runs, a kept pair may stand twice,
  // never missing, and the count still covers every one of them. A removed
  // pair is reported before the run behind it moves, as that run may be
  // written over it.
  std::uint32_t to = places[0];
  for (std::uint32_t k = 0, removing = places[0]; removing < count; ++k) {
    if (removed != nullptr) {
      removed->OnPairRemoved(at[2 * removing], at[2 * removing + 1]);
    }
    // The next matching pair: noted, past the last one, or beyond the
    // notes and found by reading on.
    const std::uint32_t run = removing + 1;
    std::uint32_t next = count;
    if (k + 1 < matches && k + 1 < kNotedPlaces) {
      next = places[k + 1];
    } else if (k + 1 < matches) {
      next = FindPairForward(at, run, count, pattern);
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
