// errno values as the Win32 error codes that Windows reports for the same
// failure. Every POSIX call of this backend that fails goes through here, so
// the library sees the same codes on both systems.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posix {

// The Win32 code for an errno value. 0 gives 0; a value that has no closer
// counterpart gives ERROR_GEN_FAILURE.
std::uint32_t Win32ErrorFromErrno(int error);

// Sets the calling thread's last error from an errno value.
void SetLastErrorFromErrno(int error);

}  // namespace posix
}  // namespace platform
}  // namespace vornelix
