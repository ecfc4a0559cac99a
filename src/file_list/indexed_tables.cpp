#include "file_list/indexed_tables.h"

#include "base/phase_timing.h"
#include "file_list/scanned_tables.h"

namespace vornelix {

namespace {

// Hears of the pairs that a removal of many takes away.
class RemovedPairs : public PairObserver {
 public:
  RemovedPairs(ListIndex& index, ListFollower& follower)
      : index(index), follower(follower) {}
  void OnPairRemoved(std::uint32_t group, std::uint32_t cookie) override {
    index.PairRemoved(group, cookie);
    follower.Note(ChangeKind::kPairRemoved, group, cookie);
  }

 private:
  ListIndex& index;
  ListFollower& follower;
};

}  // namespace

void IndexedTables::CheckHeapBeforeWrite() {
  heapIndex.CheckBeforeWrite(image.Heap());
}

bool IndexedTables::HasPair(std::uint32_t groupSlot, std::uint32_t cookieSlot) {
  VORNELIX_PHASE(phases::kPairLookup);
  if (follower.IndexExact()) return index.pairs.Contains(groupSlot, cookieSlot);
  std::uint32_t position = index.pairs.Position(groupSlot, cookieSlot);
  const PairTable::PairArray all = image.Pairs().Pairs();
  if (position < all.count && all.Group(position) == groupSlot &&
      all.Cookie(position) == cookieSlot) {
    return true;
  }
  position = image.Pairs().Find(groupSlot, cookieSlot);
  if (position == kNotFound) return false;
  index.pairs.Remember(groupSlot, cookieSlot, position);
  return true;
}

bool IndexedTables::IsListed(const char* group, const char* cookie,
                             EntryHashes hashes, const LaterChanges& later) {
  index.groups.Prefetch(hashes.group);
  index.cookies.Prefetch(hashes.cookie);
  const std::uint32_t groupSlot = index.groups.Find(group, hashes.group, true);
  if (groupSlot == kNotFound) return false;
  const std::uint32_t cookieSlot =
      index.cookies.Find(cookie, hashes.cookie, true);
  return cookieSlot != kNotFound && !later.TouchedPair(groupSlot, cookieSlot) &&
         index.groups.FirstDespite(later.GroupSlots(), later.GroupSlotCount(),
                                   groupSlot, group) &&
         index.cookies.FirstDespite(later.CookieSlots(),
                                    later.CookieSlotCount(), cookieSlot,
                                    cookie) &&
         index.pairs.Contains(groupSlot, cookieSlot);
}

bool IndexedTables::Add(const char* group, const char* cookie,
                        EntryHashes hashes) {
  needsRoom = false;
  const bool exact = follower.IndexExact();
  index.groups.Prefetch(hashes.group);
  index.cookies.Prefetch(hashes.cookie);
  std::uint32_t groupSlot = index.groups.Find(group, hashes.group, exact);
  std::uint32_t cookieSlot = index.cookies.Find(cookie, hashes.cookie, exact);
  if (groupSlot != kNotFound && cookieSlot != kNotFound &&
      HasPair(groupSlot, cookieSlot)) {
    return false;
  }
  VORNELIX_PHASE_EDGES(phases::kWriteCheck);
  image.CheckPairTable();
  CheckHeapBeforeWrite();
  follower.BeginChange();
  ChangeJournal& journal = follower.Journal();
  if (groupSlot == kNotFound) {
    groupSlot = index.groups.Store(group, exact, journal);
    if (groupSlot == kNotFound) return NoRoom();
  }
  if (cookieSlot == kNotFound) {
    cookieSlot = index.cookies.Store(cookie, exact, journal);
    if (cookieSlot == kNotFound) return NoRoom();
  }
  const std::uint32_t position =
      image.Pairs().TryAppendNew(groupSlot, cookieSlot);
  if (position == kNotFound) return NoRoom();
  if (exact) {
    index.PairAdded(groupSlot, cookieSlot, position);
  } else {
    index.pairs.Remember(groupSlot, cookieSlot, position);
  }
  journal.Note(ChangeKind::kPairAdded, groupSlot, cookieSlot);
  return true;
}

void IndexedTables::Remove(const char* group, const char* cookie) {
  // A removal needs the references of slots, which only an index that
  // agrees with the file can tell; without one it scans as it always did,
  // and what the index still names is checked before it is trusted.
  if (!follower.IndexExact()) {
    ScannedTables(image, &heapIndex, follower).Remove(group, cookie);
    return;
  }
  VORNELIX_PHASE_EDGES(phases::kWriteCheck);
  image.CheckTables();
  CheckHeapBeforeWrite();
  if (group == nullptr) {
    VORNELIX_PHASE(phases::kSlotWrite);
    follower.BeforeUntoldWrite();
    image.Pairs().Clear();
    image.Cookies().Clear();
    image.Groups().Clear();
    follower.RebuildIndex();
    return;
  }
  const std::uint32_t groupSlot = index.groups.Find(group, true);
  if (cookie == nullptr) {
    RemoveGroup(groupSlot);
    return;
  }
  const std::uint32_t cookieSlot = index.cookies.Find(cookie, true);
  RemovePair(groupSlot, cookieSlot);
  if (!index.cookies.IsReferenced(cookieSlot)) {
    ClearName(index.cookies, cookieSlot);
  }
  if (!index.groups.IsReferenced(groupSlot)) ClearName(index.groups, groupSlot);
}

// A process killed while pairs moved down over a removed one may have left
// a pair twice, and a crafted file may list it any number of times: every
// copy goes, so that the entry is not listed after its removal returned,
// all of them in one pass. Runs only with an index that agrees with the
// table, so its count of the copies is exact.
void IndexedTables::RemovePair(std::uint32_t groupSlot,
                               std::uint32_t cookieSlot) {
  VORNELIX_PHASE(phases::kPairLookup);
  const std::uint32_t copies = index.pairs.Copies(groupSlot, cookieSlot);
  if (copies == 0) return;
  follower.BeginChange();
  if (copies == 1) {
    image.Pairs().RemoveUnique(index.pairs.Position(groupSlot, cookieSlot),
                               groupSlot, cookieSlot);
    index.PairRemoved(groupSlot, cookieSlot);
    follower.Note(ChangeKind::kPairRemoved, groupSlot, cookieSlot);
    return;
  }
  RemovedPairs removed(index, follower);
  image.Pairs().RemoveEveryCopy(groupSlot, cookieSlot, &removed, copies);
}

// Runs only with an index that agrees with the table, so its count of the
// group's pairs is exact.
void IndexedTables::RemoveGroup(std::uint32_t groupSlot) {
  const std::uint32_t listed = index.groups.References(groupSlot);
  if (listed > 0) {
    follower.BeginChange();
    RemovedPairs removed(index, follower);
    image.Pairs().RemoveAllWithGroup(groupSlot, &removed, listed);
  }
  ClearName(index.groups, groupSlot);
}

// Empties the slot of a name that no pair refers to any longer (nothing for
// a name that was not found).
void IndexedTables::ClearName(IndexedNames& names, std::uint32_t slot) {
  if (slot == kNotFound) return;
  follower.BeginChange();
  names.Clear(slot, follower.Journal());
}

}  // namespace vornelix
