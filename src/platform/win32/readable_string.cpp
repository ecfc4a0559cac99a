// The argument check of the exported functions: IsBadStringPtrA probes the
// string under the system's own fault handling, so an unreadable pointer is
// reported instead of crashing the host.
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

bool IsReadableString(const char* text, std::size_t maxBytes,
                      StringCheckMemo* /*memo*/, bool* terminated) {
  if (::IsBadStringPtrA(text, static_cast<UINT_PTR>(maxBytes)) != 0) {
    return false;
  }
  // memchr reads as if byte by byte and stops at the first zero byte, so
  // it reads nothing that the check did not find readable.
  if (terminated != nullptr) {
    *terminated = maxBytes > 0 && std::memchr(text, 0, maxBytes) != nullptr;
  }
  return true;
}

}  // namespace platform
}  // namespace vornelix
