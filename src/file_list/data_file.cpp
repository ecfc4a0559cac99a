#include "file_list/data_file.h"

#include <new>

#include "base/crash_point.h"
#include "base/work_count.h"
#include "lists/list_limits.h"
#include "store/file_layout.h"

namespace vornelix {

constexpr const char DataFile::kFileName[];
constexpr const char DataFile::kLockFileName[];

std::string DataFile::ComposePath(const char* dir) {
  std::string composed(dir);
  if (!composed.empty() && !platform::EndsWithPathSeparator(dir)) {
    composed += platform::PathSeparator();
  }
  composed += kFileName;
  if (composed.size() + 1 > platform::MaxPathBytes()) return std::string();
  return composed;
}

bool DataFile::Open(const char* dir, platform::FileAccess openAccess,
                    platform::FileCreation creation,
                    platform::DataFileLock* lock) {
  Detach();
  path = ComposePath(dir);
  if (path.empty()) {
    path = dir;
    return FailWith(win32::kErrorFilenameExcedRange);
  }
  access = openAccess;
  file = platform::ScopedFile(platform::OpenLockedDataFile(
      path.c_str(), platform::DataFileLockNames{kLockName, kLockFileName},
      access, creation, lock));
  return file.IsValid();
}

bool DataFile::FailWith(std::uint32_t code) {
  platform::SetThreadLastError(code);
  return false;
}

bool DataFile::QueryLength(std::uint64_t* length) const {
  return platform::QueryFileLength(file.Get(), length);
}

bool DataFile::SetLength(std::uint64_t length) {
  workcount::FileLengthSet();
  return platform::SetFileLength(file.Get(), length);
}

// --- The list's file ----------------------------------------------------

bool DataFile::Attach(FileWrites& writes) {
  std::uint64_t length = 0;
  if (!QueryLength(&length)) return false;
  if (length > kMaxFileBytes) return FailWith(win32::kErrorFileInvalid);
  if (length > 0 && !Map()) return false;
  const FileContent content = Content();
  if (content == FileContent::kForeign) {
    return FailWith(win32::kErrorFileInvalid);
  }
  if (content == FileContent::kDataFile && length < kFileChunkBytes) {
    return FailWith(win32::kErrorFileInvalid);
  }
  if (content != FileContent::kDataFile || !IsWholeChunks(length)) {
    writes.BeforeUntoldWrite();
  }
  if (!IsWholeChunks(length)) {
    // Killed here: the length is still what it was, judged the same way
    // at the next attach.
    VORNELIX_CRASH_POINT();
    if (!SetLength(WholeChunks(length))) return false;
    VORNELIX_CRASH_POINT();
    if (!(view.IsMapped() ? FollowLength(0) : Map())) return false;
  }
  fileBytes = MappedBytes();
  image.Bind(Words(), static_cast<std::uint32_t>(fileBytes / 4));
  if (content != FileContent::kDataFile) image.Format();
  BindChecked(static_cast<std::uint32_t>(fileBytes));
  ReclaimUnusedTail(writes);
  return true;
}

void DataFile::BindChecked(std::uint32_t heapBytes) {
  image.Bind(Words(), heapBytes / 4);
  attached = true;
  // Checking the roots and counts lets a damaged file fail at once.
  image.CheckTables();
}

bool DataFile::Follow(FileWrites& writes, bool* followed) {
  *followed = false;
  std::uint64_t length = 0;
  if (!QueryLength(&length)) return false;
  if (length == fileBytes) return true;
  // Only another program can have made the file shorter than a data file
  // ever is, or longer than one can be; mapping it would leave nothing to
  // attach to.
  if (length < kFileChunkBytes || length > kMaxFileBytes) {
    return FailWith(win32::kErrorFileInvalid);
  }
  if (!MakeWholeChunksAgain(writes, &length)) return false;
  if (!FollowLength(static_cast<std::uint32_t>(length))) return false;
  if (!HeapStillFormatted()) return false;
  fileBytes = length;
  BindChecked(static_cast<std::uint32_t>(length));
  *followed = true;
  return true;
}

// A process of an older build killed while it lengthened the file leaves
// it off the chunk; it is made whole chunks before anything maps it.
bool DataFile::MakeWholeChunksAgain(FileWrites& writes, std::uint64_t* length) {
  if (IsWholeChunks(*length)) return true;
  writes.BeforeUntoldWrite();
  if (!SetLength(WholeChunks(*length))) return false;
  *length = WholeChunks(*length);
  return true;
}

// A file that lost its magic word while in use is damaged, not foreign: it
// is never formatted over on a guess.
bool DataFile::HeapStillFormatted() {
  return image.Heap().IsFormatted() || FailWith(win32::kErrorFileCorrupt);
}

// Grows by as many chunks as the refused request needs, in one step, so
// that an add that needs many never holds the lock for one growth after
// another. The length is asked once; blocks are taken ahead of the new
// length (ReserveAhead), so that most growths only set the length, and the
// view follows to the length just set, its new pages faulted in at once.
bool DataFile::Extend(std::uint32_t chunks, FileWrites& writes) {
  std::uint64_t length = 0;
  if (!QueryLength(&length)) return false;
  std::uint64_t grown = length + std::uint64_t{chunks} * kFileChunkBytes;
  if (grown > kMaxFileBytes) return FailWith(win32::kErrorFileTooLarge);
  writes.BeforeGrowth();
  // Shorter than it was: someone else cut it, and took what was ahead.
  if (length < fileBytes) reservedBytes = 0;
  workcount::FileLengthSet();
  if (!platform::GrowFileLength(file.Get(), length, grown, ReserveAhead(grown),
                                &reservedBytes)) {
    return false;
  }
  // Killed here: the new chunk belongs to no block and to no free block;
  // the next list to attach hands it to the heap.
  VORNELIX_CRASH_POINT();
  if (!MakeWholeChunksAgain(writes, &grown)) return false;
  // Every block of the new part was taken with the length.
  const bool backedBefore = backedBytes >= length;
  if (!view.ExtendTo(file.Get(), grown)) return false;
  if (backedBefore) {
    backedBytes = view.Length();
  } else if (!BackWithBlocks()) {
    return false;
  }
  // The heap spans the old extent until it takes in the new one.
  image.Bind(Words(), static_cast<std::uint32_t>(fileBytes / 4));
  if (!HeapStillFormatted()) return false;
  image.Heap().GrowByChunks(static_cast<std::uint32_t>(grown / 4));
  fileBytes = grown;
  BindChecked(static_cast<std::uint32_t>(grown));
  writes.AfterGrowth(static_cast<std::uint32_t>(fileBytes));
  return true;
}

// How far blocks are taken ahead of a file grown to `length`: an eighth of
// it, at least 16 chunks, in whole chunks and never past the longest data
// file; the blocks beyond the length read as nothing and are the file's
// own, so that no later growth within them can meet a full disk.
std::uint64_t DataFile::ReserveAhead(std::uint64_t length) {
  constexpr std::uint64_t kLeastAhead = 16 * std::uint64_t{kFileChunkBytes};
  const std::uint64_t ahead =
      length / 8 > kLeastAhead ? length / 8 : kLeastAhead;
  const std::uint64_t to = WholeChunks(length + ahead);
  return to < kMaxFileBytes ? to : kMaxFileBytes;
}

// A process killed between lengthening the file and handing the new words
// to the heap leaves them to nobody; the first list to attach afterwards
// gives them to the heap, so that kills leave no lasting leak.
void DataFile::ReclaimUnusedTail(FileWrites& writes) {
  try {
    if (image.UnusedTailWords() == 0) return;
  } catch (const DamageException&) {
    // A free list that cannot be walked is the business of the first
    // operation that needs it; until then the list reads what it can.
    return;
  }
  writes.BeforeUntoldWrite();
  image.ReclaimTail();
}

void DataFile::Detach() {
  attached = false;
  Unmap();
}

// --- A look at the file as it is ------------------------------------------

bool DataFile::TakeAsItIs(bool copyIt, Look* look) {
  if (!QueryLength(&fileBytes)) return false;
  *look = Look::kMapped;
  if (fileBytes == 0) {
    *look = Look::kEmpty;
    return true;
  }
  if (fileBytes > kMaxFileBytes) {
    *look = Look::kTooLong;
    return true;
  }
  return copyIt ? CopyWhole() : Map();
}

bool DataFile::MapAsItIs(const platform::DataFileLock& lock, Look* look) {
  if (lock.take.IsHeld()) return TakeAsItIs(false, look);
  struct Read {
    DataFile* data;
    Look* look;
  } read{this, look};
  const auto copyOnce = [](void* context) {
    Read* read = static_cast<Read*>(context);
    return read->data->TakeAsItIs(true, read->look);
  };
  return platform::ReadUnchanged(lock.readCheck.Get(), copyOnce, &read);
}

bool DataFile::MakeWholeChunks() {
  const std::uint64_t whole = WholeChunks(fileBytes);
  if (!SetLength(whole)) return false;
  if (!FollowLength(static_cast<std::uint32_t>(whole))) return false;
  fileBytes = whole;
  return true;
}

bool DataFile::IsDataFile() const {
  return (view.IsMapped() || copied) && Content() == FileContent::kDataFile;
}

// --- The view -----------------------------------------------------------

std::uint32_t* DataFile::Words() const {
  return copied ? const_cast<std::uint32_t*>(copy.data())
                : static_cast<std::uint32_t*>(view.Base());
}

std::uint32_t DataFile::MappedBytes() const {
  return copied ? static_cast<std::uint32_t>(copy.size() * 4)
                : static_cast<std::uint32_t>(view.Length());
}

FileContent DataFile::Content() const {
  return JudgeContent(reinterpret_cast<const unsigned char*>(Words()),
                      MappedBytes());
}

bool DataFile::Map() {
  // The access the file was opened with: a read-only handle gives a
  // read-only view.
  backedBytes = 0;
  if (!view.Map(file.Get(), access)) return false;
  // Another program's file is refused untouched, its holes too.
  if (Content() != FileContent::kForeign && !BackWithBlocks()) {
    Unmap();
    return false;
  }
  image.Bind(Words(), MappedBytes() / 4);
  return true;
}

bool DataFile::FollowLength(std::uint32_t heapBytes) {
  if (!view.Extend(file.Get()) || !BackWithBlocks()) return false;
  image.Bind(Words(), heapBytes / 4);
  return true;
}

bool DataFile::BackWithBlocks() {
  if (access != platform::FileAccess::kReadWrite) return true;
  if (backedBytes >= view.Length()) return true;
  if (!platform::EnsureBlocksAllocated(file.Get(), backedBytes,
                                       view.Length())) {
    return false;
  }
  backedBytes = view.Length();
  return true;
}

bool DataFile::CopyWhole() {
  Unmap();
  if (!view.Map(file.Get(), platform::FileAccess::kReadOnly)) return false;
  const std::uint32_t* base = static_cast<const std::uint32_t*>(view.Base());
  try {
    copy.assign(base, base + view.Length() / 4);
  } catch (const std::bad_alloc&) {
    view.Unmap();
    return FailWith(win32::kErrorNotEnoughMemory);
  }
  view.Unmap();
  copied = true;
  image.Bind(Words(), MappedBytes() / 4);
  return true;
}

void DataFile::Unmap() {
  view.Unmap();
  backedBytes = 0;
  reservedBytes = 0;
  copied = false;
  copy.clear();
  copy.shrink_to_fit();
  image.Bind(nullptr, 0);
}

}  // namespace vornelix
