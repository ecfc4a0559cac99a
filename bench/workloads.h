// The timed workloads on one connection. Each runs its operations in the
// order given and returns the cost per operation over the operations it
// did. A budget caps the time of one run: the loop reads the clock every
// kOpsPerClockRead operations and stops once the budget is spent, so a slow
// system does fewer operations, never a different kind of work.
//
// Every workload checks the answers it gets (a new entry is added, a listed
// one is not); a wrong answer is a fault of the system or of the benchmark,
// and stops the run with std::runtime_error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "names.h"
#include "phases.h"
#include "subject.h"

namespace vornelix {
namespace bench {

struct Sample {
  double nsPerOp = 0;
  std::uint64_t ops = 0;
  // What the library charged to its phases during the timed operations.
  PhaseTotals phases{};
};

// One step of churn: remove an entry, then add it back (two operations).
struct ChurnStep {
  NamePair removed;
  NamePair added;
};

// A build that passed its deadline before reaching N.
class BuildTooSlow : public std::runtime_error {
 public:
  BuildTooSlow(std::size_t done, double seconds);
  std::size_t done;
  double seconds;
};

// Adds every entry of `entries` in order to an empty list. Raises
// BuildTooSlow when the clock passes deadlineNs first.
Sample TimeBuild(Subject& subject, const EntrySet& entries,
                 std::int64_t deadlineNs);
// Adds of listed entries. This and churn run their list again from the
// start until a run has lasted long enough to measure (or its budget is
// spent), since they leave the list as they found it.
Sample TimeReAdds(Subject& subject, const std::vector<NamePair>& adds,
                  std::int64_t budgetNs);
Sample TimeChurn(Subject& subject, const std::vector<ChurnStep>& steps,
                 std::int64_t budgetNs);
// Removes whole groups, one operation each.
Sample TimeGroupRemoval(Subject& subject,
                        const std::vector<const char*>& groups,
                        std::int64_t budgetNs);
// One removal of everything.
Sample TimeRemoveAll(Subject& subject);

// Untimed adds of listed entries, so that a freshly opened list has its
// pages and caches in use before the clock starts.
void WarmUp(Subject& subject, const std::vector<NamePair>& adds);

}  // namespace bench
}  // namespace vornelix
