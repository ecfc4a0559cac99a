// FileTCList: construction, the two operations and the growth of the file
// for an add. Everything here runs under the lock of the data file, inside
// construction, Add or Remove, but for the read of an add that answers
// without it (IsListedWithoutLock).
#include "file_list/file_tc_list.h"

#include <new>

#include "base/phase_timing.h"
#include "base/work_count.h"

namespace vornelix {

// What the format raises becomes this list's own error, which detaches it:
// a structure of the file that does not fit the heap (ERROR_FILE_CORRUPT),
// or memory that ran out (ERROR_NOT_ENOUGH_MEMORY).
template <typename Body>
auto FileTCList::Guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const DamageException&) {
    FailWith(win32::kErrorFileCorrupt);
  } catch (const std::bad_alloc&) {
    FailWith(win32::kErrorNotEnoughMemory);
  }
}

// The file and its lock come together: on Windows the lock is taken before
// the file is opened (and created), on POSIX the file is opened first. Either
// way the file is judged only under the lock, never on the strength of
// having been created by this call: another process may have formatted and
// filled it in between.
FileTCList::FileTCList(const char* dir) : TCList(LockComesLater{}) {
  platform::DataFileLock lock;
  ChangeEnding ending(follower);
  Guarded([&] {
    if (!variant.plainScans) data.UseHeapIndex(&heapIndex);
    if (!data.Open(dir, platform::FileAccess::kReadWrite,
                   platform::FileCreation::kOpenOrCreate, &lock)) {
      Fail();
    }
    // The take stays in `lock` until the constructor ends, on every way out.
    AdoptLock(std::move(lock.mutex));
    follower.AttachJournal(lock.take);
    if (!follower.AttachFile(lock.take)) Fail();
    readsWithoutLock = !variant.plainScans && follower.Journal().IsAvailable();
  });
}
FileTCList::~FileTCList() { Detach(); }

void FileTCList::Detach() {
  heapIndex.Forget();
  data.Detach();
}
// A failed take of the lock lands here too, without the lock: readers that
// take none are kept out all the same.
void FileTCList::OnError(Exception&) {
  ClosedGate closed(readsWithoutLock);
  Detach();
}

void FileTCList::Fail() { throw Exception(this); }

void FileTCList::FailWith(std::uint32_t code) {
  platform::SetThreadLastError(code);
  throw Exception(this);
}
void FileTCList::RequireAttached() {
  // A thread that waited for the lock while another one's failure detached
  // this list finds it without a view.
  if (!data.IsAttached()) FailWith(win32::kErrorInvalidHandle);
}
void FileTCList::Prepare() {
  if (!follower.Prepare()) Fail();
}

// Reads only what the gate guards, and the mapped bytes within this
// process's view, which stays mapped while the gate is open; whatever
// another process wrote meanwhile, torn bytes included, leaves the journal's
// counter moved, and the answer is dropped. Only "listed" is ever answered
// here: the locked way answers everything else, as it does after a damage
// seen here.
bool FileTCList::IsListedWithoutLock(const char* group, const char* cookie,
                                     EntryHashes hashes) {
  bool listed = false;
  std::uint64_t at = 0;
  LaterChanges later;
  if (data.IsAttached() && follower.BeginQuietRead(&at, &later)) {
    try {
      listed = indexed.IsListed(group, cookie, hashes, later);
    } catch (const DamageException&) {
      listed = false;
    }
    listed = listed && follower.StillQuiet(at);
  }
  if (listed) workcount::AnsweredWithoutLock();
  return listed;
}

// Hashed before any lock is taken, so that the lock is held for the
// look-ups alone.
EntryHashes FileTCList::Hash(const char* group, const char* cookie) const {
  return variant.plainScans ? EntryHashes{0, 0} : indexed.Hash(group, cookie);
}

bool FileTCList::Add(const char* group, const char* cookie) {
  CallGate::Pass pass(readsWithoutLock);
  return AddInCall(group, cookie, pass);
}

bool FileTCList::AddInCall(const char* group, const char* cookie,
                           CallGate::Pass& pass) {
  const EntryHashes hashes = Hash(group, cookie);
  if (pass.Reading() && readsWithoutLock &&
      IsListedWithoutLock(group, cookie, hashes)) {
    return false;
  }
  pass.StopReading();
  return AddWithLock(group, cookie, hashes);
}

bool FileTCList::AddWithLock(const char* group, const char* cookie,
                             EntryHashes hashes) {
  LockTake take(*this);
  ClosedGate closed(readsWithoutLock);
  ChangeEnding ending(follower);
  return Guarded([&] {
    RequireAttached();
    // A run that finds no room grows the file and runs again from the size
    // check, under the same take of the lock, until the entry fits; the
    // repeated run finds the names that the failed one stored. It grows by
    // the chunks that the refused request needs, which is where growing a
    // chunk at a time and running again after each would end: the runs in
    // between would have stopped at the same request without writing.
    for (;;) {
      VORNELIX_PHASE_RUN();
      Prepare();
      // The indexed add says when it needs room; the plain scans of the
      // test variant raise.
      try {
        const bool added = variant.plainScans
                               ? scanned.Add(group, cookie)
                               : indexed.Add(group, cookie, hashes);
        if (variant.plainScans || !indexed.NeedsRoom()) {
          follower.EndOperation();
          return added;
        }
      } catch (const MemAlloc::Exception&) {
      }
      VORNELIX_PHASE_REPEAT(phases::kGrowth);
      const std::uint32_t chunks =
          variant.chunkByChunk ? 1 : data.Image().Heap().ChunksToFitRefused();
      if (!data.Extend(chunks, follower)) Fail();
    }
  });
}
void FileTCList::Remove(const char* group, const char* cookie) {
  LockTake take(*this);
  ClosedGate closed(readsWithoutLock);
  ChangeEnding ending(follower);
  Guarded([&] {
    RequireAttached();
    Prepare();
    if (variant.plainScans) {
      scanned.Remove(group, cookie);
    } else {
      indexed.Remove(group, cookie);
    }
    follower.EndOperation();
  });
}

}  // namespace vornelix
