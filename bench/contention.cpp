#include "contention.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "clock.h"
#include "process.h"
#include "workloads.h"

namespace vornelix {
namespace bench {

namespace {

// What a child reports through its pipe at the end.
struct ChildReport {
  std::uint64_t ops;
  std::int64_t startNs;
  std::int64_t endNs;
  int failed;
  PhaseTotals phases;
};
// Written whole at once, so that the reports of several children that share
// one pipe never interleave.
static_assert(sizeof(ChildReport) <= PIPE_BUF, "a report fits one pipe write");

std::uint64_t RunSteps(Subject& subject,
                       const std::vector<ContentionStep>& steps,
                       std::int64_t endNs) {
  std::uint64_t ops = 0;
  std::size_t next = 0;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      const ContentionStep& step = steps[next];
      next = next + 1 == steps.size() ? 0 : next + 1;
      if (step.churn) {
        subject.RemoveOne(step.entry.group, step.entry.cookie);
        ++ops;
      }
      subject.Add(step.entry.group, step.entry.cookie);
      ++ops;
    }
    if (NowNs() >= endNs) return ops;
  }
}

// The body of a child: opens its own connection, says whether it is ready
// (byte 1) or failed (byte 0), waits for the start, runs for the window and
// reports. Never returns.
[[noreturn]] void ChildMain(const System& system, const std::string& dir,
                            const std::vector<ContentionStep>& steps,
                            const std::vector<NamePair>& warmUp,
                            std::int64_t windowNs, int readyFd, int goFd,
                            int reportFd) {
  ChildReport report{0, 0, 0, 1, PhaseTotals{}};
  char state = 0;
  try {
    std::unique_ptr<Subject> subject = system.Open(dir);
    // Unchecked: the list is shared, so an answer here proves nothing.
    for (const NamePair& add : warmUp) subject->Add(add.group, add.cookie);
    state = 1;
    if (WriteAll(readyFd, &state, 1) && ReadAll(goFd, &state, 1)) {
      const PhaseTotals before = ReadPhases();
      report.startNs = NowNs();
      report.ops = RunSteps(*subject, steps, report.startNs + windowNs);
      report.endNs = NowNs();
      report.phases = Subtract(ReadPhases(), before);
      report.failed = 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "contention process: %s\n", error.what());
    if (state == 0) WriteAll(readyFd, &state, 1);
  }
  bool sent = WriteAll(reportFd, &report, sizeof report);
  _exit(sent && report.failed == 0 ? 0 : 1);
}

}  // namespace

ContentionSample RunContention(
    const System& system, const std::string& dir,
    const std::vector<std::vector<ContentionStep>>& steps,
    const std::vector<NamePair>& warmUp, std::int64_t windowNs, int processes) {
  Pipe ready, go, reports;
  std::vector<Child> children;
  std::fflush(nullptr);  // a child must not write the parent's buffers again
  for (int i = 0; i < processes; ++i) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ChildMain(system, dir, steps[i % steps.size()], warmUp, windowNs,
                ready.Write(), go.Read(), reports.Write());
    }
    children.emplace_back(pid);
  }
  ready.CloseWrite();
  reports.CloseWrite();
  for (int i = 0; i < processes; ++i) {
    char state = 0;
    if (!ReadFromChildren(ready.Read(), &state, 1) || state != 1) {
      throw std::runtime_error("a contention process failed to start");
    }
  }
  std::vector<char> start(static_cast<std::size_t>(processes), 1);
  if (!WriteAll(go.Write(), start.data(), start.size())) {
    throw std::runtime_error("cannot start the contention processes");
  }
  ContentionSample sample;
  std::int64_t first = INT64_MAX;
  std::int64_t last = INT64_MIN;
  for (int i = 0; i < processes; ++i) {
    ChildReport report{};
    if (!ReadFromChildren(reports.Read(), &report, sizeof report) ||
        report.failed) {
      throw std::runtime_error("a contention process failed");
    }
    sample.ops += report.ops;
    sample.processNs += static_cast<double>(report.endNs - report.startNs);
    AddTo(sample.phases, report.phases);
    first = std::min(first, report.startNs);
    last = std::max(last, report.endNs);
  }
  for (Child& child : children) {
    if (child.Wait() != 0)
      throw std::runtime_error("a contention process failed");
  }
  sample.seconds = static_cast<double>(last - first) / kNsPerSecond;
  return sample;
}

}  // namespace bench
}  // namespace vornelix
