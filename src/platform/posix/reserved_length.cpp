#include "platform/posix/reserved_length.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_blocks.h"
#include "platform/posix/file_size_limit.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

bool ReserveLength(int fd, std::uint64_t bytes) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  // A file that is long enough already only lacks blocks, if anything:
  // posix_fallocate would write a byte into every block where the file
  // system cannot take them ahead, and a write at an offset past the file
  // size limit raises SIGXFSZ however long the file is.
  if (static_cast<std::uint64_t>(status.st_size) >= bytes) {
    return AllocateBlocks(fd, 0, bytes);
  }
  if (!CheckFileSizeLimit(bytes)) return false;
  int error;
  do {
    error = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  } while (error == EINTR);
  return error == 0 || FailWithErrno(error);
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
