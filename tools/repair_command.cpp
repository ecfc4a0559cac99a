// check --repair: puts right, under the data file's lock, the traces that a
// process killed in the middle of an operation may leave (leaked words,
// a repeated pair, leftover bytes of an empty slot), and only those. A file
// with any other problem is left exactly as it is.
#include <string>
#include <vector>

#include "commands.h"
#include "inspect_reader.h"
#include "output.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

std::string ProblemLine(const Finding& problem) {
  return problem.kind + ": " + problem.text + "\n";
}

struct Report {
  std::string out;
  int exitCode = kExitOk;
};

// The library's report as the tool prints it: what was written ("repaired:
// ..."), then the check's problems afterwards, then the verdict.
Report Describe(const std::vector<Finding>& lines, int repairResult) {
  Report report;
  std::vector<Finding> remaining;
  bool changed = false;
  for (const Finding& line : lines) {
    if (line.kind == "lengthened" || line.kind == "repaired") {
      report.out += "repaired: " + line.text + "\n";
      changed = changed || line.kind == "repaired";
    } else {
      remaining.push_back(line);
    }
  }
  if (repairResult == VORNELIX_INSPECT_NOT_REPAIRED) {
    for (const Finding& problem : remaining) report.out += ProblemLine(problem);
    report.out +=
        "not repaired: the file has damage that --repair does not mend; "
        "nothing was changed\n";
    report.exitCode = kExitProblems;
    return report;
  }
  for (const Finding& problem : remaining) report.out += ProblemLine(problem);
  if (!remaining.empty()) {
    report.out +=
        "not sound after repair: " + CountOf(remaining.size(), "problem") +
        "\n";
    report.exitCode = kExitProblems;
  } else {
    report.out += changed ? "sound\n" : "sound: nothing to repair\n";
  }
  return report;
}

// The repair runs in the inspection library, which holds the data file's
// lock over it; the report is printed after it has let go.
int RepairThroughLibrary(const std::string& dir, Report* report) {
  InspectReader reader;
  // Any file that can be mapped is looked at: one without the magic word,
  // or too short, is reported as damage that the repair does not mend.
  int exitCode = reader.Open("check", dir, true);
  if (exitCode != kExitOk) return exitCode;
  std::vector<Finding> lines;
  int repairResult = VORNELIX_INSPECT_OK;
  exitCode = reader.Repair(&lines, &repairResult);
  if (exitCode != kExitOk) return exitCode;
  *report = Describe(lines, repairResult);
  return kExitOk;
}

}  // namespace

int RunRepair(const Arguments& args) {
  Report report;
  const int exitCode = RepairThroughLibrary(args.operands[0], &report);
  if (exitCode != kExitOk) return exitCode;
  Print(report.out);
  return report.exitCode;
}

int RunCheckOrRepair(const Arguments& args) {
  return args.repair ? RunRepair(args) : RunCheck(args);
}

}  // namespace tool
}  // namespace vornelix
