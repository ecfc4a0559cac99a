// The data file through the Win32 file API: opened for shared reading and
// writing, created when missing, sized by moving the file pointer and
// setting the end of the file there.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

using win32backend::FromWin32;
using win32backend::ToWin32;

namespace {

DWORD MoveMethod(SeekOrigin origin) {
  return origin == SeekOrigin::kBegin ? FILE_BEGIN : FILE_END;
}

}  // namespace

FileHandle InvalidFileHandle() {
  return FromWin32<FileHandle>(INVALID_HANDLE_VALUE);
}

FileHandle OpenAlwaysFile(const char* path) {
  // CreateFileA leaves ERROR_ALREADY_EXISTS as the last error when
  // OPEN_ALWAYS found the file; the caller reads it right after this call.
  HANDLE file = ::CreateFileA(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS,
      nullptr);
  return FromWin32<FileHandle>(file);
}

std::uint32_t MoveFilePointer(FileHandle file, std::int32_t distance,
                              SeekOrigin origin) {
  // No high part: the file never reaches 4 GiB, and INVALID_SET_FILE_POINTER
  // is then always a failure.
  return ::SetFilePointer(ToWin32(file), distance, nullptr,
                          MoveMethod(origin));
}

bool SetEndOfFileAtPointer(FileHandle file) {
  return ::SetEndOfFile(ToWin32(file)) != FALSE;
}

std::uint32_t QueryFileSize(FileHandle file) {
  return ::GetFileSize(ToWin32(file), nullptr);
}

bool QueryFileIdentity(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(ToWin32(file), &information)) return false;
  identity->device = information.dwVolumeSerialNumber;
  identity->node = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                   information.nFileIndexLow;
  return true;
}

bool CloseFile(FileHandle file) {
  // INVALID_HANDLE_VALUE is also the pseudo handle of the current process,
  // which CloseHandle would accept; it never names an open file.
  if (file == InvalidFileHandle()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ::CloseHandle(ToWin32(file)) != FALSE;
}

bool MayFileExist(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool RemoveFileAtPath(const char* path) { return ::DeleteFileA(path) != 0; }

}  // namespace platform
}  // namespace vornelix
