// FileTCList: making sure that the lock it holds is still the object that
// the lock's name refers to (see platform::ConfirmMutexCurrent). A list that
// went on under a removed object would no longer exclude the processes that
// started since, and its journal would no longer hear of their changes.
//
// Every operation that writes confirms before it checks what it will write
// over, and a Remove at its start; an answer from the index confirms when
// the last such check of an answer is a few milliseconds old. When the lock
// moved, the list reads the file afresh and the operation runs again from
// its start. Everything here runs under the named lock.
#include "file_list/file_tc_list.h"

namespace vornelix {

namespace {
// How old a check may be for an answer from the index to go without one.
constexpr std::uint32_t kLockCheckMilliseconds = 4;
}  // namespace

// At construction, before the file is looked at: nothing is known yet that
// a move could make stale.
void FileTCList::ConfirmLockAtOpen() {
  if (!coordination.IsValid()) Fail();
  if (platform::ConfirmMutexCurrent(coordination.Get()) ==
      platform::MutexStanding::kFailed) {
    Fail();
  }
  lockConfirmed = true;
}

bool FileTCList::FollowLockIfMoved() {
  if (lockConfirmed) return false;
  switch (platform::ConfirmMutexCurrent(coordination.Get())) {
    case platform::MutexStanding::kCurrent:
      lockConfirmed = true;
      return false;
    case platform::MutexStanding::kMoved:
      FollowMovedLock();
      return true;
    case platform::MutexStanding::kFailed:
      break;
  }
  Fail();
}

void FileTCList::ConfirmLock() {
  if (FollowLockIfMoved()) throw LockMoved();
}

void FileTCList::ConfirmLockIfDue() {
  if (lockConfirmed) return;
  const std::uint32_t now = platform::CoarseMilliseconds();
  if (now - lockCheckedAt < kLockCheckMilliseconds) return;
  ConfirmLock();
  lockCheckedAt = now;
}

// The journal of the new object knows nothing of what this list saw, and
// what the old one told may have missed the changes of processes that
// started since it was removed: the list attaches to the new area and
// reads the whole file again.
void FileTCList::FollowMovedLock() {
  lockConfirmed = true;
  heapVouched = false;
  journal = ChangeJournal();
  OpenJournal();
  Refresh(false);
  RebuildIndex();
}

}  // namespace vornelix
