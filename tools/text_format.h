// How names, which are arbitrary bytes, are written out.
#pragma once

#include <cstddef>
#include <string>

namespace vornelix {
namespace tool {

// A byte that no line of the export format may carry in a name: below 0x20
// (tab, line breaks and the rest) or 0x7F.
bool IsControlByte(unsigned char byte);

// The position of the first control byte of `name`, or std::string::npos.
std::size_t FindControlByte(const std::string& name);

// A JSON string, quotes included. '"' and '\\' are escaped, and control
// bytes and every byte from 0x80 up become \u00XX: a JSON string carries
// the name's bytes as the code points U+0001 to U+00FF, one per byte.
std::string JsonString(const std::string& bytes);

// A name for people reading a dump: in double quotes, '"' and '\\' escaped,
// control bytes and bytes from 0x80 up as \xHH, so the line stays ASCII.
std::string QuotedName(const std::string& bytes);

}  // namespace tool
}  // namespace vornelix
