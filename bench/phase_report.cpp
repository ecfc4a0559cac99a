// The per-phase breakdown of the library under test, in a build with phase
// timing: for each workload and N, ns per operation in each phase, the cost
// of the clock reads at the phase boundaries, and the rest that no phase
// covers (the benchmark's loop, the calls, the checks between phases).
#include <algorithm>
#include <string>
#include <vector>

#include "format.h"
#include "results.h"

namespace vornelix {
namespace bench {

namespace {

// One row of the breakdown, in ns per operation.
struct PhaseRow {
  double measured = 0;
  double phase[phases::kPhaseCount] = {};
  double clock = 0;
  double rest = 0;
  double repeats = 0;  // runs repeated for growth, per operation
};

// The clock reads' own cost is taken out of each phase (one boundary per
// interval charged to it) and shown on its own.
PhaseRow RowOf(const Cell& cell, const PhaseClock& clock) {
  PhaseRow row;
  const double ops = static_cast<double>(cell.timedOps);
  row.measured = cell.timedNs / ops;
  double covered = 0;
  for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
    const double ticks =
        static_cast<double>(cell.phases.ticks[p]) -
        static_cast<double>(cell.phases.intervals[p]) * clock.boundaryTicks;
    row.phase[p] = std::max(0.0, ticks / clock.ticksPerNs / ops);
    covered += row.phase[p];
  }
  row.clock =
      static_cast<double>(cell.phases.boundaries) * clock.BoundaryNs() / ops;
  row.rest = row.measured - covered - row.clock;
  row.repeats = static_cast<double>(cell.phases.entries[phases::kGrowth]) / ops;
  return row;
}

bool HasPhases(const Cell& cell) { return cell.timedOps > 0 && !cell.skipped; }

std::string Short(double ns) {
  if (ns >= 100) return Format("%.0f", ns);
  if (ns >= 0.05 || ns <= -0.05) return Format("%.1f", ns);
  return "0";
}

std::string Repeats(double perOp) {
  return perOp > 0 ? Format("%.4f", perOp) : "0";
}

void PrintLegend(const Results& results, std::FILE* out, const char* prefix) {
  std::fprintf(out,
               "%smeasured: ns per operation in this build, whose boundaries "
               "read the clock (%.1f ns a read; the clock column adds them up, "
               "and each phase is shown without them); contention: per "
               "operation of one of the 4 processes, in its own time\n",
               prefix, results.phaseClock.BoundaryNs());
  for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
    std::fprintf(out, "%s%s: %s\n", prefix, PhaseColumn(p), PhaseMeaning(p));
  }
  std::fprintf(out,
               "%srest: measured minus the phases and the clock (the "
               "benchmark's loop, the calls, the checks between the phases)\n"
               "%srepeats: runs of an add repeated after growth, per "
               "operation\n",
               prefix, prefix);
}

}  // namespace

void PrintPhases(const Results& results, std::FILE* out) {
  if (!kPhasesTimed) return;
  std::fprintf(out, "\n%s by phase, ns per operation:\n\n%-13s %7s %9s",
               results.Systems()[0].c_str(), "workload", "N", "measured");
  for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
    std::fprintf(out, " %6s", PhaseColumn(p));
  }
  std::fprintf(out, " %6s %6s %8s\n", "clock", "rest", "repeats");
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    const Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      const Cell& cell = results.At(workload, n, 0);
      if (!HasPhases(cell)) continue;
      const PhaseRow row = RowOf(cell, results.phaseClock);
      std::fprintf(out, "%-13s %7zu %9s", WorkloadName(workload), n,
                   FormatNs(row.measured).c_str());
      for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
        std::fprintf(out, " %6s", Short(row.phase[p]).c_str());
      }
      std::fprintf(out, " %6s %6s %8s\n", Short(row.clock).c_str(),
                   Short(row.rest).c_str(), Repeats(row.repeats).c_str());
    }
  }
  std::fprintf(out, "\n");
  PrintLegend(results, out, "  ");
}

void PrintPhasesMarkdown(const Results& results, std::FILE* out) {
  if (!kPhasesTimed) return;
  std::fprintf(out, "| workload | N | measured |");
  for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
    std::fprintf(out, " %s |", PhaseColumn(p));
  }
  std::fprintf(out, " clock | rest | repeats |\n|---|--:|--:|");
  for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
    std::fprintf(out, "--:|");
  }
  std::fprintf(out, "--:|--:|--:|\n");
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    const Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      const Cell& cell = results.At(workload, n, 0);
      if (!HasPhases(cell)) continue;
      const PhaseRow row = RowOf(cell, results.phaseClock);
      std::fprintf(out, "| %s | %zu | %s |", WorkloadName(workload), n,
                   FormatNs(row.measured).c_str());
      for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
        std::fprintf(out, " %s |", Short(row.phase[p]).c_str());
      }
      std::fprintf(out, " %s | %s | %s |\n", Short(row.clock).c_str(),
                   Short(row.rest).c_str(), Repeats(row.repeats).c_str());
    }
  }
  std::fprintf(out, "\n");
  PrintLegend(results, out, "- ");
}

}  // namespace bench
}  // namespace vornelix
