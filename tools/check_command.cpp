// check: the full structural check, one line per problem.
#include <string>
#include <vector>

#include "commands.h"
#include "inspect/structure_check.h"
#include "output.h"
#include "read_access.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

// Copies the problems out while the session holds the lock.
int CheckUnderLock(const std::string& dir, std::vector<Problem>* problems) {
  DataFileSession session;
  int exitCode;
  // Any file that can be mapped is checked: one without the magic word, or
  // too short, is reported as a problem, not refused.
  if (!OpenForReading("check", dir, true, &session, &exitCode)) {
    return exitCode;
  }
  *problems = InspectDataFile(session.Words(), session.FileBytes()).problems;
  return kExitOk;
}

}  // namespace

int RunCheck(const Arguments& args) {
  std::vector<Problem> problems;
  int exitCode = CheckUnderLock(args.operands[0], &problems);
  if (exitCode != kExitOk) return exitCode;
  std::string out;
  for (const Problem& problem : problems) {
    out +=
        std::string(ProblemKindName(problem.kind)) + ": " + problem.text + "\n";
  }
  out += problems.empty()
             ? std::string("sound\n")
             : "not sound: " + CountOf(problems.size(), "problem") + "\n";
  Print(out);
  return problems.empty() ? kExitOk : kExitProblems;
}

}  // namespace tool
}  // namespace vornelix
