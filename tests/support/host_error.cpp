/*
 * Fetches the calling thread's current error code, which must happen before another system call
 * overwrites it.
 */
#include "support/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace vornelix {
namespace testing {

std::uint32_t HostLastError() {
#if defined(_WIN32)
  return GetLastError();
#else
  return static_cast<std::uint32_t>(errno);
#endif
}

}  // namespace testing
}  // namespace vornelix
