#include "api/argument_check.h"

#include "base/phase_timing.h"

namespace vornelix {

namespace {

bool IsValidName(const char* name, platform::StringCheckMemo* memo) {
  return IsValidString(name, kMaxNameBytes, memo) && name[0] != '\0';
}

bool IsValidOptionalName(const char* name, platform::StringCheckMemo* memo) {
  return name == nullptr || IsValidName(name, memo);
}

}  // namespace

bool IsValidString(const char* text, std::size_t limit,
                   platform::StringCheckMemo* memo) {
  if (text == nullptr) return false;
  // The check tells whether it met the terminator among the bytes it read.
  bool terminated = false;
  return platform::IsReadableString(text, limit + 1, memo, &terminated) &&
         terminated;
}

// Two names of one call often share a page (literals, neighbouring heap
// blocks); the memo lets the second check skip asking for it again.
bool AreValidNames(const char* group, const char* cookie) {
  VORNELIX_PHASE(phases::kStringCheck);
  platform::StringCheckMemo memo;
  return IsValidName(group, &memo) && IsValidName(cookie, &memo);
}

bool AreValidOptionalNames(const char* group, const char* cookie) {
  VORNELIX_PHASE(phases::kStringCheck);
  platform::StringCheckMemo memo;
  return IsValidOptionalName(group, &memo) &&
         IsValidOptionalName(cookie, &memo);
}

}  // namespace vornelix
