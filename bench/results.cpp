/*
 * Keeps the figures of a run by workload, N and system, reduces repetitions to medians, and moves
 * them to and from CSV. The constructor lays out a cell for each combination, At finds it by index
 * arithmetic, and BestBaselineNs and WriteCsv reach the cells through At. System 0 is the one
 * under test, so loops over the baselines start at 1. A time of 0 stands for not measured:
 * comparisons pass over it and its CSV field stays blank, which ReadBaselineCsv takes as a row to
 * drop.
 */
#include "results.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "format.h"
#include "stats.h"

namespace vornelix {
namespace bench {

namespace {

// The order must match the enumerators of Workload, because WorkloadName uses the enum value as
// the index. ReadBaselineCsv matches these names exactly, so after a rename the rows of earlier
// files are ignored.
constexpr const char* kWorkloadNames[kWorkloadCount] = {
    "build", "re-add", "churn", "remove-group", "remove-all", "contention"};

std::string CsvNumber(double value) {
  // The negated test also catches NaN, which fails every ordered comparison.
  if (!(value > 0) || !std::isfinite(value)) return "";
  return Format("%.6g", value);
}

// Wraps the text in quotes and doubles the quotes inside, so that a comma in a note does not split
// the field: a"b becomes "a""b".
std::string CsvText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvRatio(double numerator, double denominator) {
  return denominator > 0 ? CsvNumber(numerator / denominator) : "";
}

}  // namespace

const char* WorkloadName(Workload workload) {
  return kWorkloadNames[static_cast<std::size_t>(workload)];
}

Workload WorkloadAt(std::size_t index) { return static_cast<Workload>(index); }

double Cell::MedianNs() const { return Median(nsPerOp); }
double Cell::MedianOps() const { return Median(opsPerRep); }

double AttachCell::MedianOpenNs() const { return Median(openNs); }
double AttachCell::MedianFirstReadNs() const { return Median(firstReadNs); }
// Adds the two parts within each repetition first, which differs from adding two medians: opens of
// 1, 2, 9 and reads of 9, 1, 2 sum to 10, 3, 11 with median 10, while their own medians add up to
// 4. Needs a first read for each open.
double AttachCell::MedianAttachNs() const {
  std::vector<double> sums;
  for (std::size_t i = 0; i < openNs.size(); ++i) {
    sums.push_back(openNs[i] + firstReadNs[i]);
  }
  return Median(sums);
}
double AttachCell::MedianAnonymousBytes() const {
  return Median(anonymousBytes);
}

double ScalingCell::MedianOpsPerSecond() const { return Median(opsPerSecond); }

double Floors::PairMoveNs(std::size_t n) const {
  auto move = pairMoveNs.find(n);
  return move == pairMoveNs.end() ? 0 : move->second;
}

// With a lock of 20 ns and a pair move of 100 ns, churn gets 70, remove-group 120 and the others
// 20. An N without a measured move adds 0.
double Floors::For(Workload workload, std::size_t n) const {
  switch (workload) {
    case Workload::kChurn:
      return lockNs + PairMoveNs(n) / 2;
    case Workload::kRemoveGroup:
      return lockNs + PairMoveNs(n);
    default:
      return lockNs;
  }
}

Results::Results(std::vector<std::string> systemNames,
                 std::vector<std::size_t> sizeList)
    : systems(std::move(systemNames)), sizes(std::move(sizeList)) {
  // Loops over the member, since the parameter has already been moved from.
  for (std::size_t n : sizes) {
    cells[n].resize(kWorkloadCount * systems.size());
  }
}

// The cells of one N lie in a row, workload by workload: with 3 systems, workload 2 and system 1
// are at 2 * 3 + 1 = 7. An N that was not given to the constructor throws std::out_of_range;
// system must be below the number of systems.
Cell& Results::At(Workload workload, std::size_t n, std::size_t system) {
  return cells.at(n).at(static_cast<std::size_t>(workload) * systems.size() +
                        system);
}

const Cell& Results::At(Workload workload, std::size_t n,
                        std::size_t system) const {
  return cells.at(n).at(static_cast<std::size_t>(workload) * systems.size() +
                        system);
}

double Results::BestBaselineNs(Workload workload, std::size_t n,
                               std::size_t* best) const {
  double bestNs = 0;
  *best = 0;
  for (std::size_t s = 1; s < systems.size(); ++s) {
    const double ns = ValueOf(At(workload, n, s));
    // Here bestNs == 0 means that no baseline has been found yet. On a tie the lower index stays.
    if (ns > 0 && (bestNs == 0 || ns < bestNs)) {
      bestNs = ns;
      *best = s;
    }
  }
  return bestNs;
}

// Writes one row per workload and N. The header and the row loops are separate, so a column added
// to one must go to the same place in the other.
void WriteCsv(const Results& results, const std::string& path) {
  std::ofstream csv(path);
  if (!csv) throw std::runtime_error("cannot write " + path);
  const std::vector<std::string>& systems = results.Systems();
  const Floors& floors = results.floors;
  csv << "workload,n";
  for (const std::string& s : systems) csv << ',' << s << "_ns";
  csv << ",floor_ns,lock_ns,syscall_ns,getppid_ns,cache_miss_ns,pair_move_ns";
  for (std::size_t s = 1; s < systems.size(); ++s) {
    csv << ',' << systems[0] << "_to_" << systems[s];
  }
  csv << ',' << systems[0] << "_to_best,best," << systems[0] << "_to_floor";
  for (const std::string& s : systems) csv << ',' << s << "_ops_per_s";
  for (const std::string& s : systems) csv << ',' << s << "_reps";
  for (const std::string& s : systems) csv << ',' << s << "_timed_ops";
  csv << ",note\n";
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      double subject = ValueOf(results.At(workload, n, 0));
      csv << WorkloadName(workload) << ',' << n;
      for (std::size_t s = 0; s < systems.size(); ++s) {
        csv << ',' << CsvNumber(ValueOf(results.At(workload, n, s)));
      }
      csv << ',' << CsvNumber(floors.For(workload, n)) << ','
          << CsvNumber(floors.lockNs) << ',' << CsvNumber(floors.probeCallNs)
          << ',' << CsvNumber(floors.getppidNs) << ','
          << CsvNumber(floors.cacheMissNs) << ','
          << CsvNumber(floors.PairMoveNs(n));
      for (std::size_t s = 1; s < systems.size(); ++s) {
        csv << ',' << CsvRatio(subject, ValueOf(results.At(workload, n, s)));
      }
      std::size_t best = 0;
      const double bestNs = results.BestBaselineNs(workload, n, &best);
      csv << ',' << CsvRatio(subject, bestNs) << ','
          << (bestNs > 0 ? systems[best] : "") << ','
          << CsvRatio(subject, floors.For(workload, n));
      for (std::size_t s = 0; s < systems.size(); ++s) {
        double ns = ValueOf(results.At(workload, n, s));
        // Turns ns per operation into operations per second: 2000 ns gives 500000.
        csv << ',' << (ns > 0 ? CsvNumber(1e9 / ns) : "");
      }
      for (std::size_t s = 0; s < systems.size(); ++s) {
        // Counts the samples even in a skipped cell, so a build stopped in a later repetition
        // still shows the ones it finished.
        csv << ',' << results.At(workload, n, s).nsPerOp.size();
      }
      std::string note;
      for (std::size_t s = 0; s < systems.size(); ++s) {
        const Cell& cell = results.At(workload, n, s);
        csv << ',' << (cell.HasValue() ? CsvNumber(cell.MedianOps()) : "");
        std::string says = cell.skipped ? kSkipped : "";
        if (!cell.note.empty()) says += (says.empty() ? "" : ": ") + cell.note;
        // Gathers the remarks of all systems into one field, each ended by "; "; the last
        // separator is cut off below.
        if (!says.empty()) note += systems[s] + ": " + says + "; ";
      }
      if (note.size() >= 2) note.resize(note.size() - 2);
      csv << ',' << CsvText(note) << '\n';
    }
  }
  if (!csv) throw std::runtime_error("cannot write " + path);
}

