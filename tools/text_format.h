// How names, which are arbitrary bytes, are written out and read back.
#pragma once

#include <cstddef>
#include <string>

namespace vornelix {
namespace tool {

// A byte that never reaches the tool's output raw: below 0x20 (tab, line
// breaks, escape and the rest) or 0x7F.
bool IsControlByte(unsigned char byte);

// The length (1 to 4) of the UTF-8 character at text[at], which must lie in
// the text, with its code point in *codePoint; 0 when the bytes there are
// no UTF-8 (a stray continuation byte, a sequence cut short, an overlong
// form, a UTF-16 surrogate, a value past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at,
                           char32_t* codePoint);

// Whether the whole text is UTF-8.
bool IsValidUtf8(const std::string& text);

// A name as list and export write it and import reads it: tab, line feed
// and carriage return become \t, \n and \r, a backslash becomes \\, every
// other control byte becomes \xNN (two upper-case hex digits). What a
// terminal could act on beyond those is written \xNN byte by byte too: a C1
// control (U+0080 to U+009F) in UTF-8, a byte from 0x80 to 0x9F that is no
// part of UTF-8 (a raw C1 control), and the bidirectional controls U+202A
// to U+202E and U+2066 to U+2069. Every other byte, the rest of UTF-8 and
// other bytes from 0xA0 up, stays as it is. The result holds no control
// byte, so it can stand in a line beside a tab, and UnescapeName gives the
// name back byte for byte.
std::string EscapedName(const std::string& name);

// The inverse of EscapedName for one name of a line. Also takes lower-case
// hex digits. False, with *why set, for an unknown escape, a backslash at
// the end, an escaped zero byte (a name ends at its first zero byte) or a
// raw control byte.
bool UnescapeName(const std::string& text, std::string* name, std::string* why);

// `text` with its control bytes, C1 and bidirectional controls escaped as
// EscapedName does and everything else, backslashes included, as it is:
// for paths and messages, which must not move the cursor, retitle a
// terminal or reorder a line either.
std::string WithoutControlBytes(const std::string& text);

// A name in JSON. A name that is UTF-8 is a JSON string of its text:
// '"' and '\\' are escaped, and the C0 controls, DEL, the C1 and
// bidirectional controls and U+2028, U+2029 are written \uXXXX (\t, \n, \r
// by name), so that a JSON parser gives back the same text. A name that is
// no UTF-8 is the array of its byte values, [99, 97, 102, 233], from which
// a reader takes the bytes back exactly.
std::string JsonName(const std::string& bytes);

// A name for people reading a dump: in double quotes, '"' and '\\' escaped,
// control bytes and bytes from 0x80 up as \xHH, so the line stays ASCII.
std::string QuotedName(const std::string& bytes);

// "1 problem", "2 problems": `count` and the noun, plural unless it is 1.
std::string CountOf(std::size_t count, const char* noun);
// The same with a plural of its own: "1 entry", "2 entries".
std::string CountOf(std::size_t count, const char* noun, const char* plural);

}  // namespace tool
}  // namespace vornelix
