// Cancellation held off for the length of an exported call. Setting the
// state is an atomic update of the thread's own word in the C library, no
// system call.
#include <pthread.h>

#include "platform/platform.h"

namespace vornelix {
namespace platform {

int HoldOffCancellation() {
  int previous = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  return previous;
}

// A caller that had cancellation disabled keeps it so. Under asynchronous
// cancellation, a cancellation that came meanwhile acts inside this call:
// it unwinds from here into the caller's frames.
void RestoreCancellation(int previous) {
  if (previous == PTHREAD_CANCEL_ENABLE) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  }
}

}  // namespace platform
}  // namespace vornelix
