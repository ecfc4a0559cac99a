// check --repair: puts right, under the named lock, the traces that a
// process killed in the middle of an operation may leave (leaked words,
// a repeated pair, leftover bytes of an empty slot), and only those. A file
// with any other problem is left exactly as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "platform/platform.h"
#include "read_access.h"
#include "system_failure.h"
#include "text_format.h"
#include "store/damage_exception.h"
#include "file_list/change_journal.h"
#include "inspect/repair.h"

namespace vornelix {
namespace tool {

namespace {

std::string ProblemLine(const Problem& problem) {
  return std::string(ProblemKindName(problem.kind)) + ": " + problem.text + "\n";
}

// A second, writable view of the file that the session has open and
// locked. The session stays the lock's holder for as long as this lives.
class WritableView {
 public:
  explicit WritableView(const std::string& path)
      : file(platform::OpenAlwaysFile(path.c_str())) {
    if (!file.IsValid()) {
      Fail("opening the data file for writing");
      return;
    }
    mapping = platform::ScopedMapping(platform::CreateWholeFileMapping(file.Get()));
    if (mapping.IsValid()) {
      view = platform::ScopedView(platform::MapWholeView(mapping.Get()));
    }
    if (!view.IsValid()) Fail("mapping the data file for writing");
  }

  std::uint32_t* words() const { return static_cast<std::uint32_t*>(view.Get()); }
  bool IsValid() const { return view.IsValid(); }
  // When not valid: what failed, and how.
  const char* failedStep() const { return failedStep_; }
  const std::string& failure() const { return failure_; }

 private:
  // Keeps the failure as the call left it, before anything else can change
  // the thread's last error.
  void Fail(const char* step) {
    failedStep_ = step;
    failure_ = FailureText(SystemError(platform::GetThreadLastError()));
  }

  platform::ScopedFile file;
  platform::ScopedMapping mapping;
  platform::ScopedView view;
  const char* failedStep_ = "";
  std::string failure_;
};

struct Report {
  std::string out;
  int exitCode = kExitOk;
};

Report Describe(const RepairOutcome& outcome) {
  Report report;
  if (!outcome.plan.CanRepair()) {
    for (const Problem& problem : outcome.remaining) report.out += ProblemLine(problem);
    report.out +=
        "not repaired: the file has damage that --repair does not mend; "
        "nothing was changed\n";
    report.exitCode = kExitProblems;
    return report;
  }
  for (const std::string& change : outcome.changes) {
    report.out += "repaired: " + change + "\n";
  }
  for (const Problem& problem : outcome.remaining) report.out += ProblemLine(problem);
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
  if (!OpenForReading("check", dir, true, &session, &exitCode)) return exitCode;
  WritableView writable(session.path());
  if (!writable.IsValid()) {
    ReportFailure("check", session.path(), writable.failedStep(),
                  writable.failure());
    return kExitFailed;
  }
  try {
    // Lists open in other processes keep indexes over the tables; moving
    // the change counter before any write makes them read the file afresh.
    MarkDataFilesChanged();
    *report = Describe(RepairDataFile(writable.words(), session.fileBytes()));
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
