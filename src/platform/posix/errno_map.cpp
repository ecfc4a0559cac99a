#include "platform/posix/errno_map.h"

#include <cerrno>

#include "platform/platform.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

struct ErrnoPair {
  int error;
  std::uint32_t code;
};

// ENOENT only reaches the seam when a directory on the way is missing: an
// open that creates the file never fails for the file itself, so the code
// is that of a missing path, not of a missing file.
constexpr ErrnoPair kErrnoPairs[] = {
    {ENOENT, win32::kErrorPathNotFound},
    {ENOTDIR, win32::kErrorPathNotFound},
    {EACCES, win32::kErrorAccessDenied},
    {EPERM, win32::kErrorAccessDenied},
    // CreateFileA on a directory is refused as access denied.
    {EISDIR, win32::kErrorAccessDenied},
    {ENOMEM, win32::kErrorNotEnoughMemory},
    {ENOSPC, win32::kErrorDiskFull},
    {EDQUOT, win32::kErrorDiskFull},
    // A length past the process's file size limit, or past what the file
    // system can hold.
    {EFBIG, win32::kErrorFileTooLarge},
    {ENAMETOOLONG, win32::kErrorFilenameExcedRange},
    {EMFILE, win32::kErrorTooManyOpenFiles},
    {ENFILE, win32::kErrorTooManyOpenFiles},
    {EROFS, win32::kErrorWriteProtect},
    {EBADF, win32::kErrorInvalidHandle},
    {EINVAL, win32::kErrorInvalidParameter},
    {EOVERFLOW, win32::kErrorInvalidParameter},
    {EEXIST, win32::kErrorFileExists},
    {ELOOP, win32::kErrorCantResolveFilename},
    {EIO, win32::kErrorIoDevice},
    {EBUSY, win32::kErrorBusy},
    {ETXTBSY, win32::kErrorSharingViolation},
    {EAGAIN, win32::kErrorLockViolation},
    {EDEADLK, win32::kErrorPossibleDeadlock},
    {EMLINK, win32::kErrorTooManyLinks},
    {EFAULT, win32::kErrorNoAccess},
    {ENOSYS, win32::kErrorInvalidFunction},
    {EOPNOTSUPP, win32::kErrorNotSupported},
    // Mapping a file whose file system cannot map.
    {ENODEV, win32::kErrorNotSupported},
    {ENXIO, win32::kErrorFileNotFound},
    {EPIPE, win32::kErrorBrokenPipe},
};

// Linux numbers its errors from 1 to EHWPOISON (133); a code above that
// cannot be mistaken for one.
constexpr std::uint32_t kLastSystemErrno = 133;

}  // namespace

int ErrnoForOwnRefusal(std::uint32_t code) {
  if (code > kLastSystemErrno) return static_cast<int>(code);
  for (const ErrnoPair& pair : kErrnoPairs) {
    if (pair.code == code) return pair.error;
  }
  return EIO;
}

std::uint32_t Win32ErrorFromErrno(int error) {
  if (error == 0) return win32::kErrorSuccess;
  for (const ErrnoPair& pair : kErrnoPairs) {
    if (pair.error == error) return pair.code;
  }
  return win32::kErrorGenFailure;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
