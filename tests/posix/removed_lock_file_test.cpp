// The lock file renamed, linked elsewhere and unlinked, replaced or removed
// while hosts run, as a careless administrator or a cleaner might: the
// running hosts go on under the lock they hold, every host that comes while
// the lock file under the name is not theirs refuses with
// ERROR_SHARING_VIOLATION and touches nothing, and once the running ones
// have finished the next host makes the lock anew. No acknowledged entry is
// lost and no pair stands twice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "posix/host_steps.h"
#include "support/child_process.h"
#include "support/namespace_worker.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::Host;
using testing::Numbered;
using testing::Signals;
using testing::TempDir;
using testing::reliability::EntrySet;

constexpr int kAdds = 20;

std::string LockFile(const std::string& dir) {
  return dir + "/" + DataFile::kLockFileName;
}

// args: dir. 0 when a host that comes now is refused with
// ERROR_SHARING_VIOLATION and leaves the data file as it was.
VORNELIX_CHILD(removed_try_host) {
  return testing::IsRefusedAsShared(args.at(0)) ? 0 : 1;
}

// args: dir, group. A host that comes after the others have finished: it
// gets the lock, adds one entry and finds the earlier ones.
VORNELIX_CHILD(removed_next_host) {
  Host host("next");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  host.Add(args.at(1), "next", TC_ADDED);
  for (int i = 0; i < 2 * kAdds; ++i)
    host.Add("running", Numbered("r", i), TC_ALREADY_LISTED);
  vornelixFinalize();
  return host.ExitCode();
}

// args: dir, signals. Adds entries before and after the lock file is done
// away with, and keeps the file open until it is told to finish.
VORNELIX_CHILD(removed_running_host) {
  const Signals signals(args.at(1));
  Host host("running");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  for (int i = 0; i < kAdds; ++i)
    host.Add("running", Numbered("r", i), TC_ADDED);
  signals.Raise("running");
  if (!signals.Await("lock-file-gone")) return 3;
  for (int i = kAdds; i < 2 * kAdds; ++i)
    host.Add("running", Numbered("r", i), TC_ADDED);
  for (int i = 0; i < 2 * kAdds; ++i)
    host.Add("running", Numbered("r", i), TC_ALREADY_LISTED);
  signals.Raise("added-after");
  if (!signals.Await("finish")) return 4;
  vornelixFinalize();
  return host.ExitCode();
}

// What happens to the lock file while the host runs.
struct GoneCase {
  const char* label;
  void (*doAway)(const std::string& dir);
};

void Rename(const std::string& dir) {
  std::rename(LockFile(dir).c_str(), (dir + "/elsewhere").c_str());
}
// Its link count never reaches 0: the old lock object of this library went
// on unnoticed so.
void LinkThenUnlink(const std::string& dir) {
  link(LockFile(dir).c_str(), (dir + "/second-name").c_str());
  unlink(LockFile(dir).c_str());
}
void Unlink(const std::string& dir) { unlink(LockFile(dir).c_str()); }
// A copy in its place: the same bytes, but nobody's lock.
void ReplaceByCopy(const std::string& dir) {
  const std::vector<unsigned char> bytes =
      testing::ReadFileBytes(LockFile(dir));
  unlink(LockFile(dir).c_str());
  testing::WriteFileBytes(dir + "/copy", bytes);
  chmod((dir + "/copy").c_str(), 0600);
  std::rename((dir + "/copy").c_str(), LockFile(dir).c_str());
}

class GoneLockFileTest : public ::testing::TestWithParam<GoneCase> {};

