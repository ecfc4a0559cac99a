#include "inspect/data_file_session.h"

#include <utility>

#include "lists/list_limits.h"
#include "store/file_layout.h"

namespace vornelix {

namespace {

[[noreturn]] void FailWithLastError() {
  throw SystemError(platform::GetThreadLastError());
}

[[noreturn]] void FailWith(std::uint32_t code) {
  platform::SetThreadLastError(code);
  throw SystemError(code);
}

}  // namespace

NamedLockTake::NamedLockTake() : mutex(platform::OpenNamedMutex(kLockName)) {
  if (!mutex.IsValid()) FailWithLastError();
  if (platform::WaitForMutex(mutex.Get()) == platform::WaitResult::kFailed) {
    FailWithLastError();
  }
  held = true;
  // A tool that writes must not do so under a lock object that was removed
  // while this process had it open, and one that reads must see what the
  // processes under the new object wrote.
  if (platform::ConfirmMutexCurrent(mutex.Get()) ==
      platform::MutexStanding::kFailed) {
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

DataFileSession::OpenResult DataFileSession::Open(const char* dir,
                                                  Access access) {
  lock.emplace();
  const std::string path = DataFile::ComposePath(dir);
  if (path.empty()) FailWith(win32::kErrorFilenameExcedRange);
  bool created = false;
  const bool opened =
      data.Open(path,
                access == Access::kRead ? platform::FileAccess::kReadOnly
                                        : platform::FileAccess::kReadWrite,
                platform::FileCreation::kOpenExisting, &created);
  if (!opened) {
    const std::uint32_t error = platform::GetThreadLastError();
    if (error == win32::kErrorFileNotFound ||
        error == win32::kErrorPathNotFound) {
      return OpenResult::kMissing;
    }
    FailWithLastError();
  }
  if (!data.QueryLength(&fileBytes_)) FailWithLastError();
  if (fileBytes_ == 0) return OpenResult::kEmpty;
  if (fileBytes_ > kMaxFileBytes) return OpenResult::kTooLong;
  if (!data.Map()) FailWithLastError();
  return OpenResult::kOpened;
}

bool DataFileSession::IsDataFile() const {
  return data.IsMapped() && data.Content() == FileContent::kDataFile;
}

void DataFileSession::MakeWholeChunks() {
  const std::uint64_t chunks =
      (fileBytes_ + kFileChunkBytes - 1) / kFileChunkBytes;
  if (!data.SetLength(chunks * kFileChunkBytes)) FailWithLastError();
  if (!data.FollowLength(
          static_cast<std::uint32_t>(chunks * kFileChunkBytes))) {
    FailWithLastError();
  }
  fileBytes_ = chunks * kFileChunkBytes;
}

}  // namespace vornelix
