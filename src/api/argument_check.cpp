#include "api/argument_check.h"

#include "platform/platform.h"

namespace vornelix {

bool IsValidString(const char* text, std::size_t limit) {
  if (text == nullptr) return false;
  if (!platform::IsReadableString(text, limit + 1)) return false;
  for (std::size_t i = 0; i <= limit; ++i) {
    if (text[i] == '\0') return true;
  }
  return false;
}

bool IsValidName(const char* name) {
  return IsValidString(name, kMaxNameBytes) && name[0] != '\0';
}

bool IsValidOptionalName(const char* name) {
  return name == nullptr || IsValidName(name);
}

}  // namespace vornelix
