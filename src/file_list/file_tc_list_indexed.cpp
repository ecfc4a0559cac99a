// FileTCList: the look-ups through the process-local indexes, and how the
// indexes learn what other processes changed. Everything here runs under
// the named lock, inside Add, Remove or construction.
#include "file_list/file_tc_list.h"

#include "store/phase_timing.h"

namespace vornelix {

namespace {

// Hears of the pairs that a group removal takes away.
class RemovedPairs : public PairObserver {
 public:
  RemovedPairs(ListIndex& index, ChangeJournal& journal)
      : index(index), journal(journal) {}
  void OnPairRemoved(std::uint32_t group, std::uint32_t cookie) override {
    index.PairRemoved(group, cookie);
    journal.Note(ChangeKind::kPairRemoved, group, cookie);
  }

 private:
  ListIndex& index;
  ChangeJournal& journal;
};

}  // namespace

// Brings the mapping, and the index where one is used, up to what the file
// holds now, at the start of every run of an operation.
void FileTCList::Prepare() {
  VORNELIX_PHASE(phases::kJournalLook);
  if (scans || !journal.IsAvailable()) {
    Refresh(false);
    return;
  }
  CatchUp();
}

void FileTCList::CatchUp() {
  bool grown = false;
  switch (journal.Look(seenChanges, &grown)) {
    case ChangeJournal::Status::kCurrent:
      break;
    case ChangeJournal::Status::kReplayable:
      if (grown) Refresh(false);
      journal.Replay(seenChanges, [this](const Change& change) {
        ApplyChange(change);
      });
      index.groups.Cover(groups->SlotCount());
      index.cookies.Cover(cookies->SlotCount());
      break;
    case ChangeJournal::Status::kLost:
      // Whatever happened, the size is asked and every table read again.
      heapVouched = false;
      Refresh(false);
      RebuildIndex();
      break;
  }
  seenChanges = journal.Counter();
  indexExact = true;
}

void FileTCList::ApplyChange(const Change& change) {
  switch (change.kind) {
    case ChangeKind::kGroupSlot: {
      const NameTable::SlotArray slots = groups->Slots();
      index.groups.Cover(slots.count);
      index.groups.Sync(slots, change.first);
      break;
    }
    case ChangeKind::kCookieSlot: {
      const NameTable::SlotArray slots = cookies->Slots();
      index.cookies.Cover(slots.count);
      index.cookies.Sync(slots, change.first);
      break;
    }
    case ChangeKind::kPairAdded:
      index.PairAdded(change.first, change.second, kNotFound);
      break;
    case ChangeKind::kPairRemoved:
      index.PairRemoved(change.first, change.second);
      break;
    case ChangeKind::kGrown:
    case ChangeKind::kEverything:
      break;  // handled before the replay
  }
}

void FileTCList::RebuildIndex() {
  VORNELIX_PHASE(phases::kIndexUpkeep);
  if (scans) return;
  index.Rebuild(*groups, *cookies, *pairs);
  indexExact = true;
  if (journal.IsAvailable()) seenChanges = journal.Counter();
}

void FileTCList::EndOperation() {
  VORNELIX_PHASE(phases::kJournalNote);
  journal.Finish();
  if (journal.IsAvailable()) seenChanges = journal.Counter();
  // Without a journal nothing tells of other processes' changes until the
  // next operation has checked.
  if (!journal.IsAvailable()) indexExact = false;
}

void FileTCList::BeginChange() {
  VORNELIX_PHASE(phases::kJournalNote);
  ConfirmLock();
  if (!journal.IsAvailable() || journal.IsOpen()) return;
  seenChanges = journal.Begin();
}

// A name's slot. A slot that the index names is checked against the bytes;
// a miss is trusted only while the index agrees with the file. Otherwise the
// table is scanned, as without an index, and what the scan finds is noted.
std::uint32_t FileTCList::FindName(NameIndex& names, const NameTable& table,
                                   const char* name) {
  VORNELIX_PHASE(phases::kNameLookup);
  std::uint32_t slot = names.Find(table.Slots(), name);
  if (slot != kNotFound || indexExact) return slot;
  slot = table.Find(name);
  if (slot != kNotFound) {
    const NameTable::SlotArray slots = table.Slots();
    names.Cover(slots.count);
    names.Sync(slots, slot);
  }
  return slot;
}

bool FileTCList::HasPair(std::uint32_t group, std::uint32_t cookie) {
  VORNELIX_PHASE(phases::kPairLookup);
  if (indexExact) return index.pairs.Contains(group, cookie);
  std::uint32_t position = index.pairs.Position(group, cookie);
  const PairTable::PairArray all = pairs->Pairs();
  if (position < all.count && all.Group(position) == group &&
      all.Cookie(position) == cookie) {
    return true;
  }
  position = pairs->Find(group, cookie);
  if (position == kNotFound) return false;
  index.pairs.Remember(group, cookie, position);
  return true;
}

// Stores a name that the table lacks in its lowest empty slot, growing the
// table when none is empty.
std::uint32_t FileTCList::StoreName(NameIndex& names, NameTable& table,
                                    const char* name, ChangeKind kind) {
  VORNELIX_PHASE(phases::kSlotWrite);
  std::uint32_t slot = kNotFound;
  if (indexExact) {
    slot = names.LowestEmpty();
    if (slot == kNotFound) {
      slot = table.GrowSlots();
      journal.Note(kind, slot);  // the count grew even if the store fails
    }
  } else {
    slot = table.AllocateSlot();
  }
  table.StoreAt(slot, name);
  const NameTable::SlotArray slots = table.Slots();
  names.Cover(slots.count);
  names.Sync(slots, slot);
  journal.Note(kind, slot);
  return slot;
}

void FileTCList::ClearName(NameIndex& names, NameTable& table,
                           std::uint32_t slot, ChangeKind kind) {
  VORNELIX_PHASE(phases::kSlotWrite);
  if (slot == kNotFound) return;
  BeginChange();
  if (!table.ClearSlot(slot)) return;
  names.Sync(table.Slots(), slot);
  journal.Note(kind, slot);
}

bool FileTCList::AddIndexed(const char* group, const char* cookie) {
  std::uint32_t a = FindName(index.groups, *groups, group);
  std::uint32_t b = FindName(index.cookies, *cookies, cookie);
  if (a != kNotFound && b != kNotFound && HasPair(a, b)) {
    ConfirmLockIfDue();
    return false;
  }
  // This add writes: the checks before its first write read the file as
  // the processes under the current lock left it.
  ConfirmLock();
  VORNELIX_PHASE_EDGES(phases::kWriteCheck);
  pairs->Count();
  CheckHeapBeforeWrite();
  BeginChange();
  if (a == kNotFound) {
    a = StoreName(index.groups, *groups, group, ChangeKind::kGroupSlot);
  }
  if (b == kNotFound) {
    b = StoreName(index.cookies, *cookies, cookie, ChangeKind::kCookieSlot);
  }
  const std::uint32_t position = pairs->AppendNew(a, b);
  if (indexExact) {
    index.PairAdded(a, b, position);
  } else {
    index.pairs.Remember(a, b, position);
  }
  journal.Note(ChangeKind::kPairAdded, a, b);
  return true;
}

void FileTCList::RemoveIndexed(const char* group, const char* cookie) {
  // A removal needs the references of slots, which only an index that
  // agrees with the file can tell; without one it scans as it always did,
  // and what the index still names is checked before it is trusted.
  if (!indexExact) {
    RemoveFromTables(group, cookie);
    return;
  }
  VORNELIX_PHASE_EDGES(phases::kWriteCheck);
  groups->SlotCount();
  cookies->SlotCount();
  pairs->Count();
  CheckHeapBeforeWrite();
  if (group == nullptr) {
    VORNELIX_PHASE(phases::kSlotWrite);
    BeginChange();
    journal.Note(ChangeKind::kEverything, 0);
    pairs->Clear();
    cookies->Clear();
    groups->Clear();
    RebuildIndex();
    return;
  }
  const std::uint32_t a = FindName(index.groups, *groups, group);
  if (cookie == nullptr) {
    RemoveGroupIndexed(a);
    return;
  }
  const std::uint32_t b = FindName(index.cookies, *cookies, cookie);
  RemovePairIndexed(a, b);
  if (!index.cookies.IsReferenced(b)) {
    ClearName(index.cookies, *cookies, b, ChangeKind::kCookieSlot);
  }
  if (!index.groups.IsReferenced(a)) {
    ClearName(index.groups, *groups, a, ChangeKind::kGroupSlot);
  }
}

// A process killed while pairs moved down over a removed one may have left
// a pair twice, and a crafted file may list it any number of times: every
// copy goes, so that the entry is not listed after its removal returned,
// all of them in one pass. Runs only with an index that agrees with the
// table, so its count of the copies is exact.
void FileTCList::RemovePairIndexed(std::uint32_t group, std::uint32_t cookie) {
  VORNELIX_PHASE(phases::kPairLookup);
  const std::uint32_t copies = index.pairs.Copies(group, cookie);
  if (copies == 0) return;
  BeginChange();
  if (copies == 1) {
    pairs->RemoveUnique(index.pairs.Position(group, cookie), group, cookie);
    index.PairRemoved(group, cookie);
    journal.Note(ChangeKind::kPairRemoved, group, cookie);
    return;
  }
  RemovedPairs removed(index, journal);
  pairs->RemoveEveryCopy(group, cookie, &removed, copies);
}

// The walk of the whole free list that makes damage show before the first
// write of an operation costs time linear in the file, so it is not repeated
// while the journal vouches that the file changed only in ways that keep
// the list sound: the change counter found where this list left it, or
// complete entries of other processes of this library that tell each
// change. The first operation after attaching, and the first after anything
// the journal cannot vouch for (a lost or incomplete entry, "everything",
// an abandoned lock), walk it again. Without a journal (Windows, where
// other programs may share the file unknown to any journal) every write
// walks it.
void FileTCList::CheckHeapBeforeWrite() {
  if (heapVouched && journal.IsAvailable()) return;
  heap->CheckFreeList();
  heapVouched = journal.IsAvailable();
}

// Runs only with an index that agrees with the table, so its count of the
// group's pairs is exact.
void FileTCList::RemoveGroupIndexed(std::uint32_t group) {
  const std::uint32_t listed = index.groups.References(group);
  if (listed > 0) {
    BeginChange();
    RemovedPairs removed(index, journal);
    pairs->RemoveAllWithGroup(group, &removed, listed);
  }
  ClearName(index.groups, *groups, group, ChangeKind::kGroupSlot);
}

}  // namespace vornelix
