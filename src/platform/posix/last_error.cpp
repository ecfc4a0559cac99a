// The calling thread's last error, as GetLastError and SetLastError keep it,
// and the errno value whose failure set it, for those who want the system's
// own number beside the Win32 code.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"

namespace vornelix {
namespace platform {

namespace {
thread_local std::uint32_t threadLastError = win32::kErrorSuccess;
// The errno value behind threadLastError; 0 when the library set the code
// itself.
thread_local int threadSystemError = 0;
}  // namespace

std::uint32_t GetThreadLastError() { return threadLastError; }

void SetThreadLastError(std::uint32_t code) {
  threadLastError = code;
  threadSystemError = 0;
}

void ReportFailureToHost(std::uint32_t code, int systemError) {
  threadLastError = code;
  threadSystemError = systemError;
  errno =
      systemError != 0 ? systemError : posixbackend::ErrnoForOwnRefusal(code);
}

int SystemErrorBehind(std::uint32_t code) {
  return code == threadLastError ? threadSystemError : 0;
}

std::string SystemErrorText(int systemError) {
  if (systemError == 0) return std::string();
  char buffer[256];
  // The GNU strerror_r returns its text, which may not be in the buffer; the
  // XSI one fills the buffer. Both are thread-safe, unlike strerror.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(systemError, buffer, sizeof buffer);
#else
  if (strerror_r(systemError, buffer, sizeof buffer) != 0) return std::string();
  return buffer;
#endif
}

namespace posixbackend {

void SetLastErrorFromErrno(int error) {
  threadLastError = Win32ErrorFromErrno(error);
  threadSystemError = error;
}

bool FailWithCode(std::uint32_t code) {
  SetThreadLastError(code);
  return false;
}

bool FailWithErrno(int error) {
  SetLastErrorFromErrno(error);
  return false;
}

}  // namespace posixbackend

}  // namespace platform
}  // namespace vornelix
