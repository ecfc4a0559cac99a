// check: the full structural check, one line per problem.
#include <string>
#include <vector>

#include "commands.h"
#include "inspect_reader.h"
#include "output.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

// The check runs in the inspection library, over one consistent view.
int CheckThroughLibrary(const std::string& dir,
                        std::vector<Finding>* problems) {
  InspectReader reader;
  // Any file that can be mapped is checked: one without the magic word, or
  // too short, is reported as a problem, not refused.
  const int opened = reader.Open("check", dir, true);
  if (opened != kExitOk) return opened;
  return reader.Check(problems);
}

}  // namespace

int RunCheck(const Arguments& args) {
  std::vector<Finding> problems;
  int exitCode = CheckThroughLibrary(args.operands[0], &problems);
  if (exitCode != kExitOk) return exitCode;
  std::string out;
  for (const Finding& problem : problems) {
    out += problem.kind + ": " + problem.text + "\n";
  }
  out += problems.empty()
             ? std::string("sound\n")
             : "not sound: " + CountOf(problems.size(), "problem") + "\n";
  Print(out);
  return problems.empty() ? kExitOk : kExitProblems;
}

}  // namespace tool
}  // namespace vornelix
