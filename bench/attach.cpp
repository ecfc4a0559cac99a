#include "attach.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "clock.h"
#include "names.h"
#include "process.h"
#include "stats.h"
#include "workloads.h"

namespace vornelix {
namespace bench {

namespace {

// The writer beside an attach runs this long before the attach starts and
// after it ends, so that its longest op in the time before is known.
constexpr std::int64_t kWriterLeadNs = 20 * 1000 * 1000;
constexpr std::int64_t kWriterTailNs = 10 * 1000 * 1000;
// The writer keeps the ops slower than this (and never more than so many);
// a faster one cannot have waited for an attach that matters.
constexpr auto kSlowOpNs = static_cast<std::int64_t>(kHoldResolutionNs);
constexpr std::size_t kMaxSlowOps = std::size_t{1} << 20;
// The writer removes and adds back the last entries of the list in turn:
// they lie at the end of every system's tables, so that its own ops stay
// short whatever N is and what it waits for shows.
constexpr std::size_t kWriterEntries = 16;
constexpr std::size_t kWriterWarmUpOps = 64;

// What an attaching process reports: the clock at the start, after the
// open and after the first read; its anonymous memory before and after.
struct AttachReport {
  std::int64_t startNs = 0;
  std::int64_t openedNs = 0;
  std::int64_t readNs = 0;
  std::int64_t anonymousBefore = 0;
  std::int64_t anonymousAfter = 0;
};

// The anonymous memory of this process in bytes, from smaps_rollup, read
// into a buffer on the stack so that reading it allocates nothing.
std::int64_t AnonymousBytes() {
  const int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open /proc/self/smaps_rollup");
  char text[8192];
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = read(fd, text + length, sizeof text - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (length == sizeof text - 1) break;
  }
  close(fd);
  text[length] = '\0';
  const char* field = std::strstr(text, "\nAnonymous:");
  if (field == nullptr) throw std::runtime_error("smaps_rollup: no Anonymous");
  return std::strtoll(field + std::strlen("\nAnonymous:"), nullptr, 10) * 1024;
}

// Starts this executable again with --attach-child on `dir` and returns
// its report; raises std::runtime_error when it fails.
AttachReport SpawnAttach(const System& system, const std::string& dir,
                         const NamePair& listed) {
  Pipe output;
  const char* argv[] = {"vornelix_bench", "--attach-child", system.Name(),
                        dir.c_str(),      listed.group,     listed.cookie,
                        nullptr};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    if (dup2(output.Write(), STDOUT_FILENO) >= 0) {
      execv("/proc/self/exe", const_cast<char* const*>(argv));
    }
    _exit(127);
  }
  Child child(pid);
  output.CloseWrite();
  std::string text;
  char chunk[256];
  for (;;) {
    const ssize_t got = read(output.Read(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (child.Wait() != 0)
    throw std::runtime_error("an attaching process failed");
  AttachReport report;
  if (std::sscanf(text.c_str(),
                  "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64,
                  &report.startNs, &report.openedNs, &report.readNs,
                  &report.anonymousBefore, &report.anonymousAfter) != 5) {
    throw std::runtime_error("an attaching process reported nothing");
  }
  return report;
}

// One flag in memory shared with a forked child, unmapped by the
// destructor.
class SharedFlag {
 public:
  SharedFlag() {
    void* memory =
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    flag = new (memory) std::atomic<int>(0);
  }
  ~SharedFlag() { munmap(flag, sizeof(std::atomic<int>)); }
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;

  void Set() { flag->store(1, std::memory_order_release); }
  bool IsSet() const { return flag->load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<int>* flag = nullptr;
};

struct SlowOp {
  std::int64_t startNs;
  std::int64_t endNs;
};

// What the writer reports at its end, before its slow ops.
struct WriterReport {
  std::uint64_t ops;
  std::uint64_t slowOps;
  std::int64_t readyNs;
  int failed;
};

// The body of the writer: opens its own connection, removes and adds back
// the last entries in turn until `stop` is set, timing every op, and
// reports the slow ones. Never returns.
[[noreturn]] void WriterMain(const System& system, const std::string& dir,
                             const EntrySet& entries, const SharedFlag& stop,
                             int readyFd, int reportFd) {
  WriterReport report{0, 0, 0, 1};
  std::vector<SlowOp> slow;
  char state = 0;
  try {
    std::unique_ptr<Subject> subject = system.Open(dir);
    const std::size_t count = std::min(kWriterEntries, entries.Size() - 1);
    auto step = [&](std::size_t i, bool timed) {
      const NamePair entry = entries.Entry(entries.Size() - 1 - i % count);
      const std::int64_t start = NowNs();
      subject->RemoveOne(entry.group, entry.cookie);
      const std::int64_t removed = NowNs();
      if (!subject->Add(entry.group, entry.cookie)) {
        throw std::runtime_error("writer: a removed entry was still listed");
      }
      const std::int64_t added = NowNs();
      if (!timed || slow.size() + 2 > kMaxSlowOps) return;
      if (removed - start > kSlowOpNs) slow.push_back({start, removed});
      if (added - removed > kSlowOpNs) slow.push_back({removed, added});
    };
    for (std::size_t i = 0; i < kWriterWarmUpOps; ++i) step(i, false);
    slow.reserve(kMaxSlowOps);
    state = 1;
    report.readyNs = NowNs();
    if (WriteAll(readyFd, &state, 1)) {
      for (std::size_t i = 0; !stop.IsSet(); ++i) {
        step(i, true);
        report.ops += 2;
      }
      report.failed = 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "writer beside an attach: %s\n", error.what());
    if (state == 0) WriteAll(readyFd, &state, 1);
  }
  report.slowOps = slow.size();
  bool sent = WriteAll(reportFd, &report, sizeof report) &&
              WriteAll(reportFd, slow.data(), slow.size() * sizeof(SlowOp));
  _exit(sent && report.failed == 0 ? 0 : 1);
}

void SleepNs(std::int64_t ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

// One attach with the writer beside it: the longest op of the writer that
// overlapped the attach and the longest one before it, into `cell`.
void MeasureHoldOnce(const System& system, const std::string& dir,
                     const EntrySet& entries, HoldCell& cell) {
  SharedFlag stop;
  Pipe ready, reports;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    WriterMain(system, dir, entries, stop, ready.Write(), reports.Write());
  }
  Child writer(pid);
  ready.CloseWrite();
  reports.CloseWrite();
  char state = 0;
  if (!ReadFromChildren(ready.Read(), &state, 1) || state != 1) {
    throw std::runtime_error("the writer beside an attach failed to start");
  }
  SleepNs(kWriterLeadNs);
  AttachReport attach;
  try {
    attach = SpawnAttach(system, dir, entries.Entry(0));
  } catch (...) {
    stop.Set();
    throw;
  }
  SleepNs(kWriterTailNs);
  stop.Set();
  WriterReport report{};
  if (!ReadFromChildren(reports.Read(), &report, sizeof report) ||
      report.failed) {
    throw std::runtime_error("the writer beside an attach failed");
  }
  std::vector<SlowOp> slow(report.slowOps);
  if (!ReadAll(reports.Read(), slow.data(), slow.size() * sizeof(SlowOp)) ||
      writer.Wait() != 0) {
    throw std::runtime_error("the writer beside an attach failed");
  }
  // Ops no slower than the threshold were not kept: the threshold stands
  // for them.
  std::int64_t longest = kSlowOpNs;
  std::int64_t longestBefore = kSlowOpNs;
  for (const SlowOp& op : slow) {
    const std::int64_t took = op.endNs - op.startNs;
    if (op.startNs < attach.readNs && op.endNs > attach.startNs) {
      longest = std::max(longest, took);
    } else if (op.endNs <= attach.startNs && op.startNs >= report.readyNs) {
      longestBefore = std::max(longestBefore, took);
    }
  }
  cell.longestNs.push_back(static_cast<double>(longest));
  cell.longestBeforeNs.push_back(static_cast<double>(longestBefore));
  cell.attachNs.push_back(static_cast<double>(attach.readNs - attach.startNs));
}

bool Measured(const Options& options, const System& system, std::size_t s) {
  if (s == 0) return true;
  return std::find(options.attachSystems.begin(), options.attachSystems.end(),
                   system.Name()) != options.attachSystems.end();
}

// A list of the entries in a fresh directory, built through the system's
// API; an unset directory when the build passed its deadline.
ScratchDir BuildList(const Options& options, const System& system,
                     const EntrySet& entries, ScratchRoot& scratch,
                     Results& results) {
  ScratchDir dir = scratch.Fresh();
  std::unique_ptr<Subject> subject = system.Open(dir.Path());
  const std::int64_t start = NowNs();
  try {
    TimeBuild(*subject, entries,
              start + static_cast<std::int64_t>(options.maxBuildSeconds *
                                                kNsPerSecond));
  } catch (const BuildTooSlow&) {
    results.notes.push_back(std::string(system.Name()) +
                            ": attach at N=" + std::to_string(entries.Size()) +
                            " skipped: its build stopped at its deadline");
    return ScratchDir();
  }
  std::fprintf(stderr, "%-8s N=%-7zu list for attach built in %.1f s\n",
               system.Name(), entries.Size(), SecondsSince(start));
  return dir;
}

}  // namespace

int AttachChildMain(const System& system, const std::string& dir,
                    const char* group, const char* cookie) {
  try {
    AttachReport report;
    report.anonymousBefore = AnonymousBytes();
    report.startNs = NowNs();
    std::unique_ptr<Subject> subject = system.Open(dir);
    report.openedNs = NowNs();
    const bool added = subject->Add(group, cookie);
    report.readNs = NowNs();
    report.anonymousAfter = AnonymousBytes();
    if (added) throw std::runtime_error("a listed entry was reported new");
    std::printf("%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n",
                report.startNs, report.openedNs, report.readNs,
                report.anonymousBefore, report.anonymousAfter);
    subject.reset();
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "attaching process: %s\n", error.what());
    return 1;
  }
}

void RunAttachParts(const Options& options,
                    const std::vector<std::unique_ptr<System>>& systems,
                    ScratchRoot& scratch, Results& results) {
  results.attachSizes = options.attachSizes;
  for (std::size_t n : options.attachSizes) {
    results.attach[n].resize(systems.size());
    results.hold[n].resize(systems.size());
    const EntrySet entries(n, options.seed + n);
    for (std::size_t s = 0; s < systems.size(); ++s) {
      const System& system = *systems[s];
      if (!Measured(options, system, s)) continue;
      ScratchDir dir = BuildList(options, system, entries, scratch, results);
      if (!dir.IsSet()) continue;
      if (options.runAttach) {
        AttachCell& cell = results.attach[n][s];
        for (int rep = 0; rep < options.reps; ++rep) {
          const AttachReport report =
              SpawnAttach(system, dir.Path(), entries.Entry(0));
          cell.openNs.push_back(
              static_cast<double>(report.openedNs - report.startNs));
          cell.firstReadNs.push_back(
              static_cast<double>(report.readNs - report.openedNs));
          cell.anonymousBytes.push_back(static_cast<double>(
              report.anonymousAfter - report.anonymousBefore));
        }
        std::fprintf(stderr,
                     "%-8s N=%-7zu attach %10.3f ms + first read %8.3f ms, "
                     "%.1f B anonymous per entry\n",
                     system.Name(), n, cell.MedianOpenNs() / 1e6,
                     cell.MedianFirstReadNs() / 1e6,
                     cell.MedianAnonymousBytes() / static_cast<double>(n));
      }
      if (options.runHold) {
        HoldCell& cell = results.hold[n][s];
        for (int rep = 0; rep < options.reps; ++rep) {
          MeasureHoldOnce(system, dir.Path(), entries, cell);
        }
        std::fprintf(stderr,
                     "%-8s N=%-7zu a writer's longest op during an attach "
                     "%.3f ms (before it %.3f ms)\n",
                     system.Name(), n, Median(cell.longestNs) / 1e6,
                     Median(cell.longestBeforeNs) / 1e6);
      }
    }
  }
}

}  // namespace bench
}  // namespace vornelix
