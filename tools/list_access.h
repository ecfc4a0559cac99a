// Opening the list for the commands that change it (add, remove, import).
#pragma once

#include <memory>
#include <string>

#include "file_list/file_tc_list.h"

namespace vornelix {
namespace tool {

enum class MissingFile { kCreate, kRefuse };

// Opens the list of `dir` as vornelixInitialize does, except that the tool
// never formats a file that is not a data file (it refuses it, untouched),
// and with kRefuse creates no missing one. Prints why and returns null, with
// *exitCode set, when the list cannot be opened.
std::unique_ptr<FileTCList> OpenList(const std::string& command,
                                     const std::string& dir,
                                     MissingFile missing, int* exitCode);

}  // namespace tool
}  // namespace vornelix
