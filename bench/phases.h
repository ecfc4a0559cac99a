// The per-phase breakdown of vornelix's operations. The library counts it
// only when built with VORNELIX_PHASE_TIMING (preset bench-phases), and
// then the benchmark links it statically to read the counters; in every
// other build the counters read as zeros and nothing here is printed.
#pragma once

#include <cstdint>

#include "base/phase_timing.h"

namespace vornelix {
namespace bench {

using PhaseTotals = phases::Totals;

#if defined(VORNELIX_PHASE_TIMING)
constexpr bool kPhasesTimed = true;
#else
constexpr bool kPhasesTimed = false;
#endif

// This thread's counters (other processes report theirs); zeros without
// phase timing.
PhaseTotals ReadPhases();
PhaseTotals Subtract(const PhaseTotals& later, const PhaseTotals& earlier);
void AddTo(PhaseTotals& total, const PhaseTotals& more);

// The phases that the breakdown shows, in order.
constexpr std::uint32_t kFirstShownPhase = phases::kStringCheck;
constexpr std::uint32_t kLastShownPhase = phases::kJournalNote;
// A short column head and a description for the legend.
const char* PhaseColumn(std::uint32_t phase);
const char* PhaseMeaning(std::uint32_t phase);

// How the library's clock ticks relate to nanoseconds, and what one phase
// boundary costs.
struct PhaseClock {
  double ticksPerNs = 1;
  double boundaryTicks = 0;
  double BoundaryNs() const { return boundaryTicks / ticksPerNs; }
};
// Measures both; without phase timing, returns the defaults.
PhaseClock CalibratePhaseClock();

}  // namespace bench
}  // namespace vornelix
