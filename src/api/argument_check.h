// Checks of the strings that a host passes to the exported functions.
#pragma once

#include <cstddef>

namespace vornelix {

constexpr std::size_t kMaxDirectoryBytes = 260;
constexpr std::size_t kMaxNameBytes = 256;

// True exactly when `text` is not null, the system reports its first
// limit + 1 bytes (or the bytes up to its terminator) readable, and a zero
// byte occurs among them. Reads no byte beyond the first limit + 1.
bool IsValidString(const char* text, std::size_t limit);

// A name for Add: valid and not empty.
bool IsValidName(const char* name);
// A name for Remove: null, or valid and not empty.
bool IsValidOptionalName(const char* name);

}  // namespace vornelix
