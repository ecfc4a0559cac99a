// add and remove: one list operation each. add prints its result by name;
// remove prints how many entries it removed, and says so when nothing that
// it named was listed.
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "import_line.h"
#include "list_access.h"
#include "output.h"
#include "read_access.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"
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
// one entry. Read while the caller holds the lock, so that the removal
// that follows under the same take removes exactly these.
std::uint32_t CountMatching(const DataFileSession& session, const char* group,
                            const char* cookie) {
  const PairTable& pairs = session.Pairs();
  if (group == nullptr) return pairs.Count();
  const std::uint32_t groupSlot = session.Groups().Find(group);
  if (groupSlot == kNotFound) return 0;
  if (cookie != nullptr) {
    const std::uint32_t cookieSlot = session.Cookies().Find(cookie);
    return cookieSlot != kNotFound && pairs.Contains(groupSlot, cookieSlot) ? 1
                                                                            : 0;
  }
  std::uint32_t count = 0;
  for (std::uint32_t k = 0; k < pairs.Count(); ++k) {
    if (pairs.GroupAt(k) == groupSlot) ++count;
  }
  return count;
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
  std::unique_ptr<FileTCList> list =
      OpenList("remove", dir, MissingFile::kRefuse, &exitCode);
  if (list == nullptr) return exitCode;
  const char* group = operands.size() > 1 ? operands[1].c_str() : nullptr;
  const char* cookie = operands.size() > 2 ? operands[2].c_str() : nullptr;
  const char* operation = cookie != nullptr  ? "removing the entry"
                          : group != nullptr ? "removing the group"
                                             : "removing every entry";
  std::uint32_t removed = 0;
  {
    // One take of the lock over the count and the removal; the session and
    // the list take it again inside (the lock counts its takes).
    DataFileSession session;
    if (!OpenForReading("remove", dir, false, &session, &exitCode)) {
      return exitCode;
    }
    try {
      removed = CountMatching(session, group, cookie);
      list->Remove(group, cookie);
    } catch (const DamageException&) {
      return ReportDamage("remove", session);
    } catch (const TCList::Exception& error) {
      ReportFailure("remove", DataFilePath(dir), operation, FailureText(error));
      return kExitFailed;
    }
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
