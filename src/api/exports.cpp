// The four exported functions. Each checks its arguments first, then works
// on the process's list through TCList alone, and turns everything that
// happens inside into a result code: no exception of the library leaves
// these functions. Each runs with the thread's cancellation held off
// (CancellationShield, the first object of each, so the last to go): no
// cancellation acts inside the library, and one that came during the call
// acts after it.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "api/argument_check.h"
#include "api/process_list.h"
#include "base/phase_timing.h"
#include "file_list/file_tc_list.h"
#include "lists/memory_tc_list.h"
#include "platform/platform.h"
#include "vornelix.h"

using vornelix::ProcessList;
using vornelix::TCList;

namespace {

using SystemError = vornelix::Win32Exception<std::string, std::runtime_error>;

std::unique_ptr<TCList> CreateList(const char* dir) {
  if (dir == nullptr) return std::make_unique<vornelix::MemoryTCList>();
  return std::make_unique<vornelix::FileTCList>(dir);
}

int CreateAndInstall(const char* dir) {
  try {
    ProcessList::Install(CreateList(dir));
    return TC_OK;
  } catch (const SystemError& error) {
    // Reported last, so the code (and errno on POSIX) reaches the host after
    // everything that ran while the partly built list was taken apart.
    vornelix::platform::ReportFailureToHost(error.Code(), error.SystemError());
    return TC_E_WIN32;
  } catch (const std::bad_alloc&) {
    vornelix::platform::ReportFailureToHost(
        vornelix::win32::kErrorNotEnoughMemory, 0);
    return TC_E_WIN32;
  } catch (...) {
    return TC_E_UNEXPECTED;
  }
}

}  // namespace

extern "C" {

VORNELIX_API int VORNELIX_CALL vornelixInitialize(const char* dir) {
  const vornelix::platform::CancellationShield shield;
  if (dir != nullptr &&
      !vornelix::IsValidString(dir, vornelix::kMaxDirectoryBytes)) {
    return TC_E_INVALID_ARG;
  }
  if (ProcessList::IsInstalled()) return TC_E_ALREADY_INITIALIZED;
  return CreateAndInstall(dir);
}

VORNELIX_API int VORNELIX_CALL vornelixFinalize(void) {
  const vornelix::platform::CancellationShield shield;
  return ProcessList::Release() ? TC_OK : TC_E_NOT_INITIALIZED;
}

VORNELIX_API int VORNELIX_CALL vornelixAddTrackingCookie(const char* group,
                                                         const char* cookie) {
  const vornelix::platform::CancellationShield shield;
  if (!vornelix::AreValidNames(group, cookie)) {
    return TC_E_INVALID_ARG;
  }
  VORNELIX_PHASE_EDGES(vornelix::phases::kListPointer);
  ProcessList::Use use(true);
  TCList* list = use.List();
  if (list == nullptr) return TC_E_NOT_INITIALIZED;
  // A listed entry is mostly answered without the lock, while the call's
  // pass reads; the rest, and all that the list cannot vouch for, take it.
  try {
    return list->AddInCall(group, cookie, use.Pass()) ? TC_ADDED
                                                      : TC_ALREADY_LISTED;
  } catch (...) {
    use.ReleaseFailed();
    return TC_E_UNEXPECTED;
  }
}

VORNELIX_API int VORNELIX_CALL
vornelixRemoveTrackingCookie(const char* group, const char* cookie) {
  const vornelix::platform::CancellationShield shield;
  // A cookie given with a null group is ignored, but must be valid all the
  // same.
  if (!vornelix::AreValidOptionalNames(group, cookie)) {
    return TC_E_INVALID_ARG;
  }
  VORNELIX_PHASE_EDGES(vornelix::phases::kListPointer);
  ProcessList::Use use(false);
  TCList* list = use.List();
  if (list == nullptr) return TC_E_NOT_INITIALIZED;
  try {
    list->Remove(group, cookie);
    return TC_OK;
  } catch (...) {
    use.ReleaseFailed();
    return TC_E_UNEXPECTED;
  }
}

}  // extern "C"
