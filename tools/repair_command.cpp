// check --repair: puts right, under the data file's lock, the traces that a
// process killed in the middle of an operation may leave (leaked words,
// a repeated pair, leftover bytes of an empty slot), and only those. A file
// with any other problem is left exactly as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "file_list/change_journal.h"
#include "inspect/repair.h"
#include "output.h"
#include "read_access.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"
#include "system_failure.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

std::string ProblemLine(const Problem& problem) {
  return std::string(ProblemKindName(problem.kind)) + ": " + problem.text +
         "\n";
}

struct Report {
  std::string out;
  int exitCode = kExitOk;
};

Report Describe(const RepairOutcome& outcome) {
  Report report;
  if (!outcome.plan.CanRepair()) {
    for (const Problem& problem : outcome.remaining)
      report.out += ProblemLine(problem);
    report.out +=
        "not repaired: the file has damage that --repair does not mend; "
        "nothing was changed\n";
    report.exitCode = kExitProblems;
    return report;
  }
  for (const std::string& change : outcome.changes) {
    report.out += "repaired: " + change + "\n";
  }
  for (const Problem& problem : outcome.remaining)
    report.out += ProblemLine(problem);
  if (!outcome.remaining.empty()) {
    report.out += "not sound after repair: " +
                  CountOf(outcome.remaining.size(), "problem") + "\n";
    report.exitCode = kExitProblems;
  } else {
    report.out += outcome.changed ? "sound\n" : "sound: nothing to repair\n";
  }
  return report;
}

// Everything that reads or writes the file runs while the session holds
// the lock; the report is printed after it has let go.
int RepairUnderLock(const std::string& dir, Report* report) {
  DataFileSession session;
  int exitCode;
  if (!OpenForReading("check", dir, true, &session, &exitCode,
                      DataFileSession::Access::kRepair)) {
    return exitCode;
  }
  try {
    // Lists open in other processes keep indexes over the tables; moving
    // the change counter before any write makes them read the file afresh,
    // and readers that take no lock see a change under way until it ends.
    const UntoldChange change(session.HeldLock());
    std::string lengthened;
    if (session.IsDataFile() &&
        PlanRepair(session.Words(), session.FileBytes()).CanRepair() &&
        !IsWholeChunks(session.FileBytes())) {
      // A process was killed while it lengthened the file: the length is
      // made whole chunks, and the words added go to the heap below.
      const std::uint64_t before = session.FileBytes();
      session.MakeWholeChunks();
      lengthened = "made the file " + std::to_string(session.FileBytes()) +
                   " bytes long (it had " + std::to_string(before) +
                   "), a whole number of chunks";
    }
    *report =
        Describe(RepairDataFile(session.WritableWords(), session.FileBytes()));
    if (!lengthened.empty()) {
      report->out = "repaired: " + lengthened + "\n" + report->out;
    }
  } catch (const SystemError& error) {
    ReportFailure("check", session.Path(),
                  "lengthening the data file to whole chunks",
                  FailureText(error));
    return kExitFailed;
  } catch (const DamageException&) {
    return ReportDamage("check", session);
  }
  return kExitOk;
}

}  // namespace

int RunRepair(const Arguments& args) {
  Report report;
  const int exitCode = RepairUnderLock(args.operands[0], &report);
  if (exitCode != kExitOk) return exitCode;
  Print(report.out);
  return report.exitCode;
}

int RunCheckOrRepair(const Arguments& args) {
  return args.repair ? RunRepair(args) : RunCheck(args);
}

}  // namespace tool
}  // namespace vornelix