// The key is the workload's index and N, so a row "build,1000,52.3,..." is stored as {0, 1000} ->
// 52.3. Rows with an unknown workload are ignored, and a repeated row replaces the earlier one.
std::map<std::pair<std::size_t, std::size_t>, double> ReadBaselineCsv(
    const std::string& path) {
  std::map<std::pair<std::size_t, std::size_t>, double> baseline;
  std::ifstream csv(path);
  if (!csv) throw std::runtime_error("cannot read " + path);
  std::string line;
  // The first three columns: workload, n and the library's ns per operation
  // (the library under test is always the first system).
  if (!std::getline(csv, line) || line.rfind("workload,n,", 0) != 0) {
    throw std::runtime_error(path + ": not a results.csv of vornelix_bench");
  }
  while (std::getline(csv, line)) {
    std::stringstream fields(line);
    std::string workload, n, ns;
    // Splitting at plain commas is enough here, because the quoted note is the last column.
    if (!std::getline(fields, workload, ',') || !std::getline(fields, n, ',') ||
        !std::getline(fields, ns, ',') || ns.empty()) {
      continue;
    }
    for (std::size_t w = 0; w < kWorkloadCount; ++w) {
      if (workload == WorkloadName(WorkloadAt(w))) {
        baseline[{w, std::stoul(n)}] = std::stod(ns);
      }
    }
  }
  return baseline;
}

}  // namespace bench
}  // namespace vornelix
