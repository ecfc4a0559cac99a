// FileTCList: construction, the two operations and the growth of the file
// for an add. Everything here runs under the lock of the data file, inside
// construction, Add or Remove.
#include "file_list/file_tc_list.h"

#include <new>

#include "base/phase_timing.h"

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
  });
}
FileTCList::~FileTCList() { Detach(); }

void FileTCList::Detach() {
  heapIndex.Forget();
  data.Detach();
}
void FileTCList::OnError(Exception&) { Detach(); }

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

bool FileTCList::Add(const char* group, const char* cookie) {
  LockTake take(*this);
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
        const bool added = variant.plainScans ? scanned.Add(group, cookie)
                                              : indexed.Add(group, cookie);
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
