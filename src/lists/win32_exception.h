// The error for a failed system call: its Win32 error code and the message
// "Error: <code as a signed decimal>: <the system's text>".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace vornelix {

// Builds the message of a Win32Exception for `code`. The system's text is
// appended untrimmed, so its trailing line break stays; a code without text
// gives "Error: " and the digits alone.
std::string FormatWin32Message(std::uint32_t code);

template <typename String, typename Base>
class Win32Exception : public Base {
 public:
  // Also keeps the system's own number behind `code` (errno on POSIX), read
  // before the message is built, since finding the system's text may set
  // the last error.
  explicit Win32Exception(std::uint32_t code)
      : Win32Exception(code, platform::SystemErrorBehind(code)) {}

  std::uint32_t Code() const { return code_; }
  // The system's own number behind Code(), or 0 (see
  // platform::SystemErrorBehind).
  int SystemError() const { return systemError_; }

 private:
  Win32Exception(std::uint32_t code, int systemError)
      : Base(FormatWin32Message(code)),
        code_(code),
        systemError_(systemError) {}

  std::uint32_t code_;
  int systemError_;
};

}  // namespace vornelix
