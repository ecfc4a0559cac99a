// The argument check of the exported functions: IsBadStringPtrA probes the
// string under the system's own fault handling, so an unreadable pointer is
// reported instead of crashing the host.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

bool IsReadableString(const char* text, std::size_t maxBytes,
                      StringCheckMemo* /*memo*/) {
  return ::IsBadStringPtrA(text, static_cast<UINT_PTR>(maxBytes)) == 0;
}

}  // namespace platform
}  // namespace vornelix
