// FileTCList: the list kept in the data file of a directory. Construction
// and attaching, growth, the two operations, keeping up with other processes
// through the journal, and the two ways of looking names and pairs up:
// through the process-local indexes, and by plain scans of the mapped tables
// (for tests that compare both). Everything here runs under the lock of the
// data file, inside construction, Add or Remove.
#include "file_list/file_tc_list.h"

#include <atomic>
#include <new>

#include "base/crash_point.h"
#include "base/phase_timing.h"

namespace vornelix {

namespace {

// Bit 0: plain scans; bit 1: chunk by chunk.
std::atomic<unsigned> variantOfNewLists{0};

// A length the file may keep: whole chunks, at least one.
bool IsWholeChunks(std::uint64_t length) {
  return length != 0 && length % kFileChunkBytes == 0;
}

// The length a file of `length` bytes is made: whole chunks, at least one.
std::uint64_t WholeChunks(std::uint64_t length) {
  const std::uint64_t chunks = (length + kFileChunkBytes - 1) / kFileChunkBytes;
  return (chunks == 0 ? 1 : chunks) * kFileChunkBytes;
}

// Marks a change that an operation began as ended on every way out of the
// operation, an exception included; a change that the operation finished is
// left as it is.
class ChangeEnding {
 public:
  explicit ChangeEnding(ChangeJournal& journal) : journal(journal) {}
  ~ChangeEnding() { journal.EndUnfinished(); }
  ChangeEnding(const ChangeEnding&) = delete;
  ChangeEnding& operator=(const ChangeEnding&) = delete;

