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

// The format that export writes and import reads: its first line is
// "vornelix export N", N the version of the format. Files of an older tool
// have no such line; their lines are read alike.
constexpr int kExportFormat = 1;
constexpr char kExportVersionPrefix[] = "vornelix export ";

// The line that begins an export.
std::string ExportVersionLine();

// Whether `line` (without its line feed; one trailing "\r" is dropped) is a
// version line; *version is then its number (0 when it is no number that
// this tool can read). A version line holds no tab, so it is never an
// entry.
bool IsVersionLine(std::string line, int* version);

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
