// A host thread cancelled (pthread_cancel) while it is inside the library:
// waiting for the lock that another process holds, in an add or in the
// initialisation, or entering a call with a cancellation already pending.
// The call runs to its end as if nothing had happened, and the thread ends
// at its next cancellation point after it (under asynchronous cancellation,
// as the call returns); the lock is free afterwards, and the list sound
// and usable, by this process and by others.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file_list/data_file.h"
#include "inspect/structure_check.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/holding_list.h"
#include "support/private_shm.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ChildProcess;

// What the cancelled thread does.
enum class Call {
  kAddWhileTheLockIsHeld,
  kAddWhileTheLockIsHeldAsynchronous,
  kInitializeWhileTheLockIsHeld,
  kFinalizeWithACancellationPending,
};

struct CancelCase {
  const char* label;
  Call call;
};

const CancelCase kCancelCases[] = {
    {"AddWaitingForTheLock", Call::kAddWhileTheLockIsHeld},
    {"AddWaitingForTheLockAsynchronous",
     Call::kAddWhileTheLockIsHeldAsynchronous},
    {"InitializeWaitingForTheLock", Call::kInitializeWhileTheLockIsHeld},
    {"FinalizeWithACancellationPending",
     Call::kFinalizeWithACancellationPending},
};

bool HoldsTheLock(Call call) {
  return call != Call::kFinalizeWithACancellationPending;
}

// args: dir, held file, release file. Holds the data file's lock from when
// it writes the held file until the release file appears.
VORNELIX_CHILD(cancel_lock_holder) {
  testing::HoldingList list(args.at(0).c_str());
  list.Take();
  testing::WriteFileBytes(args.at(1), {});
  if (!testing::WaitForFile(args.at(2))) return 2;
  list.Give();
  return 0;
}

// args: dir. Another process, afterwards: the cancelled thread's entry is
// listed, and this one's can be added.
VORNELIX_CHILD(cancel_checker) {
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  if (vornelixAddTrackingCookie("cancelled", "thread") != TC_ALREADY_LISTED)
    return 3;
  if (vornelixAddTrackingCookie("another", "process") != TC_ADDED) return 4;
  return vornelixFinalize() == TC_OK ? 0 : 5;
}

struct Victim {
  Call call;
  std::string dir;
  std::atomic<pid_t> tid{0};
  // For a cancellation pending at the call: the thread is ready for it,
  // and it has come.
  std::atomic<bool> ready{false};
  std::atomic<bool> cancelled{false};
  std::atomic<int> result{-1};
  // Still running after the cancellation point that follows the call.
  std::atomic<bool> survived{false};
};

void* VictimBody(void* argument) {
  Victim& victim = *static_cast<Victim*>(argument);
  victim.tid = static_cast<pid_t>(syscall(SYS_gettid));
  switch (victim.call) {
    case Call::kAddWhileTheLockIsHeld:
      victim.result = vornelixAddTrackingCookie("cancelled", "thread");
      break;
    case Call::kAddWhileTheLockIsHeldAsynchronous:
      pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
      victim.result = vornelixAddTrackingCookie("cancelled", "thread");
      break;
    case Call::kInitializeWhileTheLockIsHeld:
      victim.result = vornelixInitialize(victim.dir.c_str());
      if (victim.result == TC_OK) {
        victim.result = vornelixAddTrackingCookie("cancelled", "thread");
      }
      break;
    case Call::kFinalizeWithACancellationPending:
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
      victim.ready = true;
      while (!victim.cancelled) std::this_thread::yield();
      // Enabled again, the deferred cancellation waits for a cancellation
      // point: the first one would be inside the call.
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
      victim.result = vornelixFinalize();
      break;
  }
  pthread_testcancel();
  victim.survived = true;
  return argument;
}

// Whether the thread sleeps in the kernel on a futex, as a thread that
// waits for the lock does.
bool WaitsOnAFutex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number && number == SYS_futex;
}

