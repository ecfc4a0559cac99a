// Several processes on one list at once: each opens its own connection to
// the same directory (for vornelix, its own vornelixInitialize(dir)) and,
// for a fixed window of time, re-adds listed entries, with one step in ten
// a churn (remove an entry and add it back). The result is the aggregate:
// all operations of all processes over the time from the first start to the
// last end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "names.h"
#include "phases.h"
#include "subject.h"

namespace vornelix {
namespace bench {

constexpr int kContendingProcesses = 4;
constexpr std::uint32_t kContentionChurnPercent = 10;

// One step of a contending process: a re-add, or (churn) a removal of the
// entry followed by its add.
struct ContentionStep {
  NamePair entry;
  bool churn;
};

struct ContentionSample {
  std::uint64_t ops = 0;
  double seconds = 0;
  // Summed over the processes: the time each one ran its steps, and what
  // the library charged to its phases meanwhile.
  double processNs = 0;
  PhaseTotals phases{};
  double OpsPerSecond() const { return seconds > 0 ? ops / seconds : 0; }
  double NsPerOp() const { return ops > 0 ? seconds * 1e9 / ops : 0; }
};

// Forks `processes` processes, each with list of steps number
// i % steps.size() (run in a loop for windowNs), on the list in `dir`. The
// caller must hold no open connection of `system`: a forked child must not
// inherit one. Raises std::runtime_error when a process fails.
ContentionSample RunContention(
    const System& system, const std::string& dir,
    const std::vector<std::vector<ContentionStep>>& steps,
    const std::vector<NamePair>& warmUp, std::int64_t windowNs,
    int processes = kContendingProcesses);

}  // namespace bench
}  // namespace vornelix
