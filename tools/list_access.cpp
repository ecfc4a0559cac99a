#include "list_access.h"

#include "inspect_reader.h"
#include "lists/list_limits.h"
#include "output.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

// Decides, from the inspection library's look at the file, whether the list
// may be opened. The look lets the file go before it returns; what may
// change before the list opens the file is safe for the list alone: it
// never formats a file that another process filled meanwhile, nor one that
// is no data file (it refuses it, untouched), and one that a host created
// meanwhile is a data file. Only a file deleted in that moment by another
// program (no list deletes one) would come back, made by the list, empty.
bool MayOpen(const std::string& command, const std::string& dir,
             MissingFile missing, int* exitCode) {
  *exitCode = kExitFailed;
  InspectReader reader;
  bool absent = false;
  if (reader.Look(command, dir, &absent) != kExitOk) return false;
  std::string where = command + ": " + DataFilePath(dir);
  if (absent) {
    if (missing == MissingFile::kCreate) return true;
    PrintError(where + ": no data file (nothing created)");
    return false;
  }
  switch (reader.File().state) {
    case VORNELIX_INSPECT_FILE_DATA:
    // An empty file is one whose creation was cut short; the list makes it
    // a new data file, as it does at initialisation.
    case VORNELIX_INSPECT_FILE_EMPTY:
      return true;
    default:
      PrintError(where + ": not a vornelix data file (left as it is)");
      return false;
  }
}

}  // namespace

std::unique_ptr<EditedList> OpenList(const std::string& command,
                                     const std::string& dir,
                                     MissingFile missing, int* exitCode) {
  if (dir.size() > kMaxDirectoryBytes) {
    PrintError(command + ": TC_E_INVALID_ARG: the directory has more than " +
               std::to_string(kMaxDirectoryBytes) + " bytes");
    *exitCode = kExitUsage;
    return nullptr;
  }
  if (!MayOpen(command, dir, missing, exitCode)) return nullptr;
  try {
    return std::make_unique<EditedList>(dir.c_str());
  } catch (const TCList::Exception& error) {
    ReportFailure(command, DataFilePath(dir), "opening the data file",
                  FailureText(error));
    *exitCode = kExitFailed;
    return nullptr;
  }
}

}  // namespace tool
}  // namespace vornelix
