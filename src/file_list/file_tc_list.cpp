#include "file_list/file_tc_list.h"

#include <atomic>
#include <cstring>
#include <new>

#include "store/crash_point.h"
#include "store/phase_timing.h"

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

}  // namespace

FileTCList::Variant FileTCList::VariantOfNewLists() {
  const unsigned bits = variantOfNewLists.load(std::memory_order_relaxed);
  Variant variant;
  variant.plainScans = (bits & 1u) != 0;
  variant.chunkByChunk = (bits & 2u) != 0;
  return variant;
}

void FileTCList::SetVariantOfNewLists(Variant variant) {
  variantOfNewLists.store((variant.plainScans ? 1u : 0u) | (variant.chunkByChunk ? 2u : 0u));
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

FileTCList::FileTCList(const char* dir) {
  LockTake take(*this);
  Guarded([&] {
    const std::string path = DataFile::ComposePath(dir);
    if (path.empty()) FailWith(win32::kErrorFilenameExcedRange);
    coordination = platform::ScopedMutex(platform::OpenNamedMutex(kLockName));
    ConfirmLockAtOpen();
    bool created = false;
    if (!data.Open(path, platform::FileAccess::kReadWrite,
                   platform::FileCreation::kOpenOrCreate, &created)) {
      Fail();
    }
    OpenJournal();
    AttachAtStart(created);
    RebuildIndex();
    EndOperation();
  });
}

void FileTCList::OpenJournal() {
  platform::FileIdentity identity;
  if (!coordination.IsValid() || !data.QueryIdentity(&identity)) return;
  journal.Attach(coordination.Get(), identity);
}

FileTCList::~FileTCList() { Detach(); }

// The first look at the file, under the lock, before anything is written:
// a data file is attached as it is; a file that a list left before
// formatting it (new, empty, zeros, or formatting cut short) is made whole
// chunks and formatted; anything else, and a file that no data file can be
// (4 GiB or more), is refused untouched.
void FileTCList::AttachAtStart(bool created) {
  std::uint64_t length = 0;
  if (!data.QueryLength(&length)) Fail();
  if (length > kMaxFileBytes) FailWith(win32::kErrorFileInvalid);
  if (length > 0 && !data.Map()) Fail();
  const FileContent content = created ? FileContent::kUnformatted : data.Content();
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
  heap = &data.heap();
  groups = &data.groups();
  cookies = &data.cookies();
  pairs = &data.pairs();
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
  heapVouched = false;
  pairs = nullptr;
  cookies = nullptr;
  groups = nullptr;
  heap = nullptr;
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
  if (heap == nullptr) FailWith(win32::kErrorInvalidHandle);
}

void FileTCList::Refresh(bool grown) {
  std::uint64_t length = 0;
  if (!data.QueryLength(&length)) Fail();
  if (length == cachedSize) return;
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
  if (!data.FollowLength(grown ? cachedSize : static_cast<std::uint32_t>(length))) Fail();
  // A file that lost its magic word while in use is damaged, not foreign:
  // it is never formatted over on a guess.
  if (!data.heap().IsFormatted()) FailWith(win32::kErrorFileCorrupt);
  if (grown) data.heap().GrowByChunks(static_cast<std::uint32_t>(length / 4));
  cachedSize = static_cast<std::uint32_t>(length);
  Attached();
  if (!grown) ReclaimUnusedTail();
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

bool FileTCList::AddToTables(const char* group, const char* cookie) {
  std::uint32_t a = groups->Find(group);
  std::uint32_t b = cookies->Find(cookie);
  if (a != kNotFound && b != kNotFound && pairs->Contains(a, b)) return false;
  // This add writes: every structure it may touch is checked first, so that
  // a damaged file is reported before anything of it has changed.
  pairs->Count();
  heap->CheckFreeList();
  BeginChange();
  journal.Note(ChangeKind::kEverything, 0);
  a = groups->FindOrAdd(group);
  b = cookies->FindOrAdd(cookie);
  return pairs->Add(a, b);
}

// Runs an operation's `body` from its start until it ends under the lock
// object that the lock's name refers to now: when the object was replaced
// (file_tc_list_lock_check.cpp), the list has caught up with the file and
// `body` runs again under the object it holds now.
template <typename Body>
auto FileTCList::UnderCurrentLock(Body&& body) -> decltype(body()) {
  for (;;) {
    try {
      return body();
    } catch (const LockMoved&) {
    } catch (const DamageException&) {
      if (!FollowLockIfMoved()) throw;
    }
  }
}

bool FileTCList::Add(const char* group, const char* cookie) {
  LockTake take(*this);
  return Guarded([&] {
    RequireAttached();
    lockConfirmed = false;
    return UnderCurrentLock([&] {
      // A run that finds no room grows the file and runs again from the
      // size check, under the same take of the lock, until the entry fits;
      // the repeated run finds the names that the failed one stored. It
      // grows by the chunks that the refused request needs, which is where
      // growing a chunk at a time and running again after each would end:
      // the runs in between would have stopped at the same request without
      // writing.
      for (;;) {
        VORNELIX_PHASE_RUN();
        Prepare();
        try {
          const bool added = scans ? AddToTables(group, cookie) : AddIndexed(group, cookie);
          EndOperation();
          return added;
        } catch (const MemAlloc::Exception&) {
          VORNELIX_PHASE_REPEAT(phases::kGrowth);
          ExtendFile(variant.chunkByChunk ? 1 : heap->ChunksToFitRefused());
        }
      }
    });
  });
}

void FileTCList::RemoveFromTables(const char* group, const char* cookie) {
  // Removing shrinks blocks, which walks the free list: it is checked before
  // the first write, like the tables that every form reads first.
  groups->SlotCount();
  cookies->SlotCount();
  pairs->Count();
  heap->CheckFreeList();
  BeginChange();
  journal.Note(ChangeKind::kEverything, 0);
  if (group == nullptr) {
    pairs->Clear();
    cookies->Clear();
    groups->Clear();
    return;
  }
  std::uint32_t a = groups->Find(group);
  if (cookie == nullptr) {
    pairs->RemoveAllWithGroup(a);
    groups->ClearSlot(a);
    return;
  }
  std::uint32_t b = cookies->Find(cookie);
  // Every copy of the pair, as a kill may leave one twice, in one pass.
  pairs->RemoveEveryCopy(a, b);
  if (!pairs->ContainsCookie(b)) cookies->ClearSlot(b);
  if (!pairs->ContainsGroup(a)) groups->ClearSlot(a);
}

void FileTCList::Remove(const char* group, const char* cookie) {
  LockTake take(*this);
  Guarded([&] {
    RequireAttached();
    lockConfirmed = false;
    UnderCurrentLock([&] {
      ConfirmLock();
      Prepare();
      if (scans) {
        RemoveFromTables(group, cookie);
      } else {
        RemoveIndexed(group, cookie);
      }
      EndOperation();
    });
  });
}

}  // namespace vornelix
