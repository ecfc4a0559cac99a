// One line of the import (and export) format: the escaped group name, a
// tab, the escaped cookie name (see EscapedName).
#pragma once

#include <cstddef>
#include <string>

#include "lists/list_limits.h"

namespace vornelix {
namespace tool {

// The longest line, without its line feed, that can hold an entry: two
// names of the longest length with every byte escaped as \xNN, the tab
// between them and a trailing CR. A longer line is malformed whatever it
// holds, so it need not be read whole.
constexpr std::size_t kMaxImportLineBytes = 2 * kMaxNameBytes * 4 + 2;

// Splits `line` (without its line feed; one trailing "\r" is dropped) at
// its tab and unescapes both names. False, with *why set, when the line is
// malformed: no tab or more than one, an escape that UnescapeName refuses,
// a raw control byte, or a name that is empty or over 256 bytes once
// unescaped.
bool ParseImportLine(std::string line, std::string* group, std::string* cookie,
                     std::string* why);

// Whether the list takes `name` as the exported functions do: 1 to 256
// bytes. *why says what is wrong otherwise.
bool IsAcceptedName(const std::string& name, const char* what,
                    std::string* why);

}  // namespace tool
}  // namespace vornelix
