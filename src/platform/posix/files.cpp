// Files with the semantics of CreateFileA (OPEN_ALWAYS), SetFilePointer,
// SetEndOfFile and GetFileSize.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_object.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {

namespace {

constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kCreateMode = 0666;  // filtered by the process umask
// Rounds of "open, else create exclusively" before the plain create below.
constexpr int kExclusiveRounds = 8;

struct OpenedFile {
  posix::UniqueFd fd;
  bool existed = false;
};

// Opens or creates without a race: an existing file is opened; otherwise it
// is created exclusively, and when another process created it in between,
// the open is tried again. A path that keeps failing both ways (a dangling
// symbolic link: the open finds no file, the exclusive create finds the
// link) is finally opened with a plain create, which creates the link's
// target.
OpenedFile OpenOrCreate(const char* path) {
  OpenedFile opened;
  for (int round = 0; round < kExclusiveRounds; ++round) {
    opened.fd = posix::UniqueFd(open(path, kOpenFlags));
    if (opened.fd.IsValid()) {
      opened.existed = true;
      return opened;
    }
    if (errno != ENOENT) return opened;
    opened.fd = posix::UniqueFd(open(path, kOpenFlags | O_CREAT | O_EXCL, kCreateMode));
    if (opened.fd.IsValid() || errno != EEXIST) return opened;
  }
  opened.fd = posix::UniqueFd(open(path, kOpenFlags | O_CREAT, kCreateMode));
  return opened;
}

bool FailWithErrno(int error) {
  posix::SetLastErrorFromErrno(error);
  return false;
}

bool IsOpenFile(FileHandle file) {
  if (file == nullptr || file == InvalidFileHandle()) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  return true;
}

// lseek to the end is the cheapest call that gives the length (no status
// record to fill); the descriptor's offset means nothing to this backend.
bool FileLength(int fd, std::uint64_t* length) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return FailWithErrno(errno);
  *length = static_cast<std::uint64_t>(end);
  return true;
}

// Extends the file to `length` by writing zeros over the new part, which
// is what the new part holds either way. The file system takes the blocks as
// it takes the bytes, so a full disk fails here and not as a fault when the
// mapping is written later; and the new pages are then in the page cache,
// so the first writes through a mapping neither read them nor allocate
// blocks for them. On failure the file keeps its old length.
bool ExtendWithZeros(int fd, std::uint64_t oldLength, std::uint64_t length) {
  static const char kZeros[64 * 1024] = {};
  std::uint64_t at = oldLength;
  while (at < length) {
    const std::uint64_t left = length - at;
    const std::size_t part = left < sizeof kZeros ? static_cast<std::size_t>(left)
                                                  : sizeof kZeros;
    const ssize_t written = pwrite(fd, kZeros, part, static_cast<off_t>(at));
    if (written > 0) {
      at += static_cast<std::uint64_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    const int error = written < 0 ? errno : ENOSPC;
    if (ftruncate(fd, static_cast<off_t>(oldLength)) != 0) {
      // Nothing better can be done; the write's error is the one reported.
    }
    return FailWithErrno(error);
  }
  return true;
}

}  // namespace

FileHandle InvalidFileHandle() {
  return reinterpret_cast<FileHandle>(~static_cast<std::uintptr_t>(0));
}

// A path that names something other than a regular file (a directory, a
// device, a pipe) is refused as access denied, as CreateFileA refuses a
// directory: nothing of this library can use such a file.
FileHandle OpenAlwaysFile(const char* path) {
  if (path == nullptr) {
    SetThreadLastError(win32::kErrorPathNotFound);
    return InvalidFileHandle();
  }
  OpenedFile opened = OpenOrCreate(path);
  if (!opened.fd.IsValid()) {
    posix::SetLastErrorFromErrno(errno);
    return InvalidFileHandle();
  }
  struct stat status;
  if (fstat(opened.fd.Get(), &status) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return InvalidFileHandle();
  }
  if (!S_ISREG(status.st_mode)) {
    SetThreadLastError(win32::kErrorAccessDenied);
    return InvalidFileHandle();
  }
  FileObject* file = new (std::nothrow) FileObject{opened.fd.Get(), 0};
  if (file == nullptr) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return InvalidFileHandle();
  }
  opened.fd.Release();
  SetThreadLastError(opened.existed ? win32::kErrorAlreadyExists
                                    : win32::kErrorSuccess);
  return file;
}

std::uint32_t MoveFilePointer(FileHandle file, std::int32_t distance,
                              SeekOrigin origin) {
  if (!IsOpenFile(file)) return kInvalidFilePointer;
  std::uint64_t base = 0;
  if (origin == SeekOrigin::kEnd && !FileLength(file->fd, &base)) {
    return kInvalidFilePointer;
  }
  std::int64_t position = static_cast<std::int64_t>(base) + distance;
  if (position < 0) {
    SetThreadLastError(win32::kErrorNegativeSeek);
    return kInvalidFilePointer;
  }
  if (position > static_cast<std::int64_t>(UINT32_MAX)) {
    // Without a high part the new position must be expressible in 32 bits.
    SetThreadLastError(win32::kErrorInvalidParameter);
    return kInvalidFilePointer;
  }
  file->pointer = static_cast<std::uint32_t>(position);
  // 0xFFFFFFFF is then a position, not a failure; the caller tells them
  // apart by the last error.
  if (file->pointer == kInvalidFilePointer) SetThreadLastError(win32::kErrorSuccess);
  return file->pointer;
}

bool SetEndOfFileAtPointer(FileHandle file) {
  if (!IsOpenFile(file)) return false;
  std::uint64_t length = 0;
  if (!FileLength(file->fd, &length)) return false;
  if (file->pointer > length) return ExtendWithZeros(file->fd, length, file->pointer);
  if (file->pointer < length &&
      ftruncate(file->fd, static_cast<off_t>(file->pointer)) != 0) {
    return FailWithErrno(errno);
  }
  return true;
}

std::uint32_t QueryFileSize(FileHandle file) {
  if (!IsOpenFile(file)) return 0xFFFFFFFFu;
  std::uint64_t length = 0;
  if (!FileLength(file->fd, &length)) return 0xFFFFFFFFu;
  auto low = static_cast<std::uint32_t>(length);
  // As with GetFileSize, a length whose low part is 0xFFFFFFFF is told from
  // a failure by the last error.
  if (low == 0xFFFFFFFFu) SetThreadLastError(win32::kErrorSuccess);
  return low;
}

bool QueryFileIdentity(FileHandle file, FileIdentity* identity) {
  if (!IsOpenFile(file)) return false;
  struct stat status;
  if (fstat(file->fd, &status) != 0) return FailWithErrno(errno);
  identity->device = static_cast<std::uint64_t>(status.st_dev);
  identity->node = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

bool CloseFile(FileHandle file) {
  if (!IsOpenFile(file)) return false;
  int fd = file->fd;
  delete file;
  // The descriptor is gone even when close reports an error (EINTR, EIO),
  // so the handle is released in every case.
  if (close(fd) != 0 && errno != EINTR) return FailWithErrno(errno);
  return true;
}

bool MayFileExist(const char* path) {
  struct stat status;
  if (::stat(path, &status) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool RemoveFileAtPath(const char* path) {
  if (path == nullptr) {
    SetThreadLastError(win32::kErrorPathNotFound);
    return false;
  }
  return unlink(path) == 0 || FailWithErrno(errno);
}

}  // namespace platform
}  // namespace vornelix
