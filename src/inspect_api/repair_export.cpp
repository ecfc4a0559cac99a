// The repair, exported: the one function of the inspection library that
// writes. It opens the data file for writing under its lock, moves the
// change counter first (an UntoldChange, so every list reads the file afresh
// and readers without the lock see a change under way), and mends the traces
// that a process killed inside an operation leaves, and only those.
#include <cstdint>
#include <memory>
#include <string>

#include "file_list/change_journal.h"
#include "inspect/data_file_session.h"
#include "inspect/repair.h"
#include "inspect_api/guarded.h"
#include "inspect_api/handles.h"
#include "platform/platform.h"
#include "platform/win32_errors.h"
#include "store/file_layout.h"
#include "vornelix_inspect.h"

namespace {

using vornelix::DataFileSession;
using vornelix::inspectapi::Guarded;
using vornelix::inspectapi::Refusal;
using vornelix::inspectapi::Refuse;
namespace platform = vornelix::platform;
namespace win32 = vornelix::win32;

void AddProblems(const std::vector<vornelix::Problem>& problems,
                 VornelixInspectFindings* report) {
  for (const vornelix::Problem& problem : problems) {
    report->Add(vornelix::ProblemKindName(problem.kind), problem.text);
  }
}

// Opens the session for the repair; false, with the refusal set, when there
// is nothing that the repair may work on.
bool OpenForRepair(const std::string& directory, DataFileSession* session,
                   Refusal* refusal) {
  switch (session->Open(directory.c_str(), DataFileSession::Access::kRepair)) {
    case DataFileSession::OpenResult::kMissing:
      refusal->code = platform::GetThreadLastError();
      refusal->systemError = platform::SystemErrorBehind(refusal->code);
      return false;
    case DataFileSession::OpenResult::kEmpty:
    case DataFileSession::OpenResult::kTooLong:
      Refuse(win32::kErrorFileInvalid, refusal);
      return false;
    case DataFileSession::OpenResult::kOpened:
      break;
  }
  return true;
}

// The step of a repair that may fail after the file was opened.
constexpr const char kLengthening[] =
    "lengthening the data file to whole chunks";

// The repair under the session's lock. A file cut short while it was
// lengthened is first made whole chunks, so that the repair hands the words
// added to the heap; *lengthening tells whether that was under way.
int RepairUnderLock(DataFileSession* session, VornelixInspectFindings* report,
                    bool* lengthening) {
  const vornelix::UntoldChange change(session->HeldLock());
  if (session->IsDataFile() &&
      vornelix::PlanRepair(session->Words(), session->FileBytes())
          .CanRepair() &&
      !vornelix::IsWholeChunks(session->FileBytes())) {
    const std::uint64_t before = session->FileBytes();
    *lengthening = true;
    session->MakeWholeChunks();
    *lengthening = false;
    report->Add("lengthened",
                "made the file " + std::to_string(session->FileBytes()) +
                    " bytes long (it had " + std::to_string(before) +
                    "), a whole number of chunks");
  }
  const vornelix::RepairOutcome outcome =
      vornelix::RepairDataFile(session->WritableWords(), session->FileBytes());
  if (!outcome.plan.CanRepair()) {
    AddProblems(outcome.remaining, report);
    return VORNELIX_INSPECT_NOT_REPAIRED;
  }
  for (const std::string& line : outcome.changes) report->Add("repaired", line);
  AddProblems(outcome.remaining, report);
  return VORNELIX_INSPECT_OK;
}

}  // namespace

extern "C" {

VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL vornelixInspectRepair(
    VornelixInspect* inspect, VornelixInspectFindings** report) {
  const platform::CancellationShield shield;
  if (report == nullptr) return VORNELIX_INSPECT_E_INVALID_ARG;
  *report = nullptr;
  if (inspect == nullptr) return VORNELIX_INSPECT_E_INVALID_ARG;
  // The report of a failed lengthening is made first, so that nothing is
  // allocated after the failure has been handed to the host.
  std::unique_ptr<VornelixInspectFindings> failed;
  std::unique_ptr<VornelixInspectFindings> done;
  bool lengthening = false;
  const int result = Guarded([&](Refusal* refusal) {
    failed = std::make_unique<VornelixInspectFindings>();
    failed->Add("failed", kLengthening);
    auto found = std::make_unique<VornelixInspectFindings>();
    DataFileSession session;
    if (!OpenForRepair(inspect->directory, &session, refusal)) {
      return VORNELIX_INSPECT_E_WIN32;
    }
    const int repaired = RepairUnderLock(&session, found.get(), &lengthening);
    done = std::move(found);
    return repaired;
  });
  if (result >= 0) {
    *report = done.release();
  } else if (lengthening) {
    *report = failed.release();
  }
  return result;
}

}  // extern "C"
