/*
 * In timing builds, holds each thread's counters; Read copies the calling thread's totals.
 */
#include "base/phase_timing.h"

#if defined(VORNELIX_PHASE_TIMING)

namespace vornelix {
namespace phases {

thread_local ThreadState state;

Totals Read() { return state.totals; }

}  // namespace phases
}  // namespace vornelix

#endif
