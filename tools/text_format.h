// How names, which are arbitrary bytes, are written out and read back.
#pragma once

#include <cstddef>
#include <string>

namespace vornelix {
namespace tool {

// A byte that never reaches the tool's output raw: below 0x20 (tab, line
// breaks, escape and the rest) or 0x7F.
bool IsControlByte(unsigned char byte);

// A name as list and export write it and import reads it: tab, line feed
// and carriage return become \t, \n and \r, a backslash becomes \\, every
// other control byte becomes \xNN (two upper-case hex digits), and every
// other byte, those from 0x80 up included, stays as it is. The result holds
// no control byte, so it can stand in a line beside a tab.
std::string EscapedName(const std::string& name);

// The inverse of EscapedName for one name of a line. Also takes lower-case
// hex digits. False, with *why set, for an unknown escape, a backslash at
// the end, an escaped zero byte (a name ends at its first zero byte) or a
// raw control byte.
bool UnescapeName(const std::string& text, std::string* name, std::string* why);

// `text` with its control bytes escaped as EscapedName does and everything
// else, backslashes included, as it is: for paths and messages, which must
// not move the cursor or retitle a terminal either.
std::string WithoutControlBytes(const std::string& text);

// A JSON string, quotes included. '"' and '\\' are escaped, and control
// bytes and every byte from 0x80 up become \u00XX: a JSON string carries
// the name's bytes as the code points U+0001 to U+00FF, one per byte.
std::string JsonString(const std::string& bytes);

// A name for people reading a dump: in double quotes, '"' and '\\' escaped,
// control bytes and bytes from 0x80 up as \xHH, so the line stays ASCII.
std::string QuotedName(const std::string& bytes);

// "1 problem", "2 problems": `count` and the noun, plural unless it is 1.
std::string CountOf(std::size_t count, const char* noun);

}  // namespace tool
}  // namespace vornelix