 private:
  ChangeJournal& journal;
};

// Hears of the pairs that a removal of many takes away.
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

FileTCList::Variant FileTCList::VariantOfNewLists() {
  const unsigned bits = variantOfNewLists.load(std::memory_order_relaxed);
  Variant variant;
  variant.plainScans = (bits & 1u) != 0;
  variant.chunkByChunk = (bits & 2u) != 0;
  return variant;
}
void FileTCList::SetVariantOfNewLists(Variant variant) {
  variantOfNewLists.store((variant.plainScans ? 1u : 0u) |
                          (variant.chunkByChunk ? 2u : 0u));
}
// What the store raises becomes this list's own error, which detaches it:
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
// --- Construction and attaching ------------------------------------------

// The file and its lock come together: on Windows the lock is taken before
// the file is opened (and created), on POSIX the file is opened first. Either
// way the file is judged only under the lock, never on the strength of
// having been created by this call: another process may have formatted and
// filled it in between.
FileTCList::FileTCList(const char* dir) : TCList(LockComesLater{}) {
  platform::DataFileLock lock;
  ChangeEnding ending(journal);
  Guarded([&] {
    const std::string path = DataFile::ComposePath(dir);
    if (path.empty()) FailWith(win32::kErrorFilenameExcedRange);
    if (!scans) data.UseHeapIndex(&heapIndex);
    if (!data.OpenLocked(path, platform::FileAccess::kReadWrite,
                         platform::FileCreation::kOpenOrCreate, &lock)) {
      Fail();
    }
    // The take stays in `lock` until the constructor ends, on every way out.
    AdoptLock(std::move(lock.mutex));
    journal.Attach(LockHandle());
    AttachAtStart();
    RebuildIndex();
    EndOperation();
  });
}
FileTCList::~FileTCList() { Detach(); }

// The first look at the file, under the lock, before anything is written:
// a data file is attached as it is; a file that a list left before
// formatting it (new, empty, zeros, or formatting cut short) is made whole
// chunks and formatted; anything else, and a file that no data file can be
// (4 GiB or more), is refused untouched.
void FileTCList::AttachAtStart() {
  std::uint64_t length = 0;
  if (!data.QueryLength(&length)) Fail();
  if (length > kMaxFileBytes) FailWith(win32::kErrorFileInvalid);
  if (length > 0 && !data.Map()) Fail();
  const FileContent content = data.Content();
  if (content == FileContent::kForeign) FailWith(win32::kErrorFileInvalid);
  if (content == FileContent::kDataFile && length < kFileChunkBytes) {
    FailWith(win32::kErrorFileInvalid);
  }
  if (content != FileContent::kDataFile || !IsWholeChunks(length)) {
    BeginChange();
    journal.Note(ChangeKind::kEverything, 0);
  }
  if (!IsWholeChunks(length)) {
    // Killed here: the length is still what it was, judged the same way
    // at the next attach.
    VORNELIX_CRASH_POINT();
    if (!data.SetLength(WholeChunks(length))) Fail();
    VORNELIX_CRASH_POINT();
    if (!(data.IsMapped() ? data.FollowLength(0) : data.Map())) Fail();
  }
  cachedSize = data.mappedBytes();
  data.Bind(cachedSize);
  if (content != FileContent::kDataFile) data.Format();
  Attached();
  ReclaimUnusedTail();
}
// The accessors are bound; from here on the list is attached. Checking the
// roots and counts lets a damaged file fail at once.
void FileTCList::Attached() {
  attached = true;
  data.CheckTables();
}
// A process killed between lengthening the file and handing the new words
// to the heap leaves them to nobody; the first list to attach afterwards
// gives them to the heap, so that kills leave no lasting leak.
void FileTCList::ReclaimUnusedTail() {
  try {
    if (data.UnusedTailWords() == 0) return;
  } catch (const DamageException&) {
    // A free list that cannot be walked is the business of the first
    // operation that needs it; until then the list reads what it can.
    return;
  }
  BeginChange();
  journal.Note(ChangeKind::kEverything, 0);
  data.ReclaimTail();
}
void FileTCList::Detach() {
  heapIndex.Forget();
  attached = false;
  data.Unmap();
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
  if (!attached) FailWith(win32::kErrorInvalidHandle);
}
void FileTCList::Refresh(bool grown) {
  if (Remap(grown) && !grown) ReclaimUnusedTail();
}
// Follows the file to its length, when that changed (true). The heap
// takes in the new words when this list grew the file; when another list
// did, they are the heap's already.
bool FileTCList::Remap(bool grown) {
  std::uint64_t length = 0;
  if (!data.QueryLength(&length)) Fail();
  if (length == cachedSize) return false;
  // Only another program can have made the file shorter than a data file
  // ever is, or longer than one can be; mapping it would leave nothing to
  // attach to.
  if (length < kFileChunkBytes || length > kMaxFileBytes) {
    FailWith(win32::kErrorFileInvalid);
  }
  if (!IsWholeChunks(length)) {
    // A process of an older build was killed while it lengthened the file.
    BeginChange();
    journal.Note(ChangeKind::kEverything, 0);
    if (!data.SetLength(WholeChunks(length))) Fail();
    length = WholeChunks(length);
  }
  // The heap spans the old extent until it takes in the new one.
  if (!data.FollowLength(grown ? cachedSize
                               : static_cast<std::uint32_t>(length)))
    Fail();
  // A file that lost its magic word while in use is damaged, not foreign:
  // it is never formatted over on a guess.
  if (!data.heap().IsFormatted()) FailWith(win32::kErrorFileCorrupt);
  if (grown) data.heap().GrowByChunks(static_cast<std::uint32_t>(length / 4));
  cachedSize = static_cast<std::uint32_t>(length);
  Attached();
  return true;
}
// The file grows from its end, wherever that is now, by whole chunks: as
// many as the refused request needs, in one step, so that an add that needs
// many never holds the lock for one growth after another.
void FileTCList::ExtendFile(std::uint32_t chunks) {
  std::uint64_t length = 0;
  if (!data.QueryLength(&length)) Fail();
  const std::uint64_t grown = length + std::uint64_t{chunks} * kFileChunkBytes;
  if (grown > kMaxFileBytes) FailWith(win32::kErrorFileTooLarge);
  BeginChange();
  if (!data.SetLength(grown)) Fail();
  // Killed here: the new chunk belongs to no block and to no free block;
  // the next list to attach hands it to the heap.
  VORNELIX_CRASH_POINT();
  Refresh(true);
  journal.Note(ChangeKind::kGrown, cachedSize);
}
// --- The operations --------------------------------------------------------

bool FileTCList::Add(const char* group, const char* cookie) {
  LockTake take(*this);
  ChangeEnding ending(journal);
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
      try {
        const bool added =
            scans ? AddToTables(group, cookie) : AddIndexed(group, cookie);
        EndOperation();
        return added;
      } catch (const MemAlloc::Exception&) {
        VORNELIX_PHASE_REPEAT(phases::kGrowth);
        ExtendFile(variant.chunkByChunk ? 1 : data.heap().ChunksToFitRefused());
      }
    }
  });
}
void FileTCList::Remove(const char* group, const char* cookie) {
  LockTake take(*this);
  ChangeEnding ending(journal);
  Guarded([&] {
    RequireAttached();
    Prepare();
    if (scans) {
      RemoveFromTables(group, cookie);
    } else {
      RemoveIndexed(group, cookie);
    }
    EndOperation();
  });
}
// --- Keeping up with the file ---------------------------------------------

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
    case ChangeJournal::Status::kReplayable: {
      const bool remapped = grown && Remap(false);
      // An entry that does not tell where free blocks changed (an earlier
      // build's) leaves the heap's index to be built again.
      if (!journal.EveryEntryHas(seenChanges, ChangeKind::kFreeBlocks)) {
        heapIndex.Untold();
      }
      journal.Replay(seenChanges,
                     [this](const Change& change) { ApplyChange(change); });
      index.groups.Cover();
      index.cookies.Cover();
      // Before anything asks the heap, the words of no block at the end of
      // a grown file included.
      heapIndex.CatchUp(data.heap());
      if (remapped) ReclaimUnusedTail();
      break;
    }
    case ChangeJournal::Status::kLost:
      // Whatever happened, the size is asked and every table read again.
      heapIndex.Forget();
      Refresh(false);
      RebuildIndex();
      break;
  }
  seenChanges = journal.Counter();
  indexExact = true;
}
void FileTCList::ApplyChange(const Change& change) {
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
void FileTCList::RebuildIndex() {
  VORNELIX_PHASE(phases::kIndexUpkeep);
  if (scans) return;
  index.Rebuild(data.pairs());
  indexExact = true;
  if (journal.IsAvailable()) seenChanges = journal.Counter();
}
void FileTCList::EndOperation() {
  VORNELIX_PHASE(phases::kJournalNote);
  heapIndex.NoteChanges(journal);
  journal.Finish();
  if (journal.IsAvailable()) seenChanges = journal.Counter();
  // Without a journal nothing tells of other processes' changes until the
  // next operation has checked.
  if (!journal.IsAvailable()) {
    indexExact = false;
    heapIndex.Forget();
  }
}
void FileTCList::BeginChange() {
  VORNELIX_PHASE(phases::kJournalNote);
  if (!journal.IsAvailable() || journal.IsOpen()) return;
  seenChanges = journal.Begin();
}
// The walk of the whole free list that makes damage show before the first
// write of an operation costs time linear in the file; it builds the heap's
// index too, and is not repeated while the index agrees with the file: kept
// in step with this list's own changes, and with those of other processes
// of this library that the journal tells (the change counter found where
// this list left it, or complete entries that tell where free blocks
// changed, which the index reads again). The first write after attaching,
// and the first after anything the index could not follow (a lost or
// incomplete entry, "everything", an entry of an earlier build, an
// abandoned lock), walk it again. (A short list is walked by every search
// anyway and needs no index; it stays vouched for as the journal vouches.)
// Without a journal (Windows, where other programs may share the file
// unknown to any journal) every write walks it, and only the heap's
// searches within that write ask the index.
void FileTCList::CheckHeapBeforeWrite() {
  if (scans) {
    data.heap().CheckFreeList();
    return;
  }
  if (heapIndex.Vouched()) return;
  heapIndex.Rebuild(data.heap());
}
// --- Through the indexes --------------------------------------------------

bool FileTCList::HasPair(std::uint32_t group, std::uint32_t cookie) {
  VORNELIX_PHASE(phases::kPairLookup);
  if (indexExact) return index.pairs.Contains(group, cookie);
  std::uint32_t position = index.pairs.Position(group, cookie);
  const PairTable::PairArray all = data.pairs().Pairs();
  if (position < all.count && all.Group(position) == group &&
      all.Cookie(position) == cookie) {
    return true;
  }
  position = data.pairs().Find(group, cookie);
  if (position == kNotFound) return false;
  index.pairs.Remember(group, cookie, position);
  return true;
}
bool FileTCList::AddIndexed(const char* group, const char* cookie) {
  const std::uint32_t groupHash = index.groups.Prepare(group);
  const std::uint32_t cookieHash = index.cookies.Prepare(cookie);
  std::uint32_t a = index.groups.Find(group, groupHash, indexExact);
  std::uint32_t b = index.cookies.Find(cookie, cookieHash, indexExact);
  if (a != kNotFound && b != kNotFound && HasPair(a, b)) return false;
  VORNELIX_PHASE_EDGES(phases::kWriteCheck);
  data.pairs().Count();
  CheckHeapBeforeWrite();
  BeginChange();
  if (a == kNotFound) a = index.groups.Store(group, indexExact, journal);
  if (b == kNotFound) b = index.cookies.Store(cookie, indexExact, journal);
  const std::uint32_t position = data.pairs().AppendNew(a, b);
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
  data.groups().SlotCount();
  data.cookies().SlotCount();
  data.pairs().Count();
  CheckHeapBeforeWrite();
  if (group == nullptr) {
    VORNELIX_PHASE(phases::kSlotWrite);
    BeginChange();
    journal.Note(ChangeKind::kEverything, 0);
    data.pairs().Clear();
    data.cookies().Clear();
    data.groups().Clear();
    RebuildIndex();
    return;
  }
  const std::uint32_t a = index.groups.Find(group, indexExact);
  if (cookie == nullptr) {
    RemoveGroupIndexed(a);
    return;
  }
  const std::uint32_t b = index.cookies.Find(cookie, indexExact);
  RemovePairIndexed(a, b);
  if (!index.cookies.IsReferenced(b)) ClearName(index.cookies, b);
  if (!index.groups.IsReferenced(a)) ClearName(index.groups, a);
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
    data.pairs().RemoveUnique(index.pairs.Position(group, cookie), group,
                              cookie);
    index.PairRemoved(group, cookie);
    journal.Note(ChangeKind::kPairRemoved, group, cookie);
    return;
  }
  RemovedPairs removed(index, journal);
  data.pairs().RemoveEveryCopy(group, cookie, &removed, copies);
}
// Runs only with an index that agrees with the table, so its count of the
// group's pairs is exact.
void FileTCList::RemoveGroupIndexed(std::uint32_t group) {
  const std::uint32_t listed = index.groups.References(group);
  if (listed > 0) {
    BeginChange();
    RemovedPairs removed(index, journal);
    data.pairs().RemoveAllWithGroup(group, &removed, listed);
  }
  ClearName(index.groups, group);
}
// Empties the slot of a name that no pair refers to any longer (nothing for
// a name that was not found).
void FileTCList::ClearName(IndexedNames& names, std::uint32_t slot) {
  if (slot == kNotFound) return;
  BeginChange();
  names.Clear(slot, journal);
}

