// The last character of an ANSI path, found with regard to the double-byte
// characters of a code page. Used by EndsWithPathSeparator with the system's
// ANSI code page; declared here so that the tests can name a double-byte
// code page whatever the code page of the test process is.
#pragma once

namespace vornelix {
namespace platform {
namespace win32backend {

// Whether the last character of `path` in `codePage` is '\\' or '/'. A trail
// byte of a double-byte character never counts, even when its code is that
// of a backslash (0x5C is a trail byte of many Shift-JIS characters). Null
// and empty paths end in no separator.
bool EndsWithSeparatorInCodePage(const char* path, unsigned codePage);

}  // namespace win32backend
}  // namespace platform
}  // namespace vornelix
