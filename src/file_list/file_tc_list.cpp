#include "file_list/file_tc_list.h"

#include <atomic>
#include <cstring>
#include <new>

#include "store/crash_point.h"

namespace vornelix {

namespace {

constexpr std::uint32_t kInvalidFileSize = 0xFFFFFFFFu;

// Accessors are allocated without throwing, so that a failed allocation
// becomes the list's own error with ERROR_NOT_ENOUGH_MEMORY.
template <typename T, typename... Args>
std::unique_ptr<T> MakeAccessor(Args&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

std::atomic<bool> plainScans{false};

}  // namespace

constexpr const char FileTCList::kFileName[];

void FileTCList::SetPlainScans(bool plain) { plainScans.store(plain); }
bool FileTCList::PlainScans() { return plainScans.load(std::memory_order_relaxed); }

std::string FileTCList::ComposePath(const char* dir) {
  std::string path(dir);
  if (!path.empty() && !platform::EndsWithPathSeparator(dir)) {
    path += platform::PathSeparator();
  }
  path += kFileName;
  if (path.size() + 1 > platform::MaxPathBytes()) return std::string();
  return path;
}

FileTCList::FileTCList(const char* dir) {
  LockTake take(*this);
  try {
    std::string path = ComposePath(dir);
    if (path.empty()) FailWith(win32::kErrorFilenameExcedRange);
    coordination = platform::ScopedMutex(platform::OpenNamedMutex(kLockName));
    ConfirmLockAtOpen();
    file = platform::ScopedFile(platform::OpenAlwaysFile(path.c_str()));
    if (!file.IsValid()) Fail();
    bool isNew = platform::GetThreadLastError() != win32::kErrorAlreadyExists;
    if (!isNew) {
      std::uint32_t size = platform::QueryFileSize(file.Get());
      if (size == kInvalidFileSize) Fail();
      // An empty file found under the lock was left by a process that ended
      // between creating and sizing it: it holds nothing, so it is made anew.
      // A shorter one is no data file and is left untouched.
      if (size == 0) isNew = true;
      else if (size < kFileChunkBytes) FailWith(win32::kErrorFileInvalid);
    }
    if (isNew) {
      // A process killed here leaves an empty file, made anew above.
      VORNELIX_CRASH_POINT();
      SizeNewFile();
      // Killed here: a file of one chunk of zeros, formatted at the next
      // initialisation since it has no magic word.
      VORNELIX_CRASH_POINT();
    }
    cachedSize = platform::QueryFileSize(file.Get());
    if (cachedSize == kInvalidFileSize) Fail();
    if (cachedSize < kFileChunkBytes) FailWith(win32::kErrorFileInvalid);
    OpenJournal();
    Attach(isNew ? AttachMode::kFormat : AttachMode::kFormatIfForeign);
    RebuildIndex();
    EndOperation();
  } catch (const DamageException&) {
    FailWith(win32::kErrorFileCorrupt);
  } catch (const std::bad_alloc&) {
    FailWith(win32::kErrorNotEnoughMemory);
  }
}

void FileTCList::OpenJournal() {
  platform::FileIdentity identity;
  if (!coordination.IsValid() ||
      !platform::QueryFileIdentity(file.Get(), &identity)) {
    return;
  }
  journal.Attach(coordination.Get(), identity);
}

FileTCList::~FileTCList() { Detach(); }

void FileTCList::SizeNewFile() {
  if (platform::MoveFilePointer(file.Get(), kFileChunkBytes,
                                platform::SeekOrigin::kBegin) ==
      platform::kInvalidFilePointer) {
    Fail();
  }
  if (!platform::SetEndOfFileAtPointer(file.Get())) Fail();
}

void FileTCList::Attach(AttachMode mode) {
  mapping = platform::ScopedMapping(platform::CreateWholeFileMapping(file.Get()));
  if (!mapping.IsValid()) Fail();
  view = platform::ScopedView(platform::MapWholeView(mapping.Get()));
  if (!view.IsValid()) Fail();
  auto* words = static_cast<std::uint32_t*>(view.Get());

  heap = MakeAccessor<MemAlloc>(words, cachedSize / 4);
  if (!heap) FailWith(win32::kErrorNotEnoughMemory);

  bool format = mode == AttachMode::kFormat;
  if (!heap->IsFormatted()) {
    // A file that lost its magic word while in use is damaged, not foreign:
    // it is never formatted over on a guess.
    if (mode == AttachMode::kExisting) FailWith(win32::kErrorFileCorrupt);
    format = true;
  }
  if (format) {
    BeginChange();
    journal.Note(ChangeKind::kEverything, 0);
    std::memset(words, 0, kFileChunkBytes);
    heap->Format(kRootCount);
    // Until the three tables exist the file must not look formatted: a
    // process that ends half-way leaves a file that the next one formats
    // again instead of one whose empty root cells read as damage.
    words[layout::kMagicIndex] = 0;
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
  std::uint32_t* groupRoot = words + MemAlloc::RootCell(layout::kGroupRoot);
  std::uint32_t* cookieRoot = words + MemAlloc::RootCell(layout::kCookieRoot);
  std::uint32_t* pairRoot = words + MemAlloc::RootCell(layout::kPairRoot);
  try {
    groups = MakeAccessor<NameTable>(heap.get(), groupRoot, format,
                                     kInitialGroupSlots);
    if (!groups) FailWith(win32::kErrorNotEnoughMemory);
    cookies = MakeAccessor<NameTable>(heap.get(), cookieRoot, format, 0u);
    if (!cookies) FailWith(win32::kErrorNotEnoughMemory);
    pairs = MakeAccessor<PairTable>(heap.get(), pairRoot, format);
    if (!pairs) FailWith(win32::kErrorNotEnoughMemory);
  } catch (const MemAlloc::Exception&) {
    // A formatted heap of one chunk always holds the three tables.
    FailWith(win32::kErrorFileCorrupt);
  }
  if (format) {
    VORNELIX_CRASH_POINT();
    OrderWrites();
    words[layout::kMagicIndex] = kMagicWord;
  }
  // Every later access checks what it reads; checking the roots and counts
  // here lets a damaged file fail at initialisation already.
  groups->SlotCount();
  cookies->SlotCount();
  pairs->Count();
}

// Points the accessors (which exist) at the view as it is now, the heap
// spanning `sizeBytes`; the view may have moved. Nothing is allocated.
void FileTCList::Bind(std::uint32_t sizeBytes) {
  auto* words = static_cast<std::uint32_t*>(view.Get());
  *heap = MemAlloc(words, sizeBytes / 4);
  // A file that lost its magic word while in use is damaged.
  if (!heap->IsFormatted()) FailWith(win32::kErrorFileCorrupt);
  *groups = NameTable(heap.get(), words + MemAlloc::RootCell(layout::kGroupRoot),
                      false, 0u);
  *cookies = NameTable(heap.get(),
                       words + MemAlloc::RootCell(layout::kCookieRoot), false, 0u);
  *pairs = PairTable(heap.get(), words + MemAlloc::RootCell(layout::kPairRoot),
                     false);
  groups->SlotCount();
  cookies->SlotCount();
  pairs->Count();
}

void FileTCList::Detach() {
  pairs.reset();
  cookies.reset();
  groups.reset();
  heap.reset();
  view.Reset();
  mapping.Reset();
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
  if (!heap) FailWith(win32::kErrorInvalidHandle);
}

void FileTCList::Refresh(bool grown) {
  std::uint32_t size = platform::QueryFileSize(file.Get());
  if (size == kInvalidFileSize) Fail();
  if (size == cachedSize) return;
  // Only another program can have made the file shorter than a data file
  // ever is; mapping it would leave nothing to attach to.
  if (size < kFileChunkBytes) FailWith(win32::kErrorFileInvalid);
  Remap();
  if (grown) {
    // The heap spans the old extent until it takes in the new one.
    Bind(cachedSize);
    heap->Grow(size / 4);
    cachedSize = size;
  } else {
    cachedSize = size;
    Bind(cachedSize);
  }
}

// The view grows to the file's present length, keeping what is mapped.
void FileTCList::Remap() {
  platform::MappingHandle grownMapping = mapping.Release();
  void* grownView = view.Release();
  const bool remapped =
      platform::RemapWholeFile(file.Get(), &grownMapping, &grownView);
  mapping = platform::ScopedMapping(grownMapping);
  view = platform::ScopedView(grownView);
  if (!remapped) Fail();
}

void FileTCList::ExtendFile() {
  BeginChange();
  if (platform::MoveFilePointer(file.Get(), kFileChunkBytes,
                                platform::SeekOrigin::kEnd) ==
      platform::kInvalidFilePointer) {
    Fail();
  }
  if (!platform::SetEndOfFileAtPointer(file.Get())) Fail();
  // Killed here: the new chunk belongs to no block and to no free block; the
  // next process attaches at the new size with those words leaked.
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

bool FileTCList::Add(const char* group, const char* cookie) {
  LockTake take(*this);
  try {
    RequireAttached();
    lockConfirmed = false;
    // A run that finds no room grows the file by one chunk and runs again
    // from the size check, under the same take of the lock, until the entry
    // fits; the repeated run finds the names that the failed one stored.
    for (;;) {
      try {
        Prepare();
        try {
          const bool added = scans ? AddToTables(group, cookie)
                                   : AddIndexed(group, cookie);
          EndOperation();
          return added;
        } catch (const MemAlloc::Exception&) {
          ExtendFile();
        }
      } catch (const LockMoved&) {
      } catch (const DamageException&) {
        if (!FollowLockIfMoved()) throw;
      }
    }
  } catch (const DamageException&) {
    FailWith(win32::kErrorFileCorrupt);
  } catch (const std::bad_alloc&) {
    FailWith(win32::kErrorNotEnoughMemory);
  }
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
  // Every copy of the pair, as a kill may leave one twice.
  while (pairs->Remove(a, b)) {
  }
  if (!pairs->ContainsCookie(b)) cookies->ClearSlot(b);
  if (!pairs->ContainsGroup(a)) groups->ClearSlot(a);
}

void FileTCList::Remove(const char* group, const char* cookie) {
  LockTake take(*this);
  try {
    RequireAttached();
    lockConfirmed = false;
    for (;;) {
      try {
        ConfirmLock();
        Prepare();
        if (scans) {
          RemoveFromTables(group, cookie);
        } else {
          RemoveIndexed(group, cookie);
        }
        EndOperation();
        return;
      } catch (const LockMoved&) {
      } catch (const DamageException&) {
        if (!FollowLockIfMoved()) throw;
      }
    }
  } catch (const DamageException&) {
    FailWith(win32::kErrorFileCorrupt);
  } catch (const std::bad_alloc&) {
    FailWith(win32::kErrorNotEnoughMemory);
  }
}

}  // namespace vornelix
