// Checks of the strings that a host passes to the exported functions.
#pragma once

#include <cstddef>

#include "lists/list_limits.h"
#include "platform/platform.h"

namespace vornelix {

// True exactly when `text` is not null, the system reports its first
// limit + 1 bytes (or the bytes up to its terminator) readable, and a zero
// byte occurs among them. Reads no byte beyond the first limit + 1.
// `memo` is shared by the checks of one call (see platform.h).
bool IsValidString(const char* text, std::size_t limit,
                   platform::StringCheckMemo* memo = nullptr);

// The group and the cookie of an Add: both valid and not empty.
bool AreValidNames(const char* group, const char* cookie);
// The group and the cookie of a Remove: each null, or valid and not empty.
bool AreValidOptionalNames(const char* group, const char* cookie);

}  // namespace vornelix
