// The calling thread's last-error value is the system's own: what the
// library sets here is what the host reads with GetLastError, also across
// the DLL boundary.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

std::uint32_t GetThreadLastError() { return ::GetLastError(); }

void SetThreadLastError(std::uint32_t code) { ::SetLastError(code); }

// The host reads the code with GetLastError; there is nothing behind it.
void ReportFailureToHost(std::uint32_t code, int) { ::SetLastError(code); }

// Windows numbers its errors by the Win32 codes alone.
int SystemErrorBehind(std::uint32_t) { return 0; }

std::string SystemErrorText(int) { return std::string(); }

}  // namespace platform
}  // namespace vornelix
