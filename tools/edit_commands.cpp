// add and remove: one list operation each. add prints its result by name;
// remove prints how many entries it removed, and says so when nothing that
// it named was listed.
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "import_line.h"
#include "inspect_reader.h"
#include "list_access.h"
#include "output.h"
#include "system_failure.h"
#include "text_format.h"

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

// The entries that a removal of (group, cookie) takes, as the list finds
// them: every entry (no group), the entries of a group (no cookie), or the
// one entry. Read through the inspection library while the caller holds
// the list's lock, which the library's read takes again on this thread, so
// that the removal that follows under the same take removes exactly these.
int CountMatching(const InspectReader& reader, const char* group,
                  const char* cookie, unsigned long* count) {
  if (group == nullptr) return reader.Count(count);
  if (cookie == nullptr) return reader.CountGroup(group, count);
  bool listed = false;
  const int result = reader.IsListed(group, cookie, &listed);
  *count = listed ? 1 : 0;
  return result;
}

// What a removal names, for its messages: the names escaped as list writes
// them, tab between.
std::string Named(const char* group, const char* cookie) {
  if (group == nullptr) return "every entry";
  if (cookie == nullptr) return "group " + EscapedName(group);
  return EscapedName(group) + "\t" + EscapedName(cookie);
}

}  // namespace

int RunAdd(const Arguments& args) {
  if (!CheckNames("add", args)) return kExitUsage;
  int exitCode;
  std::unique_ptr<EditedList> list =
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

// remove DIR --all: everything; remove DIR GROUP: the group; remove DIR
// GROUP COOKIE: one entry. Without names it removes nothing unless --all
// says so, since one forgotten operand must not empty a list.
int RunRemove(const Arguments& args) {
  const auto& operands = args.operands;
  if (operands.size() == 1 && !args.all) {
    PrintError(
        "remove: no GROUP given: \"vornelix remove DIR --all\" removes "
        "every entry (see vornelix remove --help)");
    return kExitUsage;
  }
  if (operands.size() > 1 && args.all) {
    PrintError("remove: --all removes every entry and takes no GROUP");
    return kExitUsage;
  }
  if (!CheckNames("remove", args)) return kExitUsage;
  const std::string& dir = operands[0];
  int exitCode;
  std::unique_ptr<EditedList> list =
      OpenList("remove", dir, MissingFile::kRefuse, &exitCode);
  if (list == nullptr) return exitCode;
  const char* group = operands.size() > 1 ? operands[1].c_str() : nullptr;
  const char* cookie = operands.size() > 2 ? operands[2].c_str() : nullptr;
  const char* operation = cookie != nullptr  ? "removing the entry"
                          : group != nullptr ? "removing the group"
                                             : "removing every entry";
  unsigned long removed = 0;
  try {
    // One take of the lock over the count and the removal; the library's
    // count and the list's removal take it again inside (the lock counts
    // the thread's takes).
    EditedList::LockTake take(*list);
    InspectReader reader;
    bool missing = false;
    exitCode = reader.Look("remove", dir, &missing);
    if (exitCode != kExitOk) return exitCode;
    exitCode = CountMatching(reader, group, cookie, &removed);
    if (exitCode != kExitOk) return exitCode;
    list->Remove(group, cookie);
  } catch (const TCList::Exception& error) {
    ReportFailure("remove", DataFilePath(dir), operation, FailureText(error));
    return kExitFailed;
  }
  Print("removed " + CountOf(removed, "entry", "entries") + "\n");
  if (removed == 0 && group != nullptr) {
    PrintError("remove: not listed: " + Named(group, cookie) +
               "; nothing removed");
    return kExitProblems;
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vornelix
