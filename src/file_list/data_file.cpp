#include "file_list/data_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lists/list_limits.h"
#include "base/crash_point.h"
#include "store/file_layout.h"
#include "base/work_count.h"

namespace vornelix {

namespace {

std::uint32_t* RootCellIn(std::uint32_t* words, std::uint32_t root) {
  return words + MemAlloc::RootCell(root);
}

bool AllZero(const unsigned char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count,
                     [](unsigned char b) { return b == 0; });
}

}  // namespace

constexpr const char DataFile::kFileName[];
constexpr const char DataFile::kLockFileName[];

FileContent JudgeContent(const unsigned char* bytes, std::uint64_t length) {
  if (length == 0) return FileContent::kUnformatted;
  const std::size_t judged = static_cast<std::size_t>(
      std::min<std::uint64_t>(length, kFileChunkBytes));
  if (length >= kFileChunkBytes) {
    std::uint32_t first;
    std::memcpy(&first, bytes, sizeof first);
    if (first == kMagicWord) return FileContent::kDataFile;
    if (first == kFormattingMarker) return FileContent::kUnformatted;
  }
  return AllZero(bytes, judged) ? FileContent::kUnformatted
                                : FileContent::kForeign;
}

std::string DataFile::ComposePath(const char* dir) {
  std::string path(dir);
  if (!path.empty() && !platform::EndsWithPathSeparator(dir)) {
    path += platform::PathSeparator();
  }
  path += kFileName;
  if (path.size() + 1 > platform::MaxPathBytes()) return std::string();
  return path;
}

DataFile::DataFile()
    : heap_(nullptr, 0),
      groups_(&heap_, nullptr, false, 0),
      cookies_(&heap_, nullptr, false, 0),
      pairs_(&heap_, nullptr, false) {}

bool DataFile::OpenLocked(const std::string& path, platform::FileAccess access,
                          platform::FileCreation creation,
                          platform::DataFileLock* lock) {
  Unmap();
  path_ = path;
  access_ = access;
  file_ = platform::ScopedFile(platform::OpenLockedDataFile(
      path.c_str(), platform::DataFileLockNames{kLockName, kLockFileName},
      access, creation, lock));
  return file_.IsValid();
}

bool DataFile::QueryLength(std::uint64_t* length) const {
  return platform::QueryFileLength(file_.Get(), length);
}

bool DataFile::QueryIdentity(platform::FileIdentity* identity) const {
  return platform::QueryFileIdentity(file_.Get(), identity);
}

bool DataFile::SetLength(std::uint64_t length) {
  workcount::FileLengthSet();
  return platform::SetFileLength(file_.Get(), length);
}

bool DataFile::Map() {
  // The access the file was opened with: a read-only handle gives a
  // read-only view.
  backedBytes_ = 0;
  if (!view_.Map(file_.Get(), access_)) return false;
  // Another program's file is refused untouched, its holes too.
  if (Content() != FileContent::kForeign && !BackWithBlocks()) {
    Unmap();
    return false;
  }
  Bind(mappedBytes());
  return true;
}

bool DataFile::FollowLength(std::uint32_t heapBytes) {
  if (!view_.Extend(file_.Get()) || !BackWithBlocks()) return false;
  Bind(heapBytes);
  return true;
}

bool DataFile::BackWithBlocks() {
  if (access_ != platform::FileAccess::kReadWrite) return true;
  if (backedBytes_ >= view_.Length()) return true;
  if (!platform::EnsureBlocksAllocated(file_.Get(), backedBytes_,
                                       view_.Length())) {
    return false;
  }
  backedBytes_ = view_.Length();
  return true;
}

bool DataFile::CopyWhole() {
  Unmap();
  if (!view_.Map(file_.Get(), platform::FileAccess::kReadOnly)) return false;
  const std::uint32_t* base = static_cast<const std::uint32_t*>(view_.Base());
  try {
    copy_.assign(base, base + view_.Length() / 4);
  } catch (const std::bad_alloc&) {
    view_.Unmap();
    platform::SetThreadLastError(win32::kErrorNotEnoughMemory);
    return false;
  }
  view_.Unmap();
  copied_ = true;
  Bind(mappedBytes());
  return true;
}

void DataFile::Unmap() {
  view_.Unmap();
  backedBytes_ = 0;
  copied_ = false;
  copy_.clear();
  copy_.shrink_to_fit();
  Bind(0);
}

FileContent DataFile::Content() const {
  return JudgeContent(reinterpret_cast<const unsigned char*>(words()),
                      mappedBytes());
}

void DataFile::Bind(std::uint32_t heapBytes) {
  std::uint32_t* base = words();
  heap_ = MemAlloc(base, base == nullptr ? 0 : heapBytes / 4, heapIndex_);
  groups_ = NameTable(
      &heap_, base == nullptr ? nullptr : RootCellIn(base, layout::kGroupRoot),
      false, 0u);
  cookies_ = NameTable(
      &heap_, base == nullptr ? nullptr : RootCellIn(base, layout::kCookieRoot),
      false, 0u);
  pairs_ = PairTable(
      &heap_, base == nullptr ? nullptr : RootCellIn(base, layout::kPairRoot),
      false);
}

void DataFile::Format() {
  std::uint32_t* base = words();
  // From the marker on, a process killed here leaves a file that is
  // formatted again; the zeros before it leave one too.
  base[layout::kMagicIndex] = kFormattingMarker;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  std::memset(base + 1, 0, kFileChunkBytes - sizeof(std::uint32_t));
  heap_.FormatFreeSpace(kRootCount);
  OrderWrites();
  VORNELIX_CRASH_POINT();
  try {
    groups_ = NameTable(&heap_, RootCellIn(base, layout::kGroupRoot), true,
                        kInitialGroupSlots);
    cookies_ =
        NameTable(&heap_, RootCellIn(base, layout::kCookieRoot), true, 0u);
    pairs_ = PairTable(&heap_, RootCellIn(base, layout::kPairRoot), true);
  } catch (const MemAlloc::Exception&) {
    // A formatted heap of one chunk always holds the three tables.
    throw DamageException();
  }
  OrderWrites();
  VORNELIX_CRASH_POINT();
  base[layout::kMagicIndex] = kMagicWord;
}

void DataFile::CheckTables() const {
  groups_.SlotCount();
  cookies_.SlotCount();
  pairs_.Count();
}

std::uint64_t DataFile::UsedEnd() const {
  std::uint64_t end = layout::kFirstBlockIndex;
  end = std::max(end, groups_.BlockIndex() +
                          layout::NameTableBlockWords(groups_.SlotCount()));
  end = std::max(end, cookies_.BlockIndex() +
                          layout::NameTableBlockWords(cookies_.SlotCount()));
  end = std::max(
      end, pairs_.BlockIndex() + layout::PairTableBlockWords(pairs_.Count()));
  return std::max(end, heap_.LastFreeEnd());
}

std::uint32_t DataFile::UnusedTailWords() const {
  const std::uint64_t end = UsedEnd();
  return end < heap_.sizeWords()
             ? static_cast<std::uint32_t>(heap_.sizeWords() - end)
             : 0;
}

void DataFile::ReclaimTail() {
  const std::uint64_t end = UsedEnd();
  if (end >= heap_.sizeWords()) return;
  // The heap as it stood before the words were added, grown over them.
  MemAlloc before(heap_.base(), static_cast<std::uint32_t>(end), heapIndex_);
  before.Grow(heap_.sizeWords());
}

}  // namespace vornelix
