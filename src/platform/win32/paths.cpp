// Path conventions of Windows: '\\' is the separator, '/' is taken as one
// too, and paths are strings in the ANSI code page, which may have
// double-byte characters.
#include "platform/platform.h"
#include "platform/win32/ansi_path.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

namespace win32backend {

namespace {

bool IsSeparatorByte(unsigned char byte) { return byte == '\\' || byte == '/'; }

}  // namespace

bool EndsWithSeparatorInCodePage(const char* path, unsigned codePage) {
  if (path == nullptr || path[0] == '\0') return false;
  // Walk character by character from the start: only there is it known
  // which bytes are lead bytes. A lead byte right before the terminator is
  // a character of its own (a cut-off double-byte character). CharNextA
  // would do the same walk, but it lives in USER32, which the library does
  // not import.
  const unsigned char* at = reinterpret_cast<const unsigned char*>(path);
  const unsigned char* last = at;
  while (*at != '\0') {
    last = at;
    bool doubleByte = ::IsDBCSLeadByteEx(codePage, *at) && at[1] != '\0';
    at += doubleByte ? 2 : 1;
  }
  // A double-byte character's first byte is a lead byte, never a separator.
  return IsSeparatorByte(*last);
}

}  // namespace win32backend

char PathSeparator() { return '\\'; }

bool EndsWithPathSeparator(const char* path) {
  return win32backend::EndsWithSeparatorInCodePage(path, CP_ACP);
}

std::size_t MaxPathBytes() { return MAX_PATH; }

}  // namespace platform
}  // namespace vornelix
