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
#include "options.h"
#include "results.h"
#include "scratch.h"
#include "subject.h"

namespace vornelix {
namespace bench {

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
