#include "inspect/data_file_session.h"

#include <utility>

#include "lists/tc_list.h"
#include "file_list/file_tc_list.h"

namespace vornelix {

namespace {

constexpr std::uint32_t kInvalidFileSize = 0xFFFFFFFFu;

[[noreturn]] void FailWithLastError() {
  throw SystemError(platform::GetThreadLastError());
}

[[noreturn]] void FailWith(std::uint32_t code) {
  platform::SetThreadLastError(code);
  throw SystemError(code);
}


}  // namespace

NamedLockTake::NamedLockTake()
    : mutex(platform::OpenNamedMutex(kLockName)) {
  if (!mutex.IsValid()) FailWithLastError();
  if (platform::WaitForMutex(mutex.Get()) == platform::WaitResult::kFailed) {
    FailWithLastError();
  }
  held = true;
  // A tool that writes must not do so under a lock object that was removed
  // while this process had it open, and one that reads must see what the
  // processes under the new object wrote.
  if (platform::ConfirmMutexCurrent(mutex.Get()) == platform::MutexStanding::kFailed) {
    const std::uint32_t error = platform::GetThreadLastError();
    Release();
    FailWith(error);
  }
}

NamedLockTake::~NamedLockTake() { Release(); }

NamedLockTake::NamedLockTake(NamedLockTake&& other) noexcept
    : mutex(std::move(other.mutex)), held(std::exchange(other.held, false)) {}

NamedLockTake& NamedLockTake::operator=(NamedLockTake&& other) noexcept {
  if (this != &other) {
    Release();
    mutex = std::move(other.mutex);
    held = std::exchange(other.held, false);
  }
  return *this;
}

void NamedLockTake::Release() {
  if (held) platform::ReleaseMutexTake(mutex.Get());
  held = false;
  mutex.Reset();
}

DataFileSession::OpenResult DataFileSession::Open(const char* dir) {
  lock.emplace();
  path_ = FileTCList::ComposePath(dir);
  if (path_.empty()) FailWith(win32::kErrorFilenameExcedRange);
  if (!platform::MayFileExist(path_.c_str())) return OpenResult::kMissing;

  // The seam opens files only the way the list does, creating a missing
  // one. Under the lock no list creates the file, so a file that is new
  // here was removed by someone else after the probe: take it away again.
  file = platform::ScopedFile(platform::OpenAlwaysFile(path_.c_str()));
  if (!file.IsValid()) FailWithLastError();
  if (platform::GetThreadLastError() != win32::kErrorAlreadyExists) {
    file.Reset();
    platform::RemoveFileAtPath(path_.c_str());
    return OpenResult::kMissing;
  }

  fileBytes_ = platform::QueryFileSize(file.Get());
  if (fileBytes_ == kInvalidFileSize) FailWithLastError();
  if (fileBytes_ == 0) return OpenResult::kEmpty;

  mapping = platform::ScopedMapping(platform::CreateWholeFileMapping(file.Get()));
  if (!mapping.IsValid()) FailWithLastError();
  view = platform::ScopedView(platform::MapWholeView(mapping.Get()));
  if (!view.IsValid()) FailWithLastError();
  heap = std::make_unique<MemAlloc>(static_cast<std::uint32_t*>(view.Get()),
                                    sizeWords());
  return OpenResult::kOpened;
}

const std::uint32_t* DataFileSession::words() const {
  return static_cast<const std::uint32_t*>(view.Get());
}

bool DataFileSession::IsDataFile() const {
  return heap != nullptr && fileBytes_ >= kFileChunkBytes &&
         heap->IsFormatted();
}

std::uint32_t* DataFileSession::RootCell(std::uint32_t k) const {
  return heap->base() + MemAlloc::RootCell(k);
}

void DataFileSession::BuildAccessors() {
  if (pairs_ != nullptr) return;
  // Attaching (create false) only records the root cells; nothing is
  // written.
  groups_ = std::make_unique<NameTable>(
      heap.get(), RootCell(layout::kGroupRoot), false, 0u);
  cookies_ = std::make_unique<NameTable>(
      heap.get(), RootCell(layout::kCookieRoot), false, 0u);
  pairs_ = std::make_unique<PairTable>(heap.get(), RootCell(layout::kPairRoot),
                                       false);
}

const NameTable& DataFileSession::groups() {
  BuildAccessors();
  return *groups_;
}

const NameTable& DataFileSession::cookies() {
  BuildAccessors();
  return *cookies_;
}

const PairTable& DataFileSession::pairs() {
  BuildAccessors();
  return *pairs_;
}

}  // namespace vornelix
