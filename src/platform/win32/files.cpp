// Data files through the Win32 file API: opened for shared reading and
// writing (created when missing, for a list), sized by moving the file
// pointer and setting the end of the file there, with the new bytes of a
// longer file written as zeros.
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

namespace {

// Moves the file pointer to `offset` from the beginning, all 64 bits.
bool MoveFilePointer(HANDLE file, std::uint64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  ::SetLastError(NO_ERROR);
  const DWORD low = ::SetFilePointer(
      file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return low != INVALID_SET_FILE_POINTER || ::GetLastError() == NO_ERROR;
}

// SetEndOfFile sets the length where the file pointer stands.
bool SetEndAt(HANDLE file, std::uint64_t length) {
  return MoveFilePointer(file, length) && ::SetEndOfFile(file) != FALSE;
}

// Writes zeros over [from, to), which lies inside the file. SetEndOfFile
// reads the new part as zero, but may leave it without blocks (a sparse
// file under Wine, whose hosts fault when they write such a page of the
// view on a full disk); written, every block is taken now or the write
// fails with ERROR_DISK_FULL.
bool WriteZeros(HANDLE file, std::uint64_t from, std::uint64_t to) {
  static const char kZeros[64 * 1024] = {};
  if (!MoveFilePointer(file, from)) return false;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t left = to - at;
    const DWORD part =
        left < sizeof kZeros ? static_cast<DWORD>(left) : sizeof kZeros;
    DWORD written = 0;
    if (!::WriteFile(file, kZeros, part, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

// SetEndOfFile changes the length in one step; the zeros of a longer file
// are then written, and should that fail, the old length comes back.
// Nobody reads or writes the new part before the caller's heap takes it,
// as every user of the file waits for the lock meanwhile.
bool SetFileLength(FileHandle file, std::uint64_t length) {
  std::uint64_t oldLength = 0;
  if (!QueryFileLength(file, &oldLength)) return false;
  if (length > static_cast<std::uint64_t>(INT64_MAX)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HANDLE handle = ToWin32(file);
  if (!SetEndAt(handle, length)) return false;
  if (length <= oldLength || WriteZeros(handle, oldLength, length)) return true;
  const DWORD error = ::GetLastError();
  SetEndAt(handle, oldLength);
  ::SetLastError(error);
  return false;
}

bool EnsureBlocksAllocated(FileHandle file, std::uint64_t, std::uint64_t) {
  return IsOpenFile(file);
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
