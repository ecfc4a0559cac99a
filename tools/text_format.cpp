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

// The escape of a control byte: one of the three named ones, else \xNN.
std::string ControlEscape(unsigned char byte) {
  switch (byte) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    default:
      return Escaped("\\x%02X", byte);
  }
}

// The value of a hex digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte after a backslash, for a message: itself when it is printable
// ASCII, else its value.
std::string Shown(unsigned char byte) {
  if (byte > 0x20 && byte < 0x7F)
    return std::string("'") + static_cast<char>(byte) + "'";
  return Escaped("0x%02X", byte);
}

// Reads the escape that begins with the backslash at text[*at], appends its
// byte to *name and moves *at past it.
bool ReadEscape(const std::string& text, std::size_t* at, std::string* name,
                std::string* why) {
  std::size_t start = *at;
  if (start + 1 >= text.size()) {
    *why = "a backslash at the end, escaping nothing";
    return false;
  }
  char kind = text[start + 1];
  *at = start + 2;
  switch (kind) {
    case 't':
      *name += '\t';
      return true;
    case 'n':
      *name += '\n';
      return true;
    case 'r':
      *name += '\r';
      return true;
    case '\\':
      *name += '\\';
      return true;
    case 'x':
      break;
    default:
      *why = "unknown escape: a backslash then " +
             Shown(static_cast<unsigned char>(kind)) + " at byte " +
             std::to_string(start) + " (escapes: \\t \\n \\r \\\\ \\xNN)";
      return false;
  }
  int high = start + 2 < text.size() ? HexValue(text[start + 2]) : -1;
  int low = start + 3 < text.size() ? HexValue(text[start + 3]) : -1;
  if (high < 0 || low < 0) {
    *why = "\\x without two hex digits at byte " + std::to_string(start);
    return false;
  }
  if (high == 0 && low == 0) {
    *why = "\\x00 at byte " + std::to_string(start) +
           ": a name holds no zero byte";
    return false;
  }
  *name += static_cast<char>(high * 16 + low);
  *at = start + 4;
  return true;
}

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

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

std::string EscapedName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (IsControlByte(byte)) {
      out += ControlEscape(byte);
    } else {
      out += c;
    }
  }
  return out;
}

bool UnescapeName(const std::string& text, std::string* name,
                  std::string* why) {
  name->clear();
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\\') {
      if (!ReadEscape(text, &at, name, why)) return false;
    } else if (IsControlByte(byte)) {
      *why = "the control byte " + Escaped("0x%02X", byte) + " at byte " +
             std::to_string(at) + " (written as an escape, it is taken)";
      return false;
    } else {
      *name += text[at++];
    }
  }
  return true;
}

std::string WithoutControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (IsControlByte(byte)) {
      out += ControlEscape(byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string JsonString(const std::string& bytes) {
  return QuotedWith(bytes, "\\u%04X");
}

std::string QuotedName(const std::string& bytes) {
  return QuotedWith(bytes, "\\x%02X");
}

std::string CountOf(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace tool
}  // namespace vornelix
