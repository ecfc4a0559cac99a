// Data files on POSIX: opened without following a link at the last
// component, refused unless they are regular files, created private to the
// user, and lengthened in one step, never past the file size limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_blocks.h"
#include "platform/posix/file_object.h"
#include "platform/posix/file_size_limit.h"
#include "platform/posix/open_at.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {

namespace {

using posixbackend::FailWithCode;
using posixbackend::FailWithErrno;

// Private to the user: the list tells which sites the user visits, and the
// lock is per user anyway. The umask may narrow it further.
constexpr mode_t kCreateMode = 0600;
// Rounds of "open what is there, else create exclusively" while other
// processes create or remove the file at the same moment.
constexpr int kOpenRounds = 8;

// O_NOFOLLOW refuses a link at the last component; O_NONBLOCK keeps an open
// of a FIFO that took a regular file's place from waiting for a writer (it
// means nothing for regular files); O_NOCTTY keeps a terminal from becoming
// the process's controlling one.
int OpenFlags(FileAccess access) {
  return (access == FileAccess::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC |
         O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
}

// The code for a path whose last component is no regular file.
std::uint32_t RefusalFor(mode_t mode) {
  if (S_ISDIR(mode)) return win32::kErrorAccessDenied;  // as CreateFileA
  if (S_ISLNK(mode)) return win32::kErrorCantAccessFile;
  return win32::kErrorFileInvalid;
}

bool IsParentDirectoryPresent(const char* path) {
  if (path[0] == '\0') return false;
  std::string parent(path);
  const std::size_t slash = parent.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current directory
  parent.resize(slash == 0 ? 1 : slash);
  struct stat status;
  return ::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

enum class Step { kDone, kAgain, kFailed };

// Opens what fstatat found at the name, which was a regular file a moment
// ago; a name that changed in between goes round again.
Step OpenExisting(int dirFd, const char* name, FileAccess access,
                  posixbackend::UniqueFd* fd) {
  *fd = posixbackend::UniqueFd(::openat(dirFd, name, OpenFlags(access)));
  if (fd->IsValid()) return Step::kDone;
  if (errno == ENOENT) return Step::kAgain;
  if (errno == ELOOP) {
    FailWithCode(win32::kErrorCantAccessFile);
  } else {
    FailWithErrno(errno);
  }
  return Step::kFailed;
}

// Creates the file exclusively; one that appeared in between (or a link
// that did) goes round again, to be judged by lstat.
Step CreateExclusively(int dirFd, const char* name,
                       posixbackend::UniqueFd* fd) {
  *fd = posixbackend::UniqueFd(::openat(
      dirFd, name, OpenFlags(FileAccess::kReadWrite) | O_CREAT | O_EXCL,
      kCreateMode));
  if (fd->IsValid()) return Step::kDone;
  if (errno == EEXIST) return Step::kAgain;
  FailWithErrno(errno);
  return Step::kFailed;
}

// One round: look at what the name names without following it, then open
// it or create it. `dirFd` is AT_FDCWD for a whole path.
Step OpenRound(int dirFd, const char* name, FileAccess access,
               FileCreation creation, posixbackend::UniqueFd* fd,
               bool* created) {
  struct stat status;
  if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(status.st_mode)) {
      FailWithCode(RefusalFor(status.st_mode));
      return Step::kFailed;
    }
    *created = false;
    return OpenExisting(dirFd, name, access, fd);
  }
  if (errno != ENOENT) {
    FailWithErrno(errno);
    return Step::kFailed;
  }
  if (creation == FileCreation::kOpenExisting) {
    FailWithCode(dirFd != AT_FDCWD || IsParentDirectoryPresent(name)
                     ? win32::kErrorFileNotFound
                     : win32::kErrorPathNotFound);
    return Step::kFailed;
  }
  *created = true;
  return CreateExclusively(dirFd, name, fd);
}

// What was opened must be a regular file as well: the path may have been
// replaced between the look and the open.
bool IsRegularFile(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  if (!S_ISREG(status.st_mode)) return FailWithCode(RefusalFor(status.st_mode));
  return true;
}

bool IsOpenFile(FileHandle file) {
  if (file == nullptr || file == InvalidFileHandle()) {
    return FailWithCode(win32::kErrorInvalidHandle);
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

bool Truncate(int fd, std::uint64_t length) {
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 || FailWithErrno(errno);
}

enum class Reserve { kReserved, kUnsupported, kFailed };

// Takes the blocks of [from, to) without changing the length, so that the
// length can then change in one call with every block already there.
Reserve ReserveBeyondEnd(int fd, std::uint64_t from, std::uint64_t to) {
#if defined(__linux__)
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                       static_cast<off_t>(to - from));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Reserve::kReserved;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return Reserve::kUnsupported;
  FailWithErrno(errno);
  return Reserve::kFailed;
#else
  (void)fd;
  (void)from;
  (void)to;
  return Reserve::kUnsupported;
#endif
}

// Where the file system cannot reserve blocks beyond the end: the length
// changes in one call, then the new part is written with zeros; should
// that fail, the old length comes back.
bool LengthenThenFill(int fd, std::uint64_t oldLength, std::uint64_t length) {
  if (!Truncate(fd, length)) return false;
  if (posixbackend::WriteZeros(fd, oldLength, length)) return true;
  const std::uint32_t error = GetThreadLastError();
  const int systemError = SystemErrorBehind(error);
  Truncate(fd, oldLength);
  if (systemError != 0) return FailWithErrno(systemError);
  return FailWithCode(error);
}

}  // namespace

FileHandle InvalidFileHandle() {
  return reinterpret_cast<FileHandle>(~static_cast<std::uintptr_t>(0));
}

bool posixbackend::OpenRegularFileAt(int dirFd, const char* name,
                                     FileAccess access, FileCreation creation,
                                     posixbackend::UniqueFd* fd,
                                     bool* created) {
  Step step = Step::kAgain;
  for (int round = 0; round < kOpenRounds && step == Step::kAgain; ++round) {
    step = OpenRound(dirFd, name, access, creation, fd, created);
  }
  if (step == Step::kAgain) return FailWithCode(win32::kErrorSharingViolation);
  return step == Step::kDone && fd->IsValid() && IsRegularFile(fd->Get());
}

FileHandle OpenDataFile(const char* path, FileAccess access,
                        FileCreation creation, bool* created) {
  if (path == nullptr || created == nullptr) {
    FailWithCode(win32::kErrorInvalidParameter);
    return InvalidFileHandle();
  }
  if (access == FileAccess::kReadOnly &&
      creation == FileCreation::kOpenOrCreate) {
    FailWithCode(win32::kErrorInvalidParameter);
    return InvalidFileHandle();
  }
  posixbackend::UniqueFd fd;
  if (!posixbackend::OpenRegularFileAt(AT_FDCWD, path, access, creation, &fd,
                                       created)) {
    return InvalidFileHandle();
  }
  FileObject* file = new (std::nothrow) FileObject{fd.Get()};
  if (file == nullptr) {
    FailWithCode(win32::kErrorNotEnoughMemory);
    return InvalidFileHandle();
  }
  fd.Release();
  SetThreadLastError(win32::kErrorSuccess);
  return file;
}

bool CloseFile(FileHandle file) {
  if (!IsOpenFile(file)) return false;
  const int fd = file->fd;
  delete file;
  // The descriptor is gone even when close reports an error (EINTR, EIO),
  // so the handle is released in every case.
  if (close(fd) != 0 && errno != EINTR) return FailWithErrno(errno);
  return true;
}

bool QueryFileLength(FileHandle file, std::uint64_t* length) {
  return IsOpenFile(file) && FileLength(file->fd, length);
}

bool SetFileLength(FileHandle file, std::uint64_t length) {
  std::uint64_t oldLength = 0;
  if (!QueryFileLength(file, &oldLength)) return false;
  if (length > static_cast<std::uint64_t>(INT64_MAX)) {
    return FailWithCode(win32::kErrorInvalidParameter);
  }
  if (length <= oldLength)
    return length == oldLength || Truncate(file->fd, length);
  // Asked before any call that a length past the limit would make raise
  // SIGXFSZ.
  if (!posixbackend::CheckFileSizeLimit(length)) return false;
  switch (ReserveBeyondEnd(file->fd, oldLength, length)) {
    case Reserve::kReserved:
      return Truncate(file->fd, length);
    case Reserve::kUnsupported:
      return LengthenThenFill(file->fd, oldLength, length);
    case Reserve::kFailed:
      break;
  }
  return false;
}

bool GrowFileLength(FileHandle file, std::uint64_t oldLength,
                    std::uint64_t length, std::uint64_t reserveTo,
                    std::uint64_t* reservedTo) {
  if (!IsOpenFile(file)) return false;
  if (length > static_cast<std::uint64_t>(INT64_MAX)) {
    return FailWithCode(win32::kErrorInvalidParameter);
  }
  if (length <= oldLength) {
    return length == oldLength || Truncate(file->fd, length);
  }
  if (!posixbackend::CheckFileSizeLimit(length)) return false;
  if (length > *reservedTo) {
    // Ahead as far as asked where the limit allows; only what the length
    // needs where the disk has no more room.
    std::uint64_t target = length;
    if (reserveTo > length &&
        reserveTo <= static_cast<std::uint64_t>(INT64_MAX) &&
        posixbackend::FileSizeLimitAllows(reserveTo)) {
      target = reserveTo;
    }
    Reserve reserved = ReserveBeyondEnd(file->fd, oldLength, target);
    if (reserved == Reserve::kFailed && target > length) {
      target = length;
      reserved = ReserveBeyondEnd(file->fd, oldLength, target);
    }
    switch (reserved) {
      case Reserve::kReserved:
        *reservedTo = target;
        break;
      case Reserve::kUnsupported:
        return LengthenThenFill(file->fd, oldLength, length);
      case Reserve::kFailed:
        return false;
    }
  }
  return Truncate(file->fd, length);
}

bool QueryFileIdentity(FileHandle file, FileIdentity* identity) {
  if (!IsOpenFile(file)) return false;
  struct stat status;
  if (fstat(file->fd, &status) != 0) return FailWithErrno(errno);
  identity->device = static_cast<std::uint64_t>(status.st_dev);
  identity->node = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

}  // namespace platform
}  // namespace vornelix
