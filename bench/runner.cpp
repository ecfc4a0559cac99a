/*
 * Drives the whole measurement and fills Results. Run calibrates the phase clock, measures the
 * floors, then takes each N in turn; for each system it builds the list and times the other
 * workloads on copies of it, and the attach and scaling parts come last. Each part is optional,
 * and what is not run keeps its default in Results. The build decides about the rest: if it is
 * predicted or found to be too slow, SkipRest marks all cells of that system and N. The index s
 * means the same system in systems, results and lastBuild.
 */
#include "runner.h"

#include <cstdio>
#include <stdexcept>

#include "attach.h"
#include "clock.h"
#include "floors.h"
#include "scaling.h"

namespace vornelix {
namespace bench {

namespace {

constexpr int kFloorReps = 5;
// A build slower than this is named in a note.
constexpr double kLongBuildSeconds = 10;

// Keeps the order of the systems, so that an index into Results names the same system as here.
std::vector<std::string> NamesOf(
    const std::vector<std::unique_ptr<System>>& systems) {
  std::vector<std::string> names;
  for (const auto& system : systems) names.push_back(system->Name());
  return names;
}

// The choice of format looks at the unrounded value: 9.96 gives "10.0 s", 12.4 gives "12 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10 ? "%.1f s" : "%.0f s", seconds);
  return text;
}

// After a removal of the group of entry 0 or of everything, that entry must
// be new again.
void CheckRemoved(Subject& subject, const EntrySet& entries,
                  const char* workload) {
  NamePair first = entries.Entry(0);
  // Add returning true is taken to mean that the entry was not listed. The call puts the entry
  // back, which matters to no later repetition, as each one starts from its own copy.
  if (!subject.Add(first.group, first.cookie)) {
    throw std::runtime_error(std::string(workload) +
                             ": a removed entry was still listed");
  }
}

// ReAdds and Churn give the timing functions the common signature Timed, each picking its own list
// from the operations, so that RunOnCopies can run either.
Sample ReAdds(Subject& subject, const Operations& ops, std::int64_t budget) {
  return TimeReAdds(subject, ops.reAdds, budget);
}

Sample Churn(Subject& subject, const Operations& ops, std::int64_t budget) {
  return TimeChurn(subject, ops.churn, budget);
}

}  // namespace

// Members are initialized in the order of their declaration, so systems must stay declared before
// results: the names are read from the member, as systemList is empty after the move.
Runner::Runner(const Options& options,
               std::vector<std::unique_ptr<System>> systemList)
    : options(options),
      systems(std::move(systemList)),
      scratch(options.workDir),
      results(NamesOf(systems), options.sizes) {}

// Splits the time of a cell evenly: 2 s over 5 repetitions gives 0.4 s each. The repetitions must
// not be 0.
std::int64_t Runner::RepBudgetNs() const {
  return static_cast<std::int64_t>(options.cellSeconds * kNsPerSecond /
                                   options.reps);
}

void Runner::Run() {
  results.notes = options.notes;
  if (kPhasesTimed) {
    results.phaseClock = CalibratePhaseClock();
    std::fprintf(stderr, "phase clock: %.3f ticks per ns, %.1f ns a boundary\n",
                 results.phaseClock.ticksPerNs,
                 results.phaseClock.BoundaryNs());
  }
  if (options.runWorkloads) {
    // With only phases wanted the floors stay 0, and their CSV columns are blank.
    if (!options.onlyPhases) MeasureFloors();
    for (std::size_t n : options.sizes) RunSize(n);
  }
  if (options.runAttach || options.runHold) {
    RunAttachParts(options, systems, scratch, results);
  }
  if (options.runScaling) RunScaling(options, systems, scratch, results);
}

void Runner::MeasureFloors() {
  Floors& floors = results.floors;
  floors.lockNs = MeasureLockUnlockNs(kFloorReps);
  floors.probeCallNs = MeasureProbeCallNs(kFloorReps);
  floors.getppidNs = MeasureGetppidNs(kFloorReps);
  floors.cacheMissNs = MeasureCacheMissNs(kFloorReps);
  std::fprintf(stderr,
               "floors: lock+unlock %.1f ns, rt_sigprocmask %.1f ns, getppid "
               "%.1f ns, cache miss %.1f ns\n",
               floors.lockNs, floors.probeCallNs, floors.getppidNs,
               floors.cacheMissNs);
}

// The entries and operations are drawn once per N and shared by all systems, so that each system
// does the same work and the figures can be compared.
void Runner::RunSize(std::size_t n) {
  EntrySet entries(n, options.seed + n);
  Operations ops(entries, options.seed);
  if (!options.onlyPhases) {
    results.floors.pairMoveNs[n] = MeasurePairMoveNs(n, kFloorReps);
    std::fprintf(stderr, "N=%zu: pair move %.1f ns\n", n,
                 results.floors.PairMoveNs(n));
  }
  for (std::size_t s = 0; s < systems.size(); ++s) RunSystem(s, entries, ops);
}

void Runner::RunSystem(std::size_t s, const EntrySet& entries,
                       const Operations& ops) {
  std::size_t n = entries.Size();
  ScratchDir state = RunBuilds(s, entries);
  Report(Workload::kBuild, s, n);
  // Without a finished build there is no list to copy, and SkipRest has already marked the other
  // cells.
  if (!state.IsSet()) return;
  RunOnCopies(Workload::kReAdd, s, n, state, ops, ReAdds);
  RunOnCopies(Workload::kChurn, s, n, state, ops, Churn);
  RunOnCopies(Workload::kRemoveGroup, s, n, state, ops,
              [](Subject& subject, const Operations& ops, std::int64_t budget) {
                return TimeGroupRemoval(subject, ops.groups, budget);
              });
  // Takes no budget: the timing function gets only the subject. A lambda without captures converts
  // to the function pointer Timed, so these must not capture anything.
  RunOnCopies(Workload::kRemoveAll, s, n, state, ops,
              [](Subject& subject, const Operations&, std::int64_t) {
                return TimeRemoveAll(subject);
              });
  RunContentionCell(s, n, state, ops);
}

// Returning true also means that SkipRest has been called. The first size of a system has nothing
// to predict from and is always tried, with the deadline in RunBuilds as its limit. A skipped size
// leaves lastBuild as it was, so later sizes are predicted from the last build that finished.
bool Runner::BuildLooksTooSlow(std::size_t s, std::size_t n) {
  auto last = lastBuild.find(s);
  if (last == lastBuild.end()) return false;
  // A list whose add scans its tables costs O(N) per add, O(N^2) to build;
  // for a faster one this overestimates, which only makes the check safe.
  double scale = static_cast<double>(n) / last->second.first;
  // If 1000 entries took 2 s, 4000 entries have scale 4 and are predicted at 2 * 4 * 4 = 32 s. A
  // prediction equal to the limit still runs.
  double predicted = last->second.second * scale * scale;
  if (predicted <= options.maxBuildSeconds) return false;
  SkipRest(s, n,
           "build to " + std::to_string(n) + " through the API predicted at " +
               Seconds(predicted) + " (limit " +
               Seconds(options.maxBuildSeconds) + ")");
  return true;
}

// Returns the directory of the last finished build, or an unset one if N was skipped, even when
// earlier repetitions had finished.
ScratchDir Runner::RunBuilds(std::size_t s, const EntrySet& entries) {
  std::size_t n = entries.Size();
  ScratchDir state;
  if (BuildLooksTooSlow(s, n)) return state;
  Cell& cell = results.At(Workload::kBuild, n, s);
  std::int64_t cellStart = NowNs();
  for (int rep = 0; rep < options.reps; ++rep) {
    ScratchDir dir = scratch.Fresh();
    Sample sample;
    try {
      // The subject lives only inside the try block, so it is destroyed before its directory
      // becomes the state that others copy.
      std::unique_ptr<Subject> subject = systems[s]->Open(dir.Path());
      // Taken after Open, so that opening does not use up the build's time.
      std::int64_t deadline =
          NowNs() +
          static_cast<std::int64_t>(options.maxBuildSeconds * kNsPerSecond);
      sample = TimeBuild(*subject, entries, deadline);
    } catch (const BuildTooSlow& slow) {
      SkipRest(s, n,
               "build to " + std::to_string(n) +
                   " stopped at its deadline after " + Seconds(slow.seconds) +
                   " with " + std::to_string(slow.done) + " entries");
      return ScratchDir();
    }
    cell.Add(sample.nsPerOp, sample.ops);
    // The sample holds a mean, so the total is recovered from it: 500 ns over 2000 operations is
    // 1000000 ns.
    cell.AddPhases(sample.phases, sample.nsPerOp * sample.ops, sample.ops);
    double seconds = sample.nsPerOp * sample.ops / kNsPerSecond;
    lastBuild[s] = {n, seconds};
    if (seconds >= kLongBuildSeconds) {
      cell.note = "build to " + std::to_string(n) + " took " + Seconds(seconds);
      results.notes.push_back(std::string(systems[s]->Name()) + ": " +
                              cell.note);
    }
    state = std::move(dir);
    // Checked after a repetition, so at least one is measured: with a limit of 2 s and builds of
    // 1.5 s, two are run.
    if (SecondsSince(cellStart) >= options.cellSeconds) break;
  }
  return state;
}

// Each repetition opens a new copy of the state, since the workloads change the list and the next
// repetition must find it as the build left it.
void Runner::RunOnCopies(Workload workload, std::size_t s, std::size_t n,
                         const ScratchDir& state, const Operations& ops,
                         Timed timed) {
  const System& system = *systems[s];
  Cell& cell = results.At(workload, n, s);
  std::int64_t cellStart = NowNs();
  for (int rep = 0; rep < options.reps; ++rep) {
    ScratchDir dir = scratch.CopyOf(state, system.StateFiles());
    std::unique_ptr<Subject> subject = system.Open(dir.Path());
    WarmUp(*subject, ops.warmUp);
    Sample sample = timed(*subject, ops, RepBudgetNs());
    cell.Add(sample.nsPerOp, sample.ops);
    cell.AddPhases(sample.phases, sample.nsPerOp * sample.ops, sample.ops);
    // Runs after the sample is stored, so the check is not timed. Its exception is not caught here
    // and ends the run.
    if (workload == Workload::kRemoveGroup ||
        workload == Workload::kRemoveAll) {
      CheckRemoved(*subject, ops.entries, WorkloadName(workload));
    }
    // Destroyed before the clock is read, so that closing counts towards the time of the cell.
    subject.reset();
    if (SecondsSince(cellStart) >= options.cellSeconds) break;
  }
  Report(workload, s, n);
}

void Runner::RunContentionCell(std::size_t s, std::size_t n,
                               const ScratchDir& state, const Operations& ops) {
  const System& system = *systems[s];
  Cell& cell = results.At(Workload::kContention, n, s);
  std::int64_t cellStart = NowNs();
  for (int rep = 0; rep < options.reps; ++rep) {
    ScratchDir dir = scratch.CopyOf(state, system.StateFiles());
    ContentionSample sample = RunContention(system, dir.Path(), ops.contention,
                                            ops.warmUp, RepBudgetNs());
    cell.Add(sample.NsPerOp(), sample.ops);
    // Charges the time summed over the processes, where the other workloads charge ns per
    // operation times operations.
    cell.AddPhases(sample.phases, sample.processNs, sample.ops);
    if (SecondsSince(cellStart) >= options.cellSeconds) break;
  }
  Report(Workload::kContention, s, n);
}

// Marks the build cell too, so that HasValue is false even if it holds samples, and replaces notes
// set earlier.
void Runner::SkipRest(std::size_t s, std::size_t n, const std::string& note) {
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    Cell& cell = results.At(WorkloadAt(w), n, s);
    cell.skipped = true;
    cell.note = note;
  }
  results.notes.push_back(std::string(systems[s]->Name()) + " at N=" +
                          std::to_string(n) + " skipped (too slow): " + note);
  std::fprintf(stderr, "%s N=%zu: skipped (too slow): %s\n", systems[s]->Name(),
               n, note.c_str());
}

void Runner::Report(Workload workload, std::size_t s, std::size_t n) {
  const Cell& cell = results.At(workload, n, s);
  if (!cell.HasValue()) return;
  std::fprintf(stderr,
               "%-8s N=%-6zu %-12s %12.1f ns/op  (%zu reps, %.0f ops each)\n",
               systems[s]->Name(), n, WorkloadName(workload), cell.MedianNs(),
               cell.nsPerOp.size(), cell.MedianOps());
}

}  // namespace bench
}  // namespace vornelix
