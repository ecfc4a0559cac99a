/*
 * Opens an existing data file under its lock, maps it and sorts the outcome: a missing, empty or
 * overlong file is an answer to return, while other failures raise SystemError with the thread's
 * last error.
 */
#include "inspect/data_file_session.h"

namespace vornelix {

namespace {

[[noreturn]] void FailWithLastError() {
  // Call it right after the failed call, before another one can replace the code.
  throw SystemError(platform::GetThreadLastError());
}

}  // namespace

DataFileSession::OpenResult DataFileSession::Open(const char* dir,
                                                  Access access) {
  if (!data.Open(dir,
                 access == Access::kRead ? platform::FileAccess::kReadOnly
                                         : platform::FileAccess::kReadWrite,
                 platform::FileCreation::kOpenExisting, &lock)) {
    const std::uint32_t error = platform::GetThreadLastError();
    // A missing directory counts as a missing file.
    if (error == win32::kErrorFileNotFound ||
        error == win32::kErrorPathNotFound) {
      return OpenResult::kMissing;
    }
    FailWithLastError();
  }
  DataFile::Look look;
  if (!data.MapAsItIs(lock, &look)) FailWithLastError();
  switch (look) {
    case DataFile::Look::kEmpty:
      return OpenResult::kEmpty;
    case DataFile::Look::kTooLong:
      return OpenResult::kTooLong;
    case DataFile::Look::kMapped:
      break;
  }
  return OpenResult::kOpened;
}

void DataFileSession::MakeWholeChunks() {
  if (!data.MakeWholeChunks()) FailWithLastError();
}

}  // namespace vornelix
