/*
 * Measures how throughput changes with the number of processes that work on one list. RunScaling
 * draws the steps once, then for each system builds a starting list and runs the mix on a fresh
 * copy for each process count and repetition. The process counts and cells go into Results, where
 * a cell is found by process count and then by system index.
 */
#include "scaling.h"

#include <algorithm>
#include <cstdio>

#include "clock.h"
#include "contention.h"
#include "names.h"
#include "workloads.h"

namespace vornelix {
namespace bench {

namespace {

constexpr std::size_t kStepsPerProcess = 20000;
constexpr std::size_t kWarmUpSteps = 32;
constexpr std::uint64_t kScalingSeed = 0x7363616C696E67ull;

// The steps of every process and the untimed re-adds before them, drawn
// from the seed, the same for every system.
struct ScalingSteps {
  ScalingSteps(const EntrySet& entries, std::uint64_t seed, int processes) {
    // One generator supplies everything, so the order of the draws is part of the result: moving
    // or adding one changes all the steps after it for the same seed.
    Rng rng(seed ^ kScalingSeed ^ entries.Size());
    perProcess.resize(static_cast<std::size_t>(processes));
    for (std::vector<ContentionStep>& list : perProcess) {
      list.reserve(kStepsPerProcess);
      for (std::size_t i = 0; i < kStepsPerProcess; ++i) {
        const bool churn = rng.Percent(kContentionChurnPercent);
        list.push_back(
            ContentionStep{RandomVariant(entries, rng, store), churn});
      }
    }
    for (std::size_t i = 0; i < kWarmUpSteps; ++i) {
      warmUp.push_back(RandomVariant(entries, rng, store));
    }
  }

  NameStore store;
  std::vector<std::vector<ContentionStep>> perProcess;
  std::vector<NamePair> warmUp;
};

}  // namespace

void RunScaling(const Options& options,
                const std::vector<std::unique_ptr<System>>& systems,
                ScratchRoot& scratch, Results& results) {
  const std::size_t n = options.scalingN;
  results.scalingN = n;
  results.processCounts = options.processCounts;
  const EntrySet entries(n, options.seed + n);
  // Needs at least one process count, as the maximum of an empty list cannot be read. Steps are
  // drawn for the largest count, so that smaller ones have enough lists.
  const int most = *std::max_element(options.processCounts.begin(),
                                     options.processCounts.end());
  const ScalingSteps steps(entries, options.seed, most);
  const std::int64_t windowNs = static_cast<std::int64_t>(
      options.cellSeconds * kNsPerSecond / options.reps);
  // Gives each count its cells in advance, because the loops below index them by system.
  for (int processes : options.processCounts) {
    results.scaling[processes].resize(systems.size());
  }
  for (std::size_t s = 0; s < systems.size(); ++s) {
    const System& system = *systems[s];
    // The list to start from, built once; every repetition works on a copy.
    ScratchDir state = scratch.Fresh();
    {
      // The block ends the subject's life before the first copy of its directory is made. The
      // sample of the build is dropped, as only the list matters.
      std::unique_ptr<Subject> subject = system.Open(state.Path());
      TimeBuild(*subject, entries,
                NowNs() + static_cast<std::int64_t>(options.maxBuildSeconds *
                                                    kNsPerSecond));
    }
    for (int processes : options.processCounts) {
      ScalingCell& cell = results.scaling[processes][s];
      // Runs all repetitions without an early stop; each has its share of cellSeconds as its
      // window, such as 0.4 s for 2 s and 5 repetitions.
      for (int rep = 0; rep < options.reps; ++rep) {
        ScratchDir dir = scratch.CopyOf(state, system.StateFiles());
        const ContentionSample sample =
            RunContention(system, dir.Path(), steps.perProcess, steps.warmUp,
                          windowNs, processes);
        cell.opsPerSecond.push_back(sample.OpsPerSecond());
        // Time and phases are summed over the repetitions, while throughput is kept per repetition
        // for the median.
        cell.processNs += sample.processNs;
        AddTo(cell.phases, sample.phases);
      }
      std::fprintf(stderr, "%-8s N=%-6zu %2d processes %12.0f ops/s\n",
                   system.Name(), n, processes, cell.MedianOpsPerSecond());
    }
  }
}

}  // namespace bench
}  // namespace vornelix
