// Giving a file that this backend maps its length with every block taken,
// before it is mapped: a page of a mapping that the file system cannot
// supply when it is first written raises SIGBUS in whoever writes it, and
// lengthening a file past RLIMIT_FSIZE raises SIGXFSZ.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

// Makes the file open as `fd` at least `bytes` long, every block of its
// first `bytes` taken (posix_fallocate), without changing a byte it holds.
// A length that this process may not give a file (RLIMIT_FSIZE) is refused
// first with ERROR_FILE_TOO_LARGE (EFBIG behind it), and a file system
// without room fails with ERROR_DISK_FULL. False with the last error set.
bool ReserveLength(int fd, std::uint64_t bytes);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
