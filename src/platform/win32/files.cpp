// Data files through the Win32 file API: opened for shared reading and
// writing (created when missing, for a list), never through a link under
// their name, and sized by moving the file pointer and setting the end of
// the file there, with the new bytes of a longer file written as zeros.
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

constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or a junction itself,
// never what it names, so that the handle tells what the name is before a
// byte is read or written.
constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS |
                             FILE_FLAG_OPEN_REPARSE_POINT;
// Rounds of "open what is there, else create it new" while other processes
// create or remove the file at the same moment.
constexpr int kOpenRounds = 8;

enum class Step { kDone, kMissing, kAgain, kFailed };

// A name that the system shows as a reparse point (a junction, a symbolic
// link, a link to a directory under Wine). Only picks the code of an open
// that failed already, so that what it looks at may have changed since.
bool LooksLikeALink(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsSameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return ::GetFileInformationByHandle(one, &a) &&
         ::GetFileInformationByHandle(other, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Judges what an open of the name itself gave. A link (a reparse point
// that stands for another name: symbolic link, junction, WSL link) is
// refused. Any other reparse point is a file that a filter keeps (cloud
// placeholders, deduplication, compression): it is opened again the usual
// way, and kept only when that open reached the very file judged, so that
// a link put under the name in between is never followed.
Step Judge(const char* path, DWORD desired, HANDLE* file) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!::GetFileInformationByHandleEx(*file, FileAttributeTagInfo, &tag,
                                      sizeof tag)) {
    return Step::kFailed;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return Step::kDone;
  if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return Step::kFailed;
  }
  HANDLE kept =
      ::CreateFileA(path, desired, kShareMode, nullptr, OPEN_EXISTING,
                    kOpenFlags & ~FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (kept == INVALID_HANDLE_VALUE) return Step::kFailed;
  if (!IsSameFile(*file, kept)) {
    ::CloseHandle(kept);
    return Step::kAgain;
  }
  ::CloseHandle(*file);
  *file = kept;
  return Step::kDone;
}

// Opens what the name is now, without following a link.
Step OpenExisting(const char* path, DWORD desired, HANDLE* file) {
  *file = ::CreateFileA(path, desired, kShareMode, nullptr, OPEN_EXISTING,
                        kOpenFlags, nullptr);
  if (*file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Step::kMissing;
    // A link to a directory cannot be opened as a file at all.
    if (error == ERROR_ACCESS_DENIED && LooksLikeALink(path))
      ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return Step::kFailed;
  }
  const Step step = Judge(path, desired, file);
  if (step != Step::kDone) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
    ::SetLastError(error);
  }
  return step;
}

// Creates the file; CREATE_NEW fails on any name that is taken, a link
// that leads nowhere included, so nothing is ever created through one.
Step CreateNew(const char* path, DWORD desired, HANDLE* file) {
  *file = ::CreateFileA(path, desired, kShareMode, nullptr, CREATE_NEW,
                        kOpenFlags, nullptr);
  if (*file != INVALID_HANDLE_VALUE) return Step::kDone;
  return ::GetLastError() == ERROR_FILE_EXISTS ? Step::kAgain : Step::kFailed;
}

}  // namespace

FileHandle InvalidFileHandle() {
  return FromWin32<FileHandle>(INVALID_HANDLE_VALUE);
}

// Opening the existing file and creating a new one are two calls rather
// than one OPEN_ALWAYS, which follows a link to nothing and creates what it
// names (Wine does so with a Unix symbolic link).
FileHandle OpenDataFile(const char* path, FileAccess access,
                        FileCreation creation, bool* created) {
  if (path == nullptr || created == nullptr ||
      (access == FileAccess::kReadOnly &&
       creation == FileCreation::kOpenOrCreate)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidFileHandle();
  }
  *created = false;
  const DWORD desired = access == FileAccess::kReadWrite
                            ? GENERIC_READ | GENERIC_WRITE
                            : GENERIC_READ;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int round = 0; round < kOpenRounds; ++round) {
    Step step = OpenExisting(path, desired, &file);
    if (step == Step::kMissing) {
      if (creation == FileCreation::kOpenExisting) return InvalidFileHandle();
      step = CreateNew(path, desired, &file);
      *created = step == Step::kDone;
    }
    if (step == Step::kDone) {
      // The last error that one CreateFileA with OPEN_ALWAYS or
      // OPEN_EXISTING leaves.
      const bool existed = !*created && creation == FileCreation::kOpenOrCreate;
      ::SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
      return FromWin32<FileHandle>(file);
    }
    if (step == Step::kFailed) return InvalidFileHandle();
  }
  // Every round found the name taken and yet nothing to open under it: a
  // link that leads nowhere (Wine shows one as missing), or a name that
  // other processes create and remove as fast as it is looked at.
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return InvalidFileHandle();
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

// Windows files get their blocks as they are lengthened: nothing is taken
// ahead, and the length is asked again (other programs may share the file).
bool GrowFileLength(FileHandle file, std::uint64_t, std::uint64_t length,
                    std::uint64_t, std::uint64_t*) {
  return SetFileLength(file, length);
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
