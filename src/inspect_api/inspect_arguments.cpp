#include "inspect_api/inspect_arguments.h"

#include <cstring>

#include "lists/list_limits.h"
#include "platform/platform.h"

namespace vornelix {
namespace inspectapi {

bool IsValidString(const char* text, std::size_t limit) {
  if (text == nullptr) return false;
  if (!platform::IsReadableString(text, limit + 1, nullptr)) return false;
  // memchr stops at the first zero byte, so it reads nothing that the
  // check above did not find readable.
  return std::memchr(text, 0, limit + 1) != nullptr;
}

bool AreValidNames(const char* group, const char* cookie) {
  return IsValidString(group, kMaxNameBytes) && group[0] != '\0' &&
         IsValidString(cookie, kMaxNameBytes) && cookie[0] != '\0';
}

}  // namespace inspectapi
}  // namespace vornelix
