// The calling thread's last error, as GetLastError and SetLastError keep it.
#include "platform/platform.h"

namespace vornelix {
namespace platform {

namespace {
thread_local std::uint32_t threadLastError = win32::kErrorSuccess;
}  // namespace

std::uint32_t GetThreadLastError() { return threadLastError; }

void SetThreadLastError(std::uint32_t code) { threadLastError = code; }

}  // namespace platform
}  // namespace vornelix
