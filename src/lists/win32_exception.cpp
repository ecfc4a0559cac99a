/*
 * Turns an error code into the message text of an exception.
 */
#include "lists/win32_exception.h"

namespace vornelix {

std::string FormatWin32Message(std::uint32_t code) {
  char digits[16];
  // 0xFFFFFFFF gives -1; the longest result, -2147483648, takes 12 bytes with its terminator.
  std::snprintf(digits, sizeof digits, "%d", static_cast<std::int32_t>(code));
  std::string message = "Error: ";
  message += digits;
  std::string text;
  if (platform::FormatErrorText(code, &text)) {
    message += ": ";
    message += text;
  }
  return message;
}

}  // namespace vornelix
