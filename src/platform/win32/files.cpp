// Data files through the Win32 file API: opened for shared reading and
// writing (created when missing, for a list), sized by moving the file
// pointer and setting the end of the file there.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

using win32backend::FromWin32;
using win32backend::ToWin32;

namespace {

bool IsOpenFile(FileHandle file) {
  if (file == nullptr || file == InvalidFileHandle()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

FileHandle InvalidFileHandle() {
  return FromWin32<FileHandle>(INVALID_HANDLE_VALUE);
}

FileHandle OpenDataFile(const char* path, FileAccess access,
                        FileCreation creation, bool* created) {
  if (path == nullptr || created == nullptr ||
      (access == FileAccess::kReadOnly &&
       creation == FileCreation::kOpenOrCreate)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidFileHandle();
  }
  const DWORD desired = access == FileAccess::kReadWrite
                            ? GENERIC_READ | GENERIC_WRITE
                            : GENERIC_READ;
  const DWORD disposition =
      creation == FileCreation::kOpenOrCreate ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE file = ::CreateFileA(
      path, desired, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
  // OPEN_ALWAYS leaves ERROR_ALREADY_EXISTS as the last error when it found
  // the file; it must be read before any other call.
  *created = file != INVALID_HANDLE_VALUE &&
             creation == FileCreation::kOpenOrCreate &&
             ::GetLastError() != ERROR_ALREADY_EXISTS;
  return FromWin32<FileHandle>(file);
}

bool CloseFile(FileHandle file) {
  // INVALID_HANDLE_VALUE is also the pseudo handle of the current process,
  // which CloseHandle would accept; it never names an open file.
  if (!IsOpenFile(file)) return false;
  return ::CloseHandle(ToWin32(file)) != FALSE;
}

bool QueryFileLength(FileHandle file, std::uint64_t* length) {
  if (!IsOpenFile(file)) return false;
  DWORD high = 0;
  ::SetLastError(NO_ERROR);
  const DWORD low = ::GetFileSize(ToWin32(file), &high);
  // With the high part asked for, INVALID_FILE_SIZE is a failure only when
  // the last error says so.
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return false;
  *length = static_cast<std::uint64_t>(high) << 32 | low;
  return true;
}

// SetEndOfFile changes the length in one step; the system zero-fills what
// is added.
bool SetFileLength(FileHandle file, std::uint64_t length) {
  if (!IsOpenFile(file)) return false;
  if (length > static_cast<std::uint64_t>(INT64_MAX)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG high = static_cast<LONG>(length >> 32);
  ::SetLastError(NO_ERROR);
  const DWORD low =
      ::SetFilePointer(ToWin32(file), static_cast<LONG>(length & 0xFFFFFFFFu),
                       &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
    return false;
  return ::SetEndOfFile(ToWin32(file)) != FALSE;
}

bool QueryFileIdentity(FileHandle file, FileIdentity* identity) {
  if (!IsOpenFile(file)) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(ToWin32(file), &information)) return false;
  identity->device = information.dwVolumeSerialNumber;
  identity->node = static_cast<std::uint64_t>(information.nFileIndexHigh)
                       << 32 |
                   information.nFileIndexLow;
  return true;
}

}  // namespace platform
}  // namespace vornelix
