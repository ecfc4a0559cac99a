/*
 * Works on snapshots of the phase counters: one is taken before and one after a stretch of work,
 * their difference is what the stretch cost, and differences can be summed. The calibration
 * supplies the factors that turn ticks into nanoseconds and take out the cost of the boundaries
 * themselves. Without phase timing the snapshots are zeros and the clock keeps its defaults, so
 * callers compile unchanged.
 */
#include "phases.h"

#include <vector>

#include "clock.h"
#include "stats.h"

namespace vornelix {
namespace bench {

namespace {

struct PhaseText {
  const char* column;
  const char* meaning;
};

// In the order of phases::Phase, which names the first and last entries.
constexpr PhaseText kPhaseTexts[] = {
    {"", ""},
    {"check", "the readability check of the names"},
    {"list", "loading and dropping the process's list pointer"},
    {"lock", "the lock, take and release"},
    {"look", "the change counter and the replay of others' changes"},
    {"names", "the name look-ups"},
    {"pair", "the pair look-up in the index"},
    {"index",
     "index upkeep: noting pairs in and out of the process's "
     "index, rebuilding it"},
    {"checks", "the checks of the tables and the free list before a write"},
    {"search", "the search of the mapped pair table for a removal"},
    {"move", "pair moves behind a removal"},
    {"growth",
     "growth: the failed run, its exception, file extension, "
     "remap, heap growth"},
    {"slots", "slot writes (store or clear a name)"},
    {"append", "pair appends"},
    {"notes", "journal notes (open, write, close an entry)"},
    {"", ""},
};
// This checks the number of rows, not their order: a new phase needs its row at the same position
// as in the enum, or the later columns get the wrong heads.
static_assert(sizeof kPhaseTexts / sizeof kPhaseTexts[0] == phases::kPhaseCount,
              "one text for each phase");

#if defined(VORNELIX_PHASE_TIMING)
constexpr int kCalibrationRuns = 7;
constexpr int kBoundaryPairsPerRun = 200000;
constexpr std::int64_t kTickWindowNs = 50 * 1000 * 1000;
#endif

}  // namespace

PhaseTotals ReadPhases() {
#if defined(VORNELIX_PHASE_TIMING)
  return phases::Read();
#else
  return PhaseTotals{};
#endif
}

// Both snapshots must come from the same thread, the later one second, since the counters belong
// to a thread.
PhaseTotals Subtract(const PhaseTotals& later, const PhaseTotals& earlier) {
  PhaseTotals difference{};
  for (std::uint32_t p = 0; p < phases::kPhaseCount; ++p) {
    difference.ticks[p] = later.ticks[p] - earlier.ticks[p];
    difference.intervals[p] = later.intervals[p] - earlier.intervals[p];
    difference.entries[p] = later.entries[p] - earlier.entries[p];
  }
  difference.boundaries = later.boundaries - earlier.boundaries;
  return difference;
}

// Adds in place, so the total must start as zeros or as an earlier sum.
void AddTo(PhaseTotals& total, const PhaseTotals& more) {
  for (std::uint32_t p = 0; p < phases::kPhaseCount; ++p) {
    total.ticks[p] += more.ticks[p];
    total.intervals[p] += more.intervals[p];
    total.entries[p] += more.entries[p];
  }
  total.boundaries += more.boundaries;
}

// The phase indexes the table unchecked and must be below phases::kPhaseCount.
const char* PhaseColumn(std::uint32_t phase) {
  return kPhaseTexts[phase].column;
}
const char* PhaseMeaning(std::uint32_t phase) {
  return kPhaseTexts[phase].meaning;
}

PhaseClock CalibratePhaseClock() {
  PhaseClock clock;
#if defined(VORNELIX_PHASE_TIMING)
  // Ticks and nanoseconds are read side by side at both ends of a 50 ms spin, so the gap between
  // the two reads hardly counts. 150000000 ticks over 50000000 ns would give 3 ticks per ns.
  const std::uint64_t startTicks = phases::Ticks();
  const std::int64_t start = NowNs();
  while (NowNs() - start < kTickWindowNs) {
  }
  clock.ticksPerNs = static_cast<double>(phases::Ticks() - startTicks) /
                     static_cast<double>(NowNs() - start);
  // Empty phases, as the library's boundaries are: two per pass.
  std::vector<double> runs;
  for (int run = 0; run < kCalibrationRuns; ++run) {
    const std::uint64_t begin = phases::Ticks();
    for (int i = 0; i < kBoundaryPairsPerRun; ++i) {
      VORNELIX_PHASE(phases::kCalibration);
    }
    // A run passes 2 * 200000 = 400000 boundaries, so this is ticks per boundary, with the loop's
    // own small cost included.
    runs.push_back(static_cast<double>(phases::Ticks() - begin) /
                   (2.0 * kBoundaryPairsPerRun));
  }
  // The median keeps a run that was interrupted from shifting the result.
  clock.boundaryTicks = Median(runs);
#endif
  return clock;
}

}  // namespace bench
}  // namespace vornelix
