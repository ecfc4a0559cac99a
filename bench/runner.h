// Runs every workload on every system at every N, within the budgets of
// the options, into Results.
//
// Per system and N, the build is measured first, each repetition in a fresh
// directory; the list that the last build left is then the starting state
// of every other workload, copied into a fresh directory for each
// repetition (the same list as a host would find it in a later run).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "operations.h"
#include "results.h"
#include "scratch.h"
#include "subject.h"

namespace vornelix {
namespace bench {

struct Options {
  std::string workDir;
  std::string csvPath;
  std::string markdownPath;
  // The systems to measure, by name; the first is the library under test.
  std::vector<std::string> systems{"vornelix", "sqlite", "lmdb"};
  // Lines for the notes under the table, such as how the run was set up.
  std::vector<std::string> notes;
  // Only the per-phase breakdown (a build with phase timing): no floors.
  bool onlyPhases = false;
  std::vector<std::size_t> sizes{100, 1000, 10000, 100000};
  // Repetitions of each cell, at most; fewer when the cell's budget is spent.
  int reps = 5;
  // Time that one cell (a system, a workload, an N) may take, roughly.
  double cellSeconds = 2.0;
  // A build through the API that would take longer (by extrapolation from
  // the previous N, or by running into this deadline) is skipped.
  double maxBuildSeconds = 300;
  std::uint64_t seed = 0x766F726E656C6978ull;
};

class Runner {
 public:
  Runner(const Options& options, std::vector<std::unique_ptr<System>> systems);

  void Run();
  const Results& Output() const { return results; }
  Results& Output() { return results; }

 private:
  using Timed = Sample (*)(Subject&, const Operations&, std::int64_t);

  void MeasureFloors();
  void RunSize(std::size_t n);
  void RunSystem(std::size_t s, const EntrySet& entries, const Operations& ops);
  ScratchDir RunBuilds(std::size_t s, const EntrySet& entries);
  bool BuildLooksTooSlow(std::size_t s, std::size_t n);
  void RunOnCopies(Workload workload, std::size_t s, std::size_t n,
                   const ScratchDir& state, const Operations& ops, Timed timed);
  void RunContentionCell(std::size_t s, std::size_t n, const ScratchDir& state,
                         const Operations& ops);
  void SkipRest(std::size_t s, std::size_t n, const std::string& note);
  void Report(Workload workload, std::size_t s, std::size_t n);
  std::int64_t RepBudgetNs() const;

  Options options;
  std::vector<std::unique_ptr<System>> systems;
  ScratchRoot scratch;
  Results results;
  // Seconds of the last full build per system, and its N.
  std::map<std::size_t, std::pair<std::size_t, double>> lastBuild;
};

}  // namespace bench
}  // namespace vornelix