// --- By plain scans -------------------------------------------------------

bool FileTCList::AddToTables(const char* group, const char* cookie) {
  std::uint32_t a = data.groups().Find(group);
  std::uint32_t b = data.cookies().Find(cookie);
  if (a != kNotFound && b != kNotFound && data.pairs().Contains(a, b))
    return false;
  // This add writes: every structure it may touch is checked first, so that
  // a damaged file is reported before anything of it has changed.
  data.pairs().Count();
  CheckHeapBeforeWrite();
  BeginChange();
  journal.Note(ChangeKind::kEverything, 0);
  a = data.groups().FindOrAdd(group);
  b = data.cookies().FindOrAdd(cookie);
  return data.pairs().Add(a, b);
}
void FileTCList::RemoveFromTables(const char* group, const char* cookie) {
  // Removing shrinks blocks, which walks the free list: it is checked before
  // the first write, like the tables that every form reads first.
  data.groups().SlotCount();
  data.cookies().SlotCount();
  data.pairs().Count();
  CheckHeapBeforeWrite();
  BeginChange();
  journal.Note(ChangeKind::kEverything, 0);
  if (group == nullptr) {
    data.pairs().Clear();
    data.cookies().Clear();
    data.groups().Clear();
    return;
  }
  std::uint32_t a = data.groups().Find(group);
  if (cookie == nullptr) {
    data.pairs().RemoveAllWithGroup(a);
    data.groups().ClearSlot(a);
    return;
  }
  std::uint32_t b = data.cookies().Find(cookie);
  // Every copy of the pair, as a kill may leave one twice, in one pass.
  data.pairs().RemoveEveryCopy(a, b);
  if (!data.pairs().ContainsCookie(b)) data.cookies().ClearSlot(b);
  if (!data.pairs().ContainsGroup(a)) data.groups().ClearSlot(a);
}
}  // namespace vornelix
