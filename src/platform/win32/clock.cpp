#include <windows.h>

#include "platform/platform.h"

namespace vornelix {
namespace platform {

// Read from memory that the system keeps up to date, at the resolution of
// the system timer.
std::uint32_t CoarseMilliseconds() { return ::GetTickCount(); }

}  // namespace platform
}  // namespace vornelix
