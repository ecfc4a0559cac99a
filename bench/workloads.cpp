/*
 * Times operations on a Subject and turns each run into a Sample of time per operation, operation
 * count and phase totals. Re-adds, churn and group removal hand a step to RunBudgeted, which owns
 * the loop, the clock and the budget; the build and the removal of everything keep their own
 * clock. Phase totals are read before and after a run and subtracted, so a Sample holds only what
 * was charged in between. Wrong answers inside a timed loop are counted and raised after it,
 * through WrongAnswer.
 */
#include "workloads.h"

#include <algorithm>
#include <string>

#include "clock.h"

namespace vornelix {
namespace bench {

namespace {

// Steps between two clock reads. A larger value costs less clock time but lets a run pass its
// budget by more, up to one batch of steps.
constexpr std::size_t kOpsPerClockRead = 16;
constexpr std::int64_t kMinRepeatedNs = 50 * 1000 * 1000;

[[noreturn]] void WrongAnswer(const char* workload, const std::string& what) {
  throw std::runtime_error(std::string(workload) + ": " + what);
}

// Runs step(i) for i = 0, 1, ... count - 1 until the budget is spent, and
// returns the time per operation; every step is opsPerStep operations.
// With `repeat` (for steps that leave the list as they found it), the steps
// run again from the first after the last until kMinRepeatedNs have passed
// as well: one pass over the list of a small N is over in microseconds,
// too short for a figure that one interrupt does not swamp.
template <typename Step>
Sample RunBudgeted(std::size_t count, std::int64_t budgetNs,
                   std::uint64_t opsPerStep, bool repeat, Step step) {
  const PhaseTotals before = ReadPhases();
  // The minimum never exceeds the budget: with a budget of 20 ms, a repeated run aims for 20 ms
  // and not 50.
  const std::int64_t minNs = repeat ? std::min(kMinRepeatedNs, budgetNs) : 0;
  std::int64_t start = NowNs();
  std::int64_t now = start;
  std::size_t done = 0;
  while (done < count || now - start < minNs) {
    std::size_t stop = done + kOpsPerClockRead;
    // Without repeat the last batch is cut at the end: 20 steps run as 16 and then 4. With repeat,
    // done may pass count and the modulo wraps it: for a count of 5, the first batch runs steps 0
    // to 4 three times and then step 0.
    if (!repeat) stop = std::min(count, stop);
    for (; done < stop; ++done) step(done % count);
    now = NowNs();
    // Checked after a batch, so even a tiny budget gets one batch done.
    if (now - start >= budgetNs) break;
  }
  Sample sample;
  sample.phases = Subtract(ReadPhases(), before);
  sample.ops = done * opsPerStep;
  // With no steps to run and no repeat, nsPerOp stays 0 instead of dividing by zero.
  if (sample.ops > 0) {
    sample.nsPerOp = static_cast<double>(now - start) / sample.ops;
  }
  return sample;
}

}  // namespace

BuildTooSlow::BuildTooSlow(std::size_t done, double seconds)
    : std::runtime_error("build passed its deadline"),
      done(done),
      seconds(seconds) {}

Sample TimeBuild(Subject& subject, const EntrySet& entries,
                 std::int64_t deadlineNs) {
  const PhaseTotals before = ReadPhases();
  std::int64_t start = NowNs();
  std::size_t listed = 0;
  for (std::size_t done = 0; done < entries.Size(); ++done) {
    // deadlineNs is a point on the NowNs clock, not a duration like budgetNs. It is checked before
    // adds 0, 16, 32 and so on, so a deadline already past throws with done at 0.
    if (done % kOpsPerClockRead == 0 && NowNs() > deadlineNs) {
      throw BuildTooSlow(done, SecondsSince(start));
    }
    NamePair entry = entries.Entry(done);
    if (!subject.Add(entry.group, entry.cookie)) ++listed;
  }
  std::int64_t elapsed = NowNs() - start;
  const PhaseTotals charged = Subtract(ReadPhases(), before);
  if (listed != 0) {
    WrongAnswer("build",
                std::to_string(listed) + " new entries reported listed");
  }
  Sample sample;
  sample.phases = charged;
  sample.ops = entries.Size();
  sample.nsPerOp = static_cast<double>(elapsed) / sample.ops;
  return sample;
}

Sample TimeReAdds(Subject& subject, const std::vector<NamePair>& adds,
                  std::int64_t budgetNs) {
  std::size_t added = 0;
  Sample sample =
      RunBudgeted(adds.size(), budgetNs, 1, true, [&](std::size_t i) {
        if (subject.Add(adds[i].group, adds[i].cookie)) ++added;
      });
  if (added != 0) {
    WrongAnswer("re-add",
                std::to_string(added) + " listed entries reported new");
  }
  return sample;
}

Sample TimeChurn(Subject& subject, const std::vector<ChurnStep>& steps,
                 std::int64_t budgetNs) {
  std::size_t listed = 0;
  // Each step counts as two operations, so a batch of 16 steps adds 32 to ops.
  Sample sample =
      RunBudgeted(steps.size(), budgetNs, 2, true, [&](std::size_t i) {
        const ChurnStep& step = steps[i];
        // The removal must come first: adding while the entry is still listed would return false
        // and count as a wrong answer.
        subject.RemoveOne(step.removed.group, step.removed.cookie);
        if (!subject.Add(step.added.group, step.added.cookie)) ++listed;
      });
  if (listed != 0) {
    WrongAnswer("churn",
                std::to_string(listed) + " removed entries reported listed");
  }
  return sample;
}

Sample TimeGroupRemoval(Subject& subject,
                        const std::vector<const char*>& groups,
                        std::int64_t budgetNs) {
  // No repeat here: the first pass takes the groups out, and a second would time removals that
  // find nothing.
  return RunBudgeted(groups.size(), budgetNs, 1, false,
                     [&](std::size_t i) { subject.RemoveGroup(groups[i]); });
}

Sample TimeRemoveAll(Subject& subject) {
  const PhaseTotals before = ReadPhases();
  std::int64_t start = NowNs();
  subject.RemoveAll();
  Sample sample;
  sample.ops = 1;
  // The clock is read before the phases, so reading them is not part of the measured time.
  sample.nsPerOp = static_cast<double>(NowNs() - start);
  sample.phases = Subtract(ReadPhases(), before);
  return sample;
}

void WarmUp(Subject& subject, const std::vector<NamePair>& adds) {
  for (const NamePair& add : adds) {
    if (subject.Add(add.group, add.cookie)) {
      WrongAnswer("warm-up", "a listed entry was reported new");
    }
  }
}

}  // namespace bench
}  // namespace vornelix
