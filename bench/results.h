// What one run of the benchmark measured, and its forms of output: the
// table for a person, a compact Markdown table for a note, the same figures
// as CSV for the plot, and (with phase timing) the per-phase breakdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "phases.h"

namespace vornelix {
namespace bench {

enum class Workload {
  kBuild,
  kReAdd,
  kChurn,
  kRemoveGroup,
  kRemoveAll,
  kContention,
};
constexpr std::size_t kWorkloadCount = 6;

const char* WorkloadName(Workload workload);
Workload WorkloadAt(std::size_t index);

// One system, one workload, one N: the cost per operation of each
// repetition, and how many operations each one timed.
struct Cell {
  std::vector<double> nsPerOp;
  std::vector<double> opsPerRep;
  bool skipped = false;
  std::string note;
  // Over all repetitions: the time the operations took (for contention,
  // summed over the processes), their number, and what the library charged
  // to its phases meanwhile.
  double timedNs = 0;
  std::uint64_t timedOps = 0;
  PhaseTotals phases{};

  void Add(double ns, std::uint64_t ops) {
    nsPerOp.push_back(ns);
    opsPerRep.push_back(static_cast<double>(ops));
  }
  void AddPhases(const PhaseTotals& charged, double ns, std::uint64_t ops) {
    AddTo(phases, charged);
    timedNs += ns;
    timedOps += ops;
  }
  bool HasValue() const { return !skipped && !nsPerOp.empty(); }
  double MedianNs() const;
  double MedianOps() const;
};

struct Floors {
  double lockNs = 0;       // robust mutex, take and release
  double probeCallNs = 0;  // one rt_sigprocmask, as a readability probe
  double getppidNs = 0;    // the plainest system call
  double cacheMissNs = 0;  // one dependent load that misses
  std::map<std::size_t, double> pairMoveNs;  // by N: half the pair table

  double PairMoveNs(std::size_t n) const;
  // What every operation of the workload pays at least: the lock; for the
  // removals the move of the pairs behind the removed ones as well (half
  // the operations of churn are removals).
  double For(Workload workload, std::size_t n) const;
};

// A fresh process attaching to an existing list of N entries, one value per
// repetition: the open (vornelixInitialize, or the anchor's open), the first
// read after it (an add of a listed entry), and the anonymous memory that
// the process gained over both, in bytes.
struct AttachCell {
  std::vector<double> openNs;
  std::vector<double> firstReadNs;
  std::vector<double> anonymousBytes;
  bool HasValue() const { return !openNs.empty(); }
  double MedianOpenNs() const;
  double MedianFirstReadNs() const;
  // The median of the sums, open plus first read.
  double MedianAttachNs() const;
  double MedianAnonymousBytes() const;
};

// A writer's ops no slower than this are not kept: a longest op shown as
// this value was at most this long.
constexpr double kHoldResolutionNs = 2000;

// A second process writing (remove and add back, each op timed) while a
// fresh process attaches, one value per repetition: the longest op of the
// writer that overlapped the attach, the longest one in the time before it
// (what the machine gives without an attach), and how long the attach
// itself took.
struct HoldCell {
  std::vector<double> longestNs;
  std::vector<double> longestBeforeNs;
  std::vector<double> attachNs;
  bool HasValue() const { return !longestNs.empty(); }
};

// Throughput of the re-add and churn mix at one process count, one value
// per repetition; with phase timing also the library's lock phase.
struct ScalingCell {
  std::vector<double> opsPerSecond;
  double processNs = 0;  // summed over the processes and repetitions
  PhaseTotals phases{};
  bool HasValue() const { return !opsPerSecond.empty(); }
  double MedianOpsPerSecond() const;
};

// Systems by index; index 0 is the library under test, the others are the
// baselines that it is compared with.
class Results {
 public:
  Results(std::vector<std::string> systems, std::vector<std::size_t> sizes);

  Cell& At(Workload workload, std::size_t n, std::size_t system);
  const Cell& At(Workload workload, std::size_t n, std::size_t system) const;

  const std::vector<std::string>& Systems() const { return systems; }
  const std::vector<std::size_t>& Sizes() const { return sizes; }

  // The median ns per operation of the fastest baseline in the cell and its
  // index; 0 and 0 when no baseline has a value.
  double BestBaselineNs(Workload workload, std::size_t n,
                        std::size_t* best) const;

  Floors floors;
  PhaseClock phaseClock;
  std::vector<std::string> notes;  // printed under the table

  // Attach and the writer beside it: by N, then by system index (empty
  // cells for the systems that were not measured).
  std::vector<std::size_t> attachSizes;
  std::map<std::size_t, std::vector<AttachCell>> attach;
  std::map<std::size_t, std::vector<HoldCell>> hold;
  // Scaling at one N: by process count, then by system index.
  std::size_t scalingN = 0;
  std::vector<int> processCounts;
  std::map<int, std::vector<ScalingCell>> scaling;
  // The library's median ns per operation of an earlier run, by workload
  // and N (--baseline), for the comparison with it.
  std::map<std::pair<std::size_t, std::size_t>, double> baselineNs;

 private:
  std::vector<std::string> systems;
  std::vector<std::size_t> sizes;
  std::map<std::size_t, std::vector<Cell>> cells;  // by N
};

void PrintTable(const Results& results, std::FILE* out);
void PrintMarkdown(const Results& results, std::FILE* out);
// The breakdown of the library under test; prints nothing without phase
// timing.
void PrintPhases(const Results& results, std::FILE* out);
void PrintPhasesMarkdown(const Results& results, std::FILE* out);
// Raises std::runtime_error when the file cannot be written.
void WriteCsv(const Results& results, const std::string& path);
// The library's figures in a results.csv of an earlier run, for
// Results::baselineNs; raises std::runtime_error when it cannot read them.
std::map<std::pair<std::size_t, std::size_t>, double> ReadBaselineCsv(
    const std::string& path);

// The tables beyond the workloads' (summary.cpp), as aligned text or as
// Markdown: the ratios side by side, attach, the writer beside an attach,
// scaling, and the targets. Each prints nothing when its part did not run.
void PrintSideBySide(const Results& results, std::FILE* out, bool markdown);
void PrintAttach(const Results& results, std::FILE* out, bool markdown);
void PrintHold(const Results& results, std::FILE* out, bool markdown);
void PrintScaling(const Results& results, std::FILE* out, bool markdown);
void PrintTargets(const Results& results, std::FILE* out, bool markdown);

}  // namespace bench
}  // namespace vornelix
