// The process's limit on the size of the files it writes (RLIMIT_FSIZE),
// asked before a file is lengthened or written near its end: a length past
// the limit raises SIGXFSZ in the writer, which ends a host that does not
// ignore it, so the length is refused before any call could reach it.
//
// Internal to the POSIX backend; for every file it lengthens (data files,
// the lock's own).
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

// Whether this process may make a file `length` bytes long, and write to
// it up to that offset. True when the limit cannot be read: then there is
// none to keep.
bool FileSizeLimitAllows(std::uint64_t length);

// For the backend's calls that report failure as false: true when the
// limit allows `length`; otherwise false with the last error
// ERROR_FILE_TOO_LARGE and EFBIG behind it, as the system itself reports
// such a length to a process that ignores the signal.
bool CheckFileSizeLimit(std::uint64_t length);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
