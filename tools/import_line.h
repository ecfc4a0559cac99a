// One line of the import (and export) format: group<TAB>cookie.
#pragma once

#include <string>

namespace vornelix {
namespace tool {

// Splits `line` (without its line break; one trailing "\r" is dropped) into
// a group and a cookie. False, with *why set, when the line is malformed:
// no tab or more than one, an empty name, a name over 256 bytes, or a name
// with a control byte.
bool ParseImportLine(std::string line, std::string* group, std::string* cookie,
                     std::string* why);

// Whether the list takes `name` as the exported functions do: 1 to 256
// bytes. *why says what is wrong otherwise.
bool IsAcceptedName(const std::string& name, const char* what,
                    std::string* why);

}  // namespace tool
}  // namespace vornelix
