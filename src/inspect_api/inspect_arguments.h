// Checks of the strings that a host passes to the inspection library, as
// the core library checks its own: the system is asked whether the bytes
// may be read before any is.
#pragma once

#include <cstddef>

namespace vornelix {
namespace inspectapi {

// True exactly when `text` is not null, its first limit + 1 bytes (or the
// bytes up to its terminator) may be read, and a zero byte is among them.
bool IsValidString(const char* text, std::size_t limit);

// Both names valid (at most kMaxNameBytes) and not empty.
bool AreValidNames(const char* group, const char* cookie);

}  // namespace inspectapi
}  // namespace vornelix
