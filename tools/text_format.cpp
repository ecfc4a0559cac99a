#include "text_format.h"

#include <cstdio>

namespace vornelix {
namespace tool {

namespace {

std::string Escaped(const char* format, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, byte);
  return buffer;
}

}  // namespace

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

std::size_t FindControlByte(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsControlByte(static_cast<unsigned char>(name[i]))) return i;
  }
  return std::string::npos;
}

namespace {
// Quotes `bytes`, escaping '"', '\\', control bytes and bytes from 0x80 with
// `byteFormat` (which takes the byte's value).
std::string QuotedWith(const std::string& bytes, const char* byteFormat) {
  std::string out = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (IsControlByte(byte) || byte >= 0x80) {
      out += Escaped(byteFormat, byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}
}  // namespace

std::string JsonString(const std::string& bytes) {
  return QuotedWith(bytes, "\\u%04X");
}

std::string QuotedName(const std::string& bytes) {
  return QuotedWith(bytes, "\\x%02X");
}

}  // namespace tool
}  // namespace vornelix
