// add and remove: one list operation each, printing its result by name.
#include <memory>
#include <string>

#include "commands.h"
#include "import_line.h"
#include "list_access.h"
#include "output.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

bool CheckNames(const std::string& command, const Arguments& args) {
  static const char* const kWhat[] = {"group", "cookie"};
  for (std::size_t i = 1; i < args.operands.size(); ++i) {
    std::string why;
    if (!IsAcceptedName(args.operands[i], kWhat[i - 1], &why)) {
      PrintError(command + ": TC_E_INVALID_ARG: " + why);
      return false;
    }
  }
  return true;
}

}  // namespace

int RunAdd(const Arguments& args) {
  if (!CheckNames("add", args)) return kExitUsage;
  int exitCode;
  std::unique_ptr<FileTCList> list =
      OpenList("add", args.operands[0], MissingFile::kCreate, &exitCode);
  if (list == nullptr) return exitCode;
  try {
    bool added = list->Add(args.operands[1].c_str(), args.operands[2].c_str());
    Print(added ? "TC_ADDED\n" : "TC_ALREADY_LISTED\n");
  } catch (const TCList::Exception& error) {
    ReportFailure("add", DataFilePath(args.operands[0]), "adding the entry",
                  FailureText(error));
    return kExitFailed;
  }
  return kExitOk;
}

// remove DIR: everything; remove DIR GROUP: the group; remove DIR GROUP
// COOKIE: one entry.
int RunRemove(const Arguments& args) {
  if (!CheckNames("remove", args)) return kExitUsage;
  int exitCode;
  std::unique_ptr<FileTCList> list =
      OpenList("remove", args.operands[0], MissingFile::kRefuse, &exitCode);
  if (list == nullptr) return exitCode;
  const auto& operands = args.operands;
  const char* group = operands.size() > 1 ? operands[1].c_str() : nullptr;
  const char* cookie = operands.size() > 2 ? operands[2].c_str() : nullptr;
  try {
    list->Remove(group, cookie);
    Print("TC_OK\n");
  } catch (const TCList::Exception& error) {
    const char* operation = cookie != nullptr  ? "removing the entry"
                            : group != nullptr ? "removing the group"
                                               : "removing every entry";
    ReportFailure("remove", DataFilePath(args.operands[0]), operation,
                  FailureText(error));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vornelix
