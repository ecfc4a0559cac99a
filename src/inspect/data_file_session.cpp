#include "inspect/data_file_session.h"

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

DataFileSession::OpenResult DataFileSession::Open(const char* dir,
                                                  Access access) {
  const std::string path = DataFile::ComposePath(dir);
  if (path.empty()) FailWith(win32::kErrorFilenameExcedRange);
  const bool opened = data.OpenLocked(
      path,
      access == Access::kRead ? platform::FileAccess::kReadOnly
                              : platform::FileAccess::kReadWrite,
      platform::FileCreation::kOpenExisting, &lock);
  if (!opened) {
    const std::uint32_t error = platform::GetThreadLastError();
    if (error == win32::kErrorFileNotFound ||
        error == win32::kErrorPathNotFound) {
      return OpenResult::kMissing;
    }
    FailWithLastError();
  }
  return lock.take.IsHeld() ? MapUnderLock() : CopyChecked();
}

bool DataFileSession::TakeFile(bool copy, OpenResult* result) {
  if (!data.QueryLength(&fileBytes_)) return false;
  *result = OpenResult::kOpened;
  if (fileBytes_ == 0) {
    *result = OpenResult::kEmpty;
    return true;
  }
  if (fileBytes_ > kMaxFileBytes) {
    *result = OpenResult::kTooLong;
    return true;
  }
  return copy ? data.CopyWhole() : data.Map();
}

DataFileSession::OpenResult DataFileSession::MapUnderLock() {
  OpenResult result;
  if (!TakeFile(false, &result)) FailWithLastError();
  return result;
}

DataFileSession::OpenResult DataFileSession::CopyChecked() {
  struct Read {
    DataFileSession* session;
    OpenResult result;
  } read{this, OpenResult::kOpened};
  const auto copy = [](void* context) {
    Read* read = static_cast<Read*>(context);
    return read->session->TakeFile(true, &read->result);
  };
  if (!platform::ReadUnchanged(lock.readCheck.Get(), copy, &read)) {
    FailWithLastError();
  }
  return read.result;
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
