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

// A character that a terminal acts on or that reorders the text around it:
// a C1 control, or a bidirectional embedding, override or isolate.
bool IsTerminalControl(char32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// Writes `text` for a person's terminal: every byte below 0x80 through
// `ascii`; a UTF-8 character as it is, unless it is a terminal control,
// whose bytes are each written \xNN; a byte of no valid UTF-8 as it is,
// unless it lies in 0x80 to 0x9F (a raw C1 control), written \xNN.
template <typename Ascii>
std::string ForTerminal(const std::string& text, Ascii ascii) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ascii(byte, &out);
      ++at;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text, at, &codePoint);
    if (length == 0) {
      if (byte <= 0x9F) {
        out += Escaped("\\x%02X", byte);
      } else {
        out += text[at];
      }
      ++at;
    } else if (IsTerminalControl(codePoint)) {
      for (std::size_t i = 0; i < length; ++i) {
        out += Escaped("\\x%02X", static_cast<unsigned char>(text[at + i]));
      }
      at += length;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

// A JSON string of text that is valid UTF-8. Beyond what JSON requires
// ('"', '\\' and the C0 controls), DEL, the terminal controls and the line
// and paragraph separators are written \uXXXX too, so that no string that a
// person reads can drive a terminal; a parser reads back the same text.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text, at, &codePoint);
    if (codePoint == '"' || codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(codePoint);
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint < 0x20 || codePoint == 0x7F ||
               IsTerminalControl(codePoint) || codePoint == 0x2028 ||
               codePoint == 0x2029) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X",
                    static_cast<unsigned>(codePoint));
      out += escape;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// A name that is no valid UTF-8, in JSON: the array of its byte values.
std::string JsonBytes(const std::string& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

}  // namespace

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

std::size_t Utf8SequenceAt(const std::string& text, std::size_t at,
                           char32_t* codePoint) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past Unicode are no UTF-8.
  if (value < least || (value >= 0xD800 && value <= 0xDFFF) ||
      value > 0x10FFFF) {
    return 0;
  }
  *codePoint = value;
  return length;
}

bool IsValidUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text, at, &codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string EscapedName(const std::string& name) {
  return ForTerminal(name, [](unsigned char byte, std::string* out) {
    if (byte == '\\') {
      *out += "\\\\";
    } else if (IsControlByte(byte)) {
      *out += ControlEscape(byte);
    } else {
      *out += static_cast<char>(byte);
    }
  });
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
  return ForTerminal(text, [](unsigned char byte, std::string* out) {
    if (IsControlByte(byte)) {
      *out += ControlEscape(byte);
    } else {
      *out += static_cast<char>(byte);
    }
  });
}

std::string JsonName(const std::string& bytes) {
  return IsValidUtf8(bytes) ? JsonText(bytes) : JsonBytes(bytes);
}

std::string QuotedName(const std::string& bytes) {
  return QuotedWith(bytes, "\\x%02X");
}

std::string CountOf(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string CountOf(std::size_t count, const char* noun, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? noun : plural);
}

}  // namespace tool
}  // namespace vornelix
