// The case of ASCII letters, and nothing else: 'A' to 'Z' and 'a' to 'z'
// are the only bytes with another case, whatever the locale. Both kinds of
// list, and the check of the data file, compare names so.
#pragma once

namespace vornelix {

constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c;
}

constexpr unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

}  // namespace vornelix
