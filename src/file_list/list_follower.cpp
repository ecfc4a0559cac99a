#include "file_list/list_follower.h"

#include "base/phase_timing.h"

namespace vornelix {

bool ListFollower::AttachFile(platform::MutexTake& held) {
  if (!data.Attach(*this)) return false;
  if (indexed && journal.IsAvailable() && held.IsHeld()) {
    EndOperation();
    for (int build = 0; build < kApartBuilds; ++build) {
      switch (BuildApart(held)) {
        case Apart::kBuilt:
          EndOperation();
          return true;
        case Apart::kFailed:
          return false;
        case Apart::kAgain:
          break;
      }
    }
    // Changes kept outrunning the journal: the last build under the lock.
    if (!Refresh()) return false;
  }
  RebuildIndex();
  EndOperation();
  return true;
}

bool ListFollower::Prepare() {
  VORNELIX_PHASE(phases::kJournalLook);
  if (!indexed || !journal.IsAvailable()) return Refresh();
  return CatchUp();
}

// Follows the file's length when another process changed it; the words that
// a kill left to nobody at its end go to the heap.
bool ListFollower::Refresh() {
  bool followed = false;
  if (!data.Follow(*this, &followed)) return false;
  if (followed) data.ReclaimUnusedTail(*this);
  return true;
}

bool ListFollower::CatchUp() {
  // What this list knew, kept apart from the counter that a write of this
  // run (a length put right) moves.
  const std::uint64_t seen = seenChanges;
  bool grown = false;
  switch (journal.Look(seen, &grown)) {
    case ChangeJournal::Status::kCurrent:
      break;
    case ChangeJournal::Status::kReplayable: {
      bool followed = false;
      if (grown && !data.Follow(*this, &followed)) return false;
      // An entry that does not tell where free blocks changed (an earlier
      // build's) leaves the heap's index to be built again.
      if (!journal.EveryEntryHas(seen, ChangeKind::kFreeBlocks)) {
        heapIndex.Untold();
      }
      journal.Replay(seen,
                     [this](const Change& change) { ApplyChange(change); });
      index.groups.Cover();
      index.cookies.Cover();
      // Before anything asks the heap, the words of no block at the end of
      // a grown file included.
      heapIndex.CatchUp(data.Image().Heap());
      if (followed) data.ReclaimUnusedTail(*this);
      break;
    }
    case ChangeJournal::Status::kLost:
      // Whatever happened, the length is asked and every table read again.
      heapIndex.Forget();
      if (!Refresh()) return false;
      RebuildIndex();
      break;
  }
  seenChanges = journal.Counter();
  indexExact = true;
  return true;
}

void ListFollower::ApplyChange(const Change& change) {
  switch (change.kind) {
    case ChangeKind::kGroupSlot:
      index.groups.Sync(change.first);
      break;
    case ChangeKind::kCookieSlot:
      index.cookies.Sync(change.first);
      break;
    case ChangeKind::kPairAdded:
      index.PairAdded(change.first, change.second, kNotFound);
      break;
    case ChangeKind::kPairRemoved:
      index.PairRemoved(change.first, change.second);
      break;
    case ChangeKind::kFreeBlocks:
      heapIndex.Told(change.first, change.second);
      break;
    case ChangeKind::kGrown:
    case ChangeKind::kEverything:
      break;  // handled before the replay
  }
}

void ListFollower::RebuildIndex() {
  VORNELIX_PHASE(phases::kIndexUpkeep);
  if (!indexed) return;
  index.Rebuild(data.Image().Pairs());
  indexExact = true;
  if (journal.IsAvailable()) seenChanges = journal.Counter();
}

void ListFollower::EndOperation() {
  VORNELIX_PHASE(phases::kJournalNote);
  heapIndex.NoteChanges(journal);
  journal.Finish();
  if (journal.IsAvailable()) {
    seenChanges = journal.Counter();
  } else {
    // Without a journal nothing tells of other processes' changes until the
    // next operation has checked.
    indexExact = false;
    heapIndex.Forget();
  }
}

void ListFollower::BeginChange() {
  VORNELIX_PHASE(phases::kJournalNote);
  if (!journal.IsAvailable() || journal.IsOpen()) return;
  seenChanges = journal.Begin();
}

void ListFollower::BeforeUntoldWrite() {
  BeginChange();
  journal.Note(ChangeKind::kEverything, 0);
}

}  // namespace vornelix
