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

namespace {

// Writes the table of phases as aligned text for a terminal or as Markdown
// for a note; the cells are the same.
void PrintPhaseTable(const Results& results, std::FILE* out, bool markdown) {
  auto cell = [&](const std::string& text, int width) {
    if (markdown) {
      std::fprintf(out, " %s |", text.c_str());
    } else {
      std::fprintf(out, " %*s", width, text.c_str());
    }
  };
  auto lead = [&](const std::string& workload, const std::string& n,
                  const std::string& measured) {
    if (markdown) {
      std::fprintf(out, "| %s | %s | %s |", workload.c_str(), n.c_str(),
                   measured.c_str());
    } else {
      std::fprintf(out, "%-13s %7s %9s", workload.c_str(), n.c_str(),
                   measured.c_str());
    }
  };
  lead("workload", "N", "measured");
  for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
    cell(PhaseColumn(p), 6);
  }
  cell("clock", 6);
  cell("rest", 6);
  cell("repeats", 8);
  std::fprintf(out, "\n");
  if (markdown) {
    std::fprintf(out, "|---|--:|--:|");
    for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
      std::fprintf(out, "--:|");
    }
    std::fprintf(out, "--:|--:|--:|\n");
  }
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    const Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      const Cell& measured = results.At(workload, n, 0);
      if (!HasPhases(measured)) continue;
      const PhaseRow row = RowOf(measured, results.phaseClock);
      lead(WorkloadName(workload), std::to_string(n), FormatNs(row.measured));
      for (std::uint32_t p = kFirstShownPhase; p <= kLastShownPhase; ++p) {
        cell(Short(row.phase[p]), 6);
      }
      cell(Short(row.clock), 6);
      cell(Short(row.rest), 6);
      cell(Repeats(row.repeats), 8);
      std::fprintf(out, "\n");
    }
  }
  std::fprintf(out, "\n");
  PrintLegend(results, out, markdown ? "- " : "  ");
}

}  // namespace

void PrintPhases(const Results& results, std::FILE* out) {
  if (!kPhasesTimed) return;
  std::fprintf(out, "\n%s by phase, ns per operation:\n\n",
               results.Systems()[0].c_str());
  PrintPhaseTable(results, out, false);
}

void PrintPhasesMarkdown(const Results& results, std::FILE* out) {
  if (!kPhasesTimed) return;
  PrintPhaseTable(results, out, true);
}

}  // namespace bench
}  // namespace vornelix
