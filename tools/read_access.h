// The entries of a directory for the commands that only read them, from
// the inspection library (inspect_reader.h), the tool's one way of reading
// a file, and the names of a name table in the tool's own copy of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect_reader.h"
#include "store/name_table.h"

namespace vornelix {
namespace tool {

// The name in a slot: its bytes up to the first zero byte (at most 256).
std::string SlotName(const NameTable& table, std::uint32_t slot);

// Every entry in pair order, as stored, read through the inspection
// library. Prints why and returns a non-zero
// exit code when the file cannot be read or a pair names no stored name.
int ReadEntries(const std::string& command, const std::string& dir,
                std::vector<Entry>* entries);

}  // namespace tool
}  // namespace vornelix
