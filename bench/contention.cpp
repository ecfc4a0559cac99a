#include "contention.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "clock.h"
#include "workloads.h"

namespace vornelix {
namespace bench {

namespace {

constexpr int kChildGuardMs = 600 * 1000;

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

// Both ends of a pipe, closed by the destructor.
class Pipe {
 public:
  Pipe() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int Read() const { return fds[0]; }
  int Write() const { return fds[1]; }
  void CloseRead() { Close(fds[0]); }
  void CloseWrite() { Close(fds[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  int fds[2] = {-1, -1};
};

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A forked process; the destructor kills it if it is still running and
// reaps it.
class Child {
 public:
  explicit Child(pid_t pid) : pid(pid) {}
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    Wait();
  }
  Child(Child&& other) noexcept : pid(other.pid) { other.pid = -1; }
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status; 0 when it ended normally with status 0.
  int Wait() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

 private:
  pid_t pid;
};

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

// Reads from the parent's end of a pipe, with a guard against a child that
// died without writing: far beyond any normal run, not a measurement.
bool ReadFromChildren(int fd, void* data, std::size_t size) {
  pollfd waitFor{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&waitFor, 1, kChildGuardMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && ReadAll(fd, data, size);
}

}  // namespace

ContentionSample RunContention(
    const System& system, const std::string& dir,
    const std::vector<std::vector<ContentionStep>>& steps,
    const std::vector<NamePair>& warmUp, std::int64_t windowNs) {
  Pipe ready, go, reports;
  std::vector<Child> children;
  std::fflush(nullptr);  // a child must not write the parent's buffers again
  for (int i = 0; i < kContendingProcesses; ++i) {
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
  for (int i = 0; i < kContendingProcesses; ++i) {
    char state = 0;
    if (!ReadFromChildren(ready.Read(), &state, 1) || state != 1) {
      throw std::runtime_error("a contention process failed to start");
    }
  }
  std::vector<char> start(kContendingProcesses, 1);
  if (!WriteAll(go.Write(), start.data(), start.size())) {
    throw std::runtime_error("cannot start the contention processes");
  }
  ContentionSample sample;
  std::int64_t first = INT64_MAX;
  std::int64_t last = INT64_MIN;
  for (int i = 0; i < kContendingProcesses; ++i) {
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
