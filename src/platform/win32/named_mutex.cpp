// The named mutex (the lock of every list on Windows) is a Win32 mutex:
// owned by a thread, counting its takes, and left abandoned (WAIT_ABANDONED
// for the next waiter) when its owner ends without releasing it. The system
// gives all of this; the backend only forwards.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

using win32backend::FromWin32;
using win32backend::ToWin32;

MutexHandle OpenNamedMutex(const char* name) {
  // Not initially owned; an existing mutex of that name is opened, which is
  // the normal case and deliberately not told apart.
  return FromWin32<MutexHandle>(::CreateMutexA(nullptr, FALSE, name));
}

WaitResult WaitForMutex(MutexHandle mutex) {
  switch (::WaitForSingleObject(ToWin32(mutex), INFINITE)) {
    case WAIT_OBJECT_0:
      return WaitResult::kAcquired;
    case WAIT_ABANDONED:
      return WaitResult::kAbandoned;
    case WAIT_FAILED:
      return WaitResult::kFailed;
    default:
      // Neither a time-out nor an alert can end an infinite, non-alertable
      // wait; should the system report anything else, the mutex is not held
      // and the caller needs a code to report.
      ::SetLastError(ERROR_INVALID_FUNCTION);
      return WaitResult::kFailed;
  }
}

bool ReleaseMutexTake(MutexHandle mutex) {
  return ::ReleaseMutex(ToWin32(mutex)) != FALSE;
}

bool CloseMutex(MutexHandle mutex) {
  return ::CloseHandle(ToWin32(mutex)) != FALSE;
}

// Other programs that speak the data file's format open this lock by name
// without knowing of any coordination area, so none is offered here: the
// lists then check the file at every operation.
bool FindCoordinationArea(MutexHandle, CoordinationArea*) { return false; }

}  // namespace platform
}  // namespace vornelix
