// The failure cause that a library's export hands to its host: the
// thread's last error on Windows, errno elsewhere. A test reads it through
// the system, not through the platform layer linked into the test binary,
// whose own record a shared library beside it does not share.
#pragma once

#include <cstdint>

namespace vornelix {
namespace testing {

std::uint32_t HostLastError();

}  // namespace testing
}  // namespace vornelix
