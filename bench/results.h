// What one run of the benchmark measured, and its two forms of output: the
// table for a person and the same figures as CSV for the plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

  void Add(double ns, std::uint64_t ops) {
    nsPerOp.push_back(ns);
    opsPerRep.push_back(static_cast<double>(ops));
  }
  bool HasValue() const { return !skipped && !nsPerOp.empty(); }
  double MedianNs() const;
  double MedianOps() const;
};

struct Floors {
  double lockNs = 0;
  double sizeQueryNs = 0;
  std::map<std::size_t, double> strideNs;  // by N

  // The least one operation of the data file does: a lock and a size query.
  double OperationNs() const { return lockNs + sizeQueryNs; }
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

  Floors floors;
  std::vector<std::string> notes;  // printed under the table

 private:
  std::vector<std::string> systems;
  std::vector<std::size_t> sizes;
  std::map<std::size_t, std::vector<Cell>> cells;  // by N
};

void PrintTable(const Results& results, std::FILE* out);
// Raises std::runtime_error when the file cannot be written.
void WriteCsv(const Results& results, const std::string& path);

}  // namespace bench
}  // namespace vornelix
