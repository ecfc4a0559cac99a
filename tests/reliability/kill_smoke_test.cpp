// Real kills: worker processes doing random operations on one data file are
// killed (SIGKILL, or TerminateProcess on Windows) at random moments, a few
// hundred times, and started again. Afterwards every worker's entries are
// what its acknowledged operations left, and the file is sound but for the
// traces that a kill may leave, which repair removes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/file_snapshot.h"
#include "support/namespace_worker.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace reliability {
namespace {

// The most operations one worker runs over all its incarnations. Every new
// incarnation replays the worker's acknowledged operations into its model,
// so an unbounded worker on a fast machine (or a slow kill loop on a loaded
// one) would make each restart cost more than the last.
constexpr std::uint64_t kDefaultWorkerOps = 20000;

// args: dir, seed, worker, journal, end index.
VORNELIX_CHILD(namespace_worker) {
  WorkerPlan plan;
  plan.seed = std::strtoull(args.at(1).c_str(), nullptr, 10);
  plan.worker = std::atoi(args.at(2).c_str());
  plan.workersKilled = true;
  return RunWorker(args.at(0), plan, args.at(3),
                   std::strtoull(args.at(4).c_str(), nullptr, 10));
}

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10)
                                            : fallback;
}

class Worker {
 public:
  Worker(const TempDir& dir, std::uint64_t seed, int id)
      : dir(dir),
        seed(seed),
        id(id),
        journal(dir.File("journal " + std::to_string(id))) {}

  void Start(std::uint64_t end) {
    startedAt = FileExists(journal) ? FileSize(journal) : 0;
    process = ChildProcess::Start(
        "namespace_worker", {dir.path(), std::to_string(seed),
                             std::to_string(id), journal, std::to_string(end)});
  }

  // Read only: the worker may be writing its journal meanwhile.
  std::uint64_t Acknowledged() const { return CountJournal(journal); }

  // Waits until this incarnation has acknowledged an operation, so that
  // the kill lands among operations rather than before the first one. The
  // limit only guards against a worker that hangs.
  bool WaitForProgress(std::uint64_t end) const {
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (FileExists(journal) && FileSize(journal) > startedAt) return true;
      if (Acknowledged() + 1 >= end) return true;  // it ran to its end
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void Kill() { process.Kill(); }

  // What the worker's incarnations reported of wrong answers (they may
  // have been killed before the parent saw their exit code).
  std::string WrongAnswers() const {
    const std::string path = WrongAnswersFile(journal);
    if (!FileExists(path)) return std::string();
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  int Finish() {
    process.Kill();
    Start(ReadJournal(journal) + 1);
    return process.Wait();
  }

  ChildProcess process;

 private:
  const TempDir& dir;
  const std::uint64_t seed;
  const int id;
  const std::string journal;
  std::uint64_t startedAt = 0;
};

TEST(KillSmokeTest, WorkersKilledAtRandomLoseNothingAcknowledged) {
  const std::uint64_t seed = EnvironmentNumber("VORNELIX_SEED", 20240611);
  const std::uint64_t kills = EnvironmentNumber("VORNELIX_SMOKE_KILLS", 240);
  const std::uint64_t workerOps =
      EnvironmentNumber("VORNELIX_SMOKE_WORKER_OPS", kDefaultWorkerOps);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VORNELIX_SEED repeats it)");
  TempDir dir;
  std::vector<Worker> workers;
  const int kWorkers = 4;
  workers.reserve(kWorkers);
  for (int id = 0; id < kWorkers; ++id) workers.emplace_back(dir, seed, id);
  for (Worker& worker : workers) worker.Start(workerOps);

  Random random(seed);
  std::uint64_t landed = 0;
  for (std::uint64_t kill = 0; kill < kills; ++kill) {
    Worker& worker = workers[random.Below(kWorkers)];
    if (worker.Acknowledged() + 1 >= workerOps) continue;  // ran to its end
    ++landed;
    ASSERT_TRUE(worker.WaitForProgress(workerOps))
        << "a worker made no progress";
    std::this_thread::sleep_for(std::chrono::microseconds(random.Below(3000)));
    worker.Kill();
    worker.Start(workerOps);
  }
  RecordProperty("kills", static_cast<int>(landed));
  // Every worker ends killed; one more run each settles its last operation
  // and verifies its entries.
  for (Worker& worker : workers) {
    EXPECT_EQ(worker.Finish(), 0);
    EXPECT_EQ(worker.WrongAnswers(), "");
  }

  const FileImage image = ReadFileImage(dir.path());
  ASSERT_TRUE(image.IsDataFile());
  KillTraces traces;
  traces.leaks = traces.repeats = traces.leftovers = true;
  for (const std::string& text : UnexpectedProblems(image.words, traces)) {
    ADD_FAILURE() << text;
  }
  std::vector<std::uint32_t> words = image.words;
  const RepairOutcome repaired =
      RepairDataFile(words.data(), std::uint64_t{words.size()} * 4);
  EXPECT_TRUE(repaired.remaining.empty()) << "repair left problems";
  std::vector<Entry> before, after;
  ASSERT_TRUE(ReadPairs(image.words, &before));
  ASSERT_TRUE(ReadPairs(words, &after));
  EXPECT_EQ(AsSet(before), AsSet(after));
}

}  // namespace
}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
