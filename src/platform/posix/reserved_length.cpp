#include "platform/posix/reserved_length.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"

namespace vornelix {
namespace platform {
namespace posix {

namespace {

// Whether this process may make a file `bytes` long.
bool MayLengthenTo(std::uint64_t bytes) {
  rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
         limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes;
}

}  // namespace

bool ReserveLength(int fd, std::uint64_t bytes) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  if (static_cast<std::uint64_t>(status.st_size) < bytes &&
      !MayLengthenTo(bytes)) {
    return FailWithCodeAndErrno(win32::kErrorFileTooLarge, EFBIG);
  }
  int error;
  do {
    error = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  } while (error == EINTR);
  return error == 0 || FailWithErrno(error);
}

}  // namespace posix
}  // namespace platform
}  // namespace vornelix
