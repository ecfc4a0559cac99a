// errno values as the Win32 error codes that Windows reports for the same
// failure. Every POSIX call of this backend that fails goes through here, so
// the library sees the same codes on both systems.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

// The Win32 code for an errno value. 0 gives 0; a value that has no closer
// counterpart gives ERROR_GEN_FAILURE.
std::uint32_t Win32ErrorFromErrno(int error);

// The errno value that a host on POSIX reads for `code` when the library
// refused on its own, with no failed system call behind it. A code below
// 134 would read as an unrelated errno value (5 is EIO), so it gives the
// errno of the same condition instead (ERROR_NOT_ENOUGH_MEMORY gives ENOMEM,
// ERROR_ACCESS_DENIED EACCES, ERROR_PATH_NOT_FOUND ENOENT), or EIO where
// there is none. Every higher code is given as itself: ERROR_FILE_INVALID
// 1006 for a file that is no data file, ERROR_FILE_CORRUPT 1392 for a
// damaged one, ERROR_FILENAME_EXCED_RANGE 206 for a path too long. Linux
// numbers its errors up to 133, so a host tells these from the system's.
int ErrnoForOwnRefusal(std::uint32_t code);

// Sets the calling thread's last error from an errno value.
void SetLastErrorFromErrno(int error);

// For the backend's calls that report failure as false: sets the last error
// (a Win32 code of the backend's own, or the code for an errno value) and
// gives false.
bool FailWithCode(std::uint32_t code);
bool FailWithErrno(int error);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