// Lost-entry case: the lock object renamed, or hard-linked and unlinked,
// while hosts ran lost an acknowledged entry.
TEST_P(GoneLockFileTest, NewHostsRefuseUntilTheRunningOnesFinish) {
  TempDir dir;
  TempDir signals;
  const Signals say(signals.path());
  ChildProcess running =
      ChildProcess::Start("removed_running_host", {dir.path(), signals.path()});
  ASSERT_TRUE(say.Await("running"));
  ASSERT_TRUE(testing::FileExists(LockFile(dir.path())));
  GetParam().doAway(dir.path());
  EXPECT_EQ(ChildProcess::Start("removed_try_host", {dir.path()}).Wait(), 0);
  say.Raise("lock-file-gone");
  ASSERT_TRUE(say.Await("added-after"));
  EXPECT_EQ(ChildProcess::Start("removed_try_host", {dir.path()}).Wait(), 0);
  say.Raise("finish");
  EXPECT_EQ(running.Wait(), 0);
  EXPECT_EQ(
      ChildProcess::Start("removed_next_host", {dir.path(), "next"}).Wait(), 0);
  EntrySet expected;
  for (int i = 0; i < 2 * kAdds; ++i)
    expected.insert({"running", Numbered("r", i)});
  expected.insert({"next", "next"});
  EXPECT_TRUE(testing::ListsExactly(dir.path(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoneLockFileTest,
    ::testing::Values(GoneCase{"Renamed", Rename},
                      GoneCase{"LinkedElsewhereThenUnlinked", LinkThenUnlink},
                      GoneCase{"Unlinked", Unlink},
                      GoneCase{"ReplacedByACopy", ReplaceByCopy}),
    [](const ::testing::TestParamInfo<GoneCase>& info) {
      return std::string(info.param.label);
    });

// A lock file that comes back under its name is the running hosts' lock
// again: a host that comes then joins them.
TEST(GoneLockFileTest, ALockFilePutBackIsJoined) {
  TempDir dir;
  TempDir signals;
  const Signals say(signals.path());
  ChildProcess running =
      ChildProcess::Start("removed_running_host", {dir.path(), signals.path()});
  ASSERT_TRUE(say.Await("running"));
  Rename(dir.path());
  EXPECT_EQ(ChildProcess::Start("removed_try_host", {dir.path()}).Wait(), 0);
  ASSERT_EQ(std::rename((dir.path() + "/elsewhere").c_str(),
                        LockFile(dir.path()).c_str()),
            0);
  say.Raise("lock-file-gone");
  ASSERT_TRUE(say.Await("added-after"));
  EXPECT_EQ(
      ChildProcess::Start("removed_next_host", {dir.path(), "joined"}).Wait(),
      0);
  say.Raise("finish");
  EXPECT_EQ(running.Wait(), 0);
}

// A second list of a process that runs, on the same file, takes the lock
// that the process holds, whatever became of the lock file's name; another
// process is refused.
TEST(GoneLockFileTest, AProcesssSecondListSharesItsLock) {
  TempDir dir;
  FileTCList first(dir.path().c_str());
  ASSERT_TRUE(first.Add("first", "entry"));
  Unlink(dir.path());
  FileTCList second(dir.path().c_str());
  EXPECT_FALSE(second.Add("FIRST", "ENTRY"));
  EXPECT_TRUE(second.Add("second", "entry"));
  EXPECT_FALSE(first.Add("second", "entry"));
  EXPECT_EQ(ChildProcess::Start("removed_try_host", {dir.path()}).Wait(), 0);
}

// --- Removed while a host holds the lock --------------------------------

class HoldingList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
  void Drop() { Unlock(); }
};

// args: dir, signals. Holds the lock from before the lock file is removed
// until after it has written under it.
VORNELIX_CHILD(removed_holding_host) {
  const Signals signals(args.at(1));
  HoldingList list(args.at(0).c_str());
  if (!list.Add("holding", "before")) return 2;
  list.Take();
  signals.Raise("holding");
  if (!signals.Await("lock-file-gone")) return 3;
  if (!list.Add("holding", "after")) return 4;
  signals.Raise("wrote");
  if (!signals.Await("release")) return 5;
  list.Drop();
  return 0;
}

// Lost-entry case: the lock object removed while a host was between its
// lock check and its writes let a new host add at the same time; the new
// host's entry was overwritten and a pair stood twice. Now the new host
// refuses at once (it does not wait for the held lock either).
TEST(RemovedWhileHeldTest, ANewHostRefusesAtOnceAndNothingIsLost) {
  TempDir dir;
  TempDir signals;
  const Signals say(signals.path());
  ChildProcess holder =
      ChildProcess::Start("removed_holding_host", {dir.path(), signals.path()});
  ASSERT_TRUE(say.Await("holding"));
  Unlink(dir.path());
  EXPECT_EQ(ChildProcess::Start("removed_try_host", {dir.path()}).Wait(), 0);
  say.Raise("lock-file-gone");
  ASSERT_TRUE(say.Await("wrote"));
  EXPECT_EQ(ChildProcess::Start("removed_try_host", {dir.path()}).Wait(), 0);
  say.Raise("release");
  EXPECT_EQ(holder.Wait(), 0);
  Host next("next");
  ASSERT_EQ(vornelixInitialize(dir.path().c_str()), TC_OK);
  next.Add("holding", "after", TC_ALREADY_LISTED);
  next.Add("next", "entry", TC_ADDED);
  vornelixFinalize();
  EXPECT_TRUE(next.IsRight());
  EXPECT_TRUE(testing::ListsExactly(
      dir.path(),
      {{"holding", "before"}, {"holding", "after"}, {"next", "entry"}}));
}

// --- Done away with again and again while hosts run ----------------------

constexpr int kStressProcesses = 3;
constexpr int kThreadsPerProcess = 2;
constexpr std::uint64_t kStressOps = 1200;
constexpr int kDoings = 30;

std::string StressJournal(const std::string& signals, int process, int thread) {
  return signals + "/journal-" + std::to_string(process) + "-" +
         std::to_string(thread);
}

// args: dir, signals, process. Two threads, each with a list of its own on
// the directory and names of its own, whose every answer is checked.
VORNELIX_CHILD(removed_stress_worker) {
  const int process = std::stoi(args.at(2));
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreadsPerProcess; ++t) {
    threads.emplace_back([&, t] {
      testing::reliability::WorkerPlan plan;
      plan.seed = 31;
      plan.worker = process * kThreadsPerProcess + t;
      const std::string journal = StressJournal(args.at(1), process, t);
      try {
        if (testing::reliability::RunWorker(args.at(0), plan, journal,
                                            kStressOps) != 0) {
          ++failed;
        }
      } catch (const std::exception& error) {
        testing::reliability::ReportWrong(
            journal,
            "worker " + std::to_string(plan.worker) + ": " + error.what());
        ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed.load() == 0 ? 0 : 1;
}

bool EveryThreadHasStarted(const std::string& signals) {
  for (int p = 0; p < kStressProcesses; ++p) {
    for (int t = 0; t < kThreadsPerProcess; ++t) {
      const std::string journal = StressJournal(signals, p, t);
      if (testing::FileExists(testing::reliability::WrongAnswersFile(journal)))
        return false;
      while (testing::reliability::CountJournal(journal) == 0) {
        if (testing::FileExists(
                testing::reliability::WrongAnswersFile(journal))) {
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  return true;
}

// args: dir, journal. Comes again and again while the others run: each time
// it is either refused (the lock file under the name is not the running
// hosts') or joins them, adds an entry of its own and says so.
VORNELIX_CHILD(removed_stress_newcomer) {
  const std::string& dir = args.at(0);
  std::ofstream added(args.at(1), std::ios::app);
  for (int k = 0; k < 40; ++k) {
    const int result = vornelixInitialize(dir.c_str());
    if (result != TC_OK) {
      if (result != TC_E_WIN32 ||
          platform::GetThreadLastError() != win32::kErrorSharingViolation) {
        std::fprintf(stderr, "newcomer: %d, last error %u\n", result,
                     platform::GetThreadLastError());
        return 1;
      }
      continue;
    }
    const std::string cookie = Numbered("n", k);
    const int add = vornelixAddTrackingCookie("newcomer", cookie.c_str());
    vornelixFinalize();
    if (add != TC_ADDED) return 2;
    added << cookie << '\n' << std::flush;
  }
  return 0;
}

TEST(GoneLockFileStressTest,
     HostsThatRunWhileTheLockFileComesAndGoesLoseNothing) {
  TempDir dir;
  TempDir signals;
  std::vector<ChildProcess> hosts;
  for (int p = 0; p < kStressProcesses; ++p) {
    hosts.push_back(
        ChildProcess::Start("removed_stress_worker",
                            {dir.path(), signals.path(), std::to_string(p)}));
  }
  ASSERT_TRUE(EveryThreadHasStarted(signals.path()));
  const std::string added = signals.File("newcomer");
  ChildProcess newcomer =
      ChildProcess::Start("removed_stress_newcomer", {dir.path(), added});
  const std::string lock = LockFile(dir.path());
  for (int k = 0; k < kDoings; ++k) {
    if (k % 2 == 0) {
      Rename(dir.path());
    } else {
      LinkThenUnlink(dir.path());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::rename(
        (dir.path() + (k % 2 == 0 ? "/elsewhere" : "/second-name")).c_str(),
        lock.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Unlink(dir.path());
  EXPECT_EQ(newcomer.Wait(), 0);
  for (ChildProcess& host : hosts) EXPECT_EQ(host.Wait(), 0);
  // Every newcomer's acknowledged entry is there; the workers checked
  // theirs. The next host makes the lock anew.
  Host next("next");
  ASSERT_EQ(vornelixInitialize(dir.path().c_str()), TC_OK);
  std::ifstream in(added);
  for (std::string cookie; std::getline(in, cookie);)
    next.Add("newcomer", cookie, TC_ALREADY_LISTED);
  vornelixFinalize();
  EXPECT_TRUE(next.IsRight());
  const testing::reliability::FileImage image =
      testing::reliability::ReadFileImage(dir.path());
  ASSERT_TRUE(image.IsDataFile());
  EXPECT_TRUE(testing::reliability::ProblemsOf(image.words).empty());
}

}  // namespace
}  // namespace vornelix
