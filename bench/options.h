// What one run of the benchmark measures, as its command line sets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornelix {
namespace bench {

struct Options {
  std::string workDir;
  std::string csvPath;
  std::string markdownPath;
  // The systems to measure, by name; the first is the library under test.
  std::vector<std::string> systems{"vornelix", "sqlite", "lmdb", "lmdb-wm",
                                   "boost"};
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
  // The parts to run: the workloads at each N, a fresh process's attach to
  // an existing list, a writer timed beside such an attach (how long the
  // attach holds the lock), and the throughput at several process counts.
  bool runWorkloads = true;
  bool runAttach = true;
  bool runHold = true;
  bool runScaling = true;
  // Attach and the writer beside it: lists of these sizes, built once per
  // system through its API.
  std::vector<std::size_t> attachSizes{1000, 10000, 100000, 1000000};
  // The anchors that attach and hold run on beside the library.
  std::vector<std::string> attachSystems{"lmdb"};
  // Scaling: the mix of contention at these process counts, at one N.
  std::vector<int> processCounts{1, 2, 4, 8, 16};
  std::size_t scalingN = 10000;
  // A results.csv of an earlier run to compare the library with.
  std::string baselinePath;
};

}  // namespace bench
}  // namespace vornelix