// Fails the scenario with a code that names the step.
#define STEP(code, condition)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "step %d failed: %s\n", code, #condition); \
      return code;                                                    \
    }                                                                 \
  } while (0)

int RunCancelCase(const CancelCase& c, const std::string& dir,
                  const std::string& signals) {
  Victim victim;
  victim.call = c.call;
  victim.dir = dir;
  if (c.call != Call::kInitializeWhileTheLockIsHeld) {
    STEP(10, vornelixInitialize(dir.c_str()) == TC_OK);
    if (c.call == Call::kFinalizeWithACancellationPending) {
      STEP(11, vornelixAddTrackingCookie("cancelled", "thread") == TC_ADDED);
    }
  }
  ChildProcess holder;
  if (HoldsTheLock(c.call)) {
    holder = ChildProcess::Start(
        "cancel_lock_holder", {dir, signals + "/held", signals + "/release"});
    STEP(12, holder.IsStarted() && testing::WaitForFile(signals + "/held"));
  }
  pthread_t thread;
  STEP(13, pthread_create(&thread, nullptr, VictimBody, &victim) == 0);
  if (HoldsTheLock(c.call)) {
    // A guard against a thread that never waits, not a timing: the limit
    // is far beyond any normal run.
    for (int round = 0; round < 120000; ++round) {
      if (victim.tid != 0 && WaitsOnAFutex(victim.tid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    STEP(14, WaitsOnAFutex(victim.tid));
  } else {
    while (!victim.ready) std::this_thread::yield();
  }
  STEP(15, pthread_cancel(thread) == 0);
  victim.cancelled = true;
  if (HoldsTheLock(c.call)) {
    testing::WriteFileBytes(signals + "/release", {});
    STEP(16, holder.Wait() == 0);
  }
  void* ended = nullptr;
  STEP(17, pthread_join(thread, &ended) == 0);
  STEP(18, !victim.survived && ended != &victim);
  // The C library (glibc 2.36) gives a thread that its own restoring of the
  // state ended under asynchronous cancellation a null result.
  if (c.call != Call::kAddWhileTheLockIsHeldAsynchronous) {
    STEP(19, ended == PTHREAD_CANCELED);
    const int expected =
        c.call == Call::kFinalizeWithACancellationPending ? TC_OK : TC_ADDED;
    STEP(20, victim.result == expected);
  }

  // The lock is free and the list usable, here and in another process.
  if (c.call == Call::kFinalizeWithACancellationPending) {
    STEP(21, vornelixInitialize(dir.c_str()) == TC_OK);
  }
  STEP(22,
       vornelixAddTrackingCookie("cancelled", "thread") == TC_ALREADY_LISTED);
  STEP(23, vornelixAddTrackingCookie("after", "the cancellation") == TC_ADDED);
  STEP(24, vornelixFinalize() == TC_OK);
  ChildProcess checker = ChildProcess::Start("cancel_checker", {dir});
  STEP(25, checker.IsStarted() && checker.Wait() == 0);
  const testing::Words words =
      testing::ReadWords(DataFile::ComposePath(dir.c_str()));
  STEP(26, CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()))
               .empty());
  return 0;
}

// args: dir, signal dir, case index.
VORNELIX_CHILD(cancel_scenario) {
  const std::size_t index = std::strtoul(args.at(2).c_str(), nullptr, 10);
  return RunCancelCase(kCancelCases[index], args.at(0), args.at(1));
}

class CancellationTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CancellationTest, TheCallEndsAsUsualAndTheThreadAfterIt) {
  testing::TempDir dir;
  testing::TempDir signals;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      8u << 20, "cancel_scenario",
      {dir.path(), signals.path(), std::to_string(GetParam())});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  // -1: the process died (SIGABRT, "exception not rethrown").
  EXPECT_EQ(run.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CancellationTest,
                         ::testing::Range(std::size_t{0},
                                          sizeof kCancelCases /
                                              sizeof kCancelCases[0]),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kCancelCases[info.param].label);
                         });

}  // namespace
}  // namespace vornelix
