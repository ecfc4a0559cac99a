// How an export turns what happened inside into a result code: a refusal
// or an exception becomes VORNELIX_INSPECT_E_WIN32 with the thread's last
// error (and errno on POSIX), handed to the host last of all, after every
// view of the file has been let go (closing the file and letting the lock
// go may change the thread's last error). No exception leaves Guarded.
#pragma once

#include <cstdint>
#include <new>

#include "inspect/data_file_session.h"
#include "inspect_api/read_view.h"
#include "platform/platform.h"
#include "platform/win32_errors.h"
#include "store/damage_exception.h"
#include "vornelix_inspect.h"

namespace vornelix {
namespace inspectapi {

// A failure that a read found, to be handed to the host.
struct Refusal {
  std::uint32_t code = 0;
  int systemError = 0;
};

// A refusal of the library's own (no system call failed).
inline int Refuse(std::uint32_t code, Refusal* refusal) {
  refusal->code = code;
  refusal->systemError = 0;
  return VORNELIX_INSPECT_E_WIN32;
}

inline int Refuse(const ReadView& view, Refusal* refusal) {
  refusal->code = view.Refusal();
  refusal->systemError = view.RefusalSystemError();
  return VORNELIX_INSPECT_E_WIN32;
}

inline int Report(const Refusal& refusal) {
  platform::ReportFailureToHost(refusal.code, refusal.systemError);
  return VORNELIX_INSPECT_E_WIN32;
}

// Runs `read(&refusal)`, whose views end when it returns, and reports a
// refusal it returned. An exception reaches its handler after the view it
// left has been taken apart.
template <typename Read>
int Guarded(Read read) {
  Refusal refusal;
  try {
    const int result = read(&refusal);
    return result == VORNELIX_INSPECT_E_WIN32 ? Report(refusal) : result;
  } catch (const SystemError& error) {
    return Report({error.Code(), error.SystemError()});
  } catch (const DamageException&) {
    return Report({win32::kErrorFileCorrupt, 0});
  } catch (const std::bad_alloc&) {
    return Report({win32::kErrorNotEnoughMemory, 0});
  } catch (...) {
    return VORNELIX_INSPECT_E_UNEXPECTED;
  }
}

}  // namespace inspectapi
}  // namespace vornelix
