// The data file for the commands that change it (the repair, remove): a
// DataFileSession that holds the file's lock over the whole change, and
// the entries of a directory for the commands that only read them, which
// come from the inspection library (inspect_reader.h), the tool's one way
// of reading a file.
//
// A session here runs while it holds the lock and ends before anything is
// printed, so a slow reader of the output never keeps live hosts waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/data_file_session.h"
#include "inspect_reader.h"
#include "store/name_table.h"

namespace vornelix {
namespace tool {

// Opens the data file of `dir` for `command`. When it cannot be read as a
// data file (missing, empty, without the magic word, too short, a system
// error), or cannot be mapped at all when `anyFile` is set, prints why and
// returns false with *exitCode set.
// The repair opens the session with Access::kRepair, for a writable view.
bool OpenForReading(
    const std::string& command, const std::string& dir, bool anyFile,
    DataFileSession* session, int* exitCode,
    DataFileSession::Access access = DataFileSession::Access::kRead);

// Reports a structure that the accessors refused: the file is damaged.
int ReportDamage(const std::string& command, const DataFileSession& session);

// The name in a slot: its bytes up to the first zero byte (at most 256).
std::string SlotName(const NameTable& table, std::uint32_t slot);

// Every entry in pair order, as stored, read through the inspection
// library. Prints why and returns a non-zero
// exit code when the file cannot be read or a pair names no stored name.
int ReadEntries(const std::string& command, const std::string& dir,
                std::vector<Entry>* entries);

}  // namespace tool
}  // namespace vornelix
