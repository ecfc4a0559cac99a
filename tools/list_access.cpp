#include "list_access.h"

#include "inspect/data_file_session.h"
#include "lists/list_limits.h"
#include "output.h"
#include "read_access.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

// Decides whether the list may be opened. Where the session holds the
// file's lock, the caller constructs the list while it is still held (the
// list takes the same lock again), so no other process can remove or format
// the file in between; the list itself never formats a file that another
// process filled meanwhile, nor one that is no data file.
bool MayOpen(const std::string& command, DataFileSession* session,
             const std::string& dir, MissingFile missing, int* exitCode) {
  *exitCode = kExitFailed;
  DataFileSession::OpenResult result;
  if (!OpenSession(command, dir, session, &result)) return false;
  std::string where = command + ": " + session->Path();
  if (result == DataFileSession::OpenResult::kMissing) {
    if (missing == MissingFile::kCreate) return true;
    PrintError(where + ": no data file (nothing created)");
    return false;
  }
  // An empty file is one whose creation was cut short; the list makes it a
  // new data file, as it does at initialisation.
  if (result == DataFileSession::OpenResult::kEmpty) return true;
  if (result == DataFileSession::OpenResult::kTooLong) {
    PrintError(where + ": not a vornelix data file (left as it is)");
    return false;
  }
  if (session->IsDataFile()) return true;
  PrintError(where + ": not a vornelix data file (left as it is)");
  return false;
}

}  // namespace

std::unique_ptr<FileTCList> OpenList(const std::string& command,
                                     const std::string& dir,
                                     MissingFile missing, int* exitCode) {
  if (dir.size() > kMaxDirectoryBytes) {
    PrintError(command + ": TC_E_INVALID_ARG: the directory has more than " +
               std::to_string(kMaxDirectoryBytes) + " bytes");
    *exitCode = kExitUsage;
    return nullptr;
  }
  DataFileSession session;
  if (!MayOpen(command, &session, dir, missing, exitCode)) return nullptr;
  try {
    return std::make_unique<FileTCList>(dir.c_str());
  } catch (const TCList::Exception& error) {
    ReportFailure(command, DataFilePath(dir), "opening the data file",
                  FailureText(error));
    *exitCode = kExitFailed;
    return nullptr;
  }
}

}  // namespace tool
}  // namespace vornelix
