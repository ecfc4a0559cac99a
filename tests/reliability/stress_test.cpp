// Under load: 8 processes of mixed operations on one directory for a
// bounded count. None may deadlock or lose an entry (each verifies its own
// at the end), the file must be sound, and once they have all ended the
// lock must be free at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "inspect/data_file_session.h"
#include "support/child_process.h"
#include "support/file_snapshot.h"
#include "support/namespace_worker.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace reliability {
namespace {

// Far beyond any normal run: a process still running then is stuck.
constexpr std::chrono::seconds kHangGuard(300);

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10)
                                            : fallback;
}

// Ends the process when it is still running after the guard, so that a
// deadlock fails the test instead of stopping the suite for good.
void StartHangGuard(const char* what) {
  std::thread([what] {
    std::this_thread::sleep_for(kHangGuard);
    std::fprintf(stderr, "%s: still running after %lld s\n", what,
                 static_cast<long long>(kHangGuard.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }).detach();
}

// args: dir, seed, worker, journal, operations.
VORNELIX_CHILD(stress_worker) {
  StartHangGuard("stress worker");
  WorkerPlan plan;
  plan.seed = std::strtoull(args.at(1).c_str(), nullptr, 10);
  plan.worker = std::atoi(args.at(2).c_str());
  plan.cookies = 24;
  return RunWorker(args.at(0), plan, args.at(3),
                   std::strtoull(args.at(4).c_str(), nullptr, 10));
}

// Takes the lock of the data file in `dir` on another thread and says
// whether that took less than `limit`; the take is released again.
bool LockIsFreeWithin(const std::string& dir, std::chrono::seconds limit) {
  std::atomic<bool> taken{false};
  std::thread taker([&taken, &dir] {
    DataFileSession session;
    session.Open(dir.c_str());
    taken = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!taken) {
    // The thread can never be joined; nothing after this may run.
    std::fprintf(stderr, "the lock is still held after every process ended\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  taker.join();
  return true;
}

TEST(StressTest, EightProcessesOfMixedOperationsLoseNothingAndFreeTheLock) {
  const std::uint64_t seed = EnvironmentNumber("VORNELIX_SEED", 77);
  const std::uint64_t ops = EnvironmentNumber("VORNELIX_STRESS_OPS", 600);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VORNELIX_SEED repeats it)");
  TempDir dir;
  const int kProcesses = 8;
  std::vector<ChildProcess> processes;
  for (int p = 0; p < kProcesses; ++p) {
    processes.push_back(ChildProcess::Start(
        "stress_worker",
        {dir.path(), std::to_string(seed), std::to_string(p),
         dir.File("journal " + std::to_string(p)), std::to_string(ops)}));
    ASSERT_TRUE(processes.back().IsStarted());
  }
  // Each verified its own entries before it ended; each ends by itself
  // within its hang guard, so these waits are bounded.
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(processes[p].Wait(), 0) << "process " << p;
  }
  EXPECT_TRUE(LockIsFreeWithin(dir.path(), std::chrono::seconds(30)));

  const FileImage image = ReadFileImage(dir.path());
  ASSERT_TRUE(image.IsDataFile());
  for (const Problem& problem : ProblemsOf(image.words)) {
    ADD_FAILURE() << ProblemKindName(problem.kind) << ": " << problem.text;
  }
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(ReadJournal(dir.File("journal " + std::to_string(p))), ops)
        << "process " << p << " did not acknowledge every operation";
  }
}

}  // namespace
}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
