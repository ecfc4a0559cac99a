// Opening the list for the commands that change it (add, remove, import).
#pragma once

#include <memory>
#include <string>

#include "file_list/file_tc_list.h"

namespace vornelix {
namespace tool {

enum class MissingFile { kCreate, kRefuse };

// The list of a directory as the tool changes it: the core's own FileTCList,
// whose lock the tool may hold over more than one call (remove holds one
// take over its count and its removal). A LockTake of this list is a take of
// the file's lock by the calling thread, which the inspection library's
// reads on the same thread take again, whichever copy of the internals
// takes it (the lock counts a thread's takes).
class EditedList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  using TCList::LockTake;
};

// Opens the list of `dir` as vornelixInitialize does, except that the tool
// never formats a file that is not a data file (it refuses it, untouched),
// and with kRefuse creates no missing one. Prints why and returns null, with
// *exitCode set, when the list cannot be opened.
std::unique_ptr<EditedList> OpenList(const std::string& command,
                                     const std::string& dir,
                                     MissingFile missing, int* exitCode);

}  // namespace tool
}  // namespace vornelix
