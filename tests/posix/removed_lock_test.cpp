// Hosts that share a data file while the lock object is removed under them,
// as a /dev/shm cleaner or the end of the user's last session does: a host
// that keeps running holds the old object, one started afterwards makes a
// new one. Every acknowledged entry must stay listed, the file must stay
// sound, and no host may answer from what it knew before without having
// looked at what the others wrote since.
//
// Each test runs in a mount namespace of its own, so that removing the
// object touches no other process's lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "file_list/file_tc_list.h"
#include "lists/list_limits.h"
#include "platform/platform.h"
#include "platform/posix/shared_lock.h"
#include "reliability/file_snapshot.h"
#include "reliability/namespace_worker.h"
#include "support/child_process.h"
#include "support/private_shm.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::reliability::Entry;
using testing::reliability::EntrySet;

constexpr int kTurns = 8;
constexpr int kFreeAdds = 150;

std::string LockObjectPath() {
  return "/dev/shm" + platform::posix::SharedLockObjectName(kLockName);
}

// Files in one directory through which the processes of a test say where
// they are.
class Signals {
 public:
  explicit Signals(std::string dir) : dir_(std::move(dir)) {}
  void Raise(const std::string& name) const {
    testing::WriteFileBytes(Path(name), {});
  }
  bool Await(const std::string& name) const {
    return testing::WaitForFile(Path(name));
  }

 private:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Runs one operation of a host and tells when its answer is not `want`.
class Host {
 public:
  explicit Host(const char* who) : who_(who) {}
  void Add(const std::string& group, const std::string& cookie, int want) {
    Check("add", group, cookie,
          vornelixAddTrackingCookie(group.c_str(), cookie.c_str()), want);
  }
  void Remove(const std::string& group, const std::string& cookie) {
    Check("remove", group, cookie,
          vornelixRemoveTrackingCookie(group.c_str(), cookie.c_str()), TC_OK);
  }
  int ExitCode() const { return wrong_ ? 1 : 0; }

 private:
  void Check(const char* what, const std::string& group,
             const std::string& cookie, int got, int want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: %s %s/%s gave %d, expected %d (last error %u)\n",
                 who_, what, group.c_str(), cookie.c_str(), got, want,
                 platform::GetThreadLastError());
    wrong_ = true;
  }
  const char* who_;
  bool wrong_ = false;
};

std::string Numbered(const char* stem, int i) {
  return stem + std::to_string(i);
}

// The entries that the free-running part of a host leaves: it adds
// kFreeAdds and removes every third of them again.
void AddFreeEntries(const std::string& group, EntrySet* entries) {
  for (int i = 0; i < kFreeAdds; ++i) {
    if (i % 3 != 2) entries->insert({group, Numbered("f", i)});
  }
}

void RunFree(Host& host, const std::string& group) {
  for (int i = 0; i < kFreeAdds; ++i) {
    host.Add(group, Numbered("f", i), TC_ADDED);
    if (i % 3 == 2) host.Remove(group, Numbered("f", i));
  }
}

// args: dir, signals, how it first learns of the other's changes
// ("after-interval": an answer from its index once the interval between
// checks has passed; "after-write": an add that writes). Runs from before
// the removal to the end.
VORNELIX_CHILD(removed_lock_first) {
  const Signals signals(args.at(1));
  Host host("first");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  for (int i = 0; i < 10; ++i) host.Add("first", Numbered("a", i), TC_ADDED);
  host.Add("shared", "e1", TC_ADDED);
  host.Add("shared", "e2", TC_ADDED);
  // Both names stay in use when the second host removes the entries, so
  // that only the pairs tell whether they are listed.
  host.Add("shared", "keep", TC_ADDED);
  host.Add("keep", "e1", TC_ADDED);
  host.Add("keep", "e2", TC_ADDED);
  // An answer from the index just before the removal, so that the next
  // one is due only after the interval.
  host.Add("first", "a0", TC_ALREADY_LISTED);
  signals.Raise("first-ready");
  if (!signals.Await("second-removed")) return 3;
  if (args.at(2) == "after-interval") {
    // Far longer than the few milliseconds between checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } else {
    host.Add("first", "a-new", TC_ADDED);
  }
  // The second host removed it under the new object.
  host.Add("shared", "e2", TC_ADDED);
  signals.Raise("first-caught-up");
  if (!signals.Await("second-added")) return 6;
  host.Add("second", "b0", TC_ALREADY_LISTED);
  signals.Raise("first-saw-added");
  for (int turn = 0; turn < kTurns; ++turn) {
    if (!signals.Await(Numbered("second-turn-", turn))) return 4;
    host.Add(Numbered("first-", turn), Numbered("t", turn), TC_ADDED);
    signals.Raise(Numbered("first-turn-", turn));
  }
  if (!signals.Await("free")) return 5;
  RunFree(host, "free-first");
  vornelixFinalize();
  return host.ExitCode();
}

// args: dir, signals. Starts after the removal, so it makes a new object.
VORNELIX_CHILD(removed_lock_second) {
  const Signals signals(args.at(1));
  Host host("second");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  host.Remove("shared", "e1");
  host.Remove("shared", "e2");
  signals.Raise("second-removed");
  if (!signals.Await("first-caught-up")) return 3;
  for (int i = 0; i < 5; ++i) host.Add("second", Numbered("b", i), TC_ADDED);
  signals.Raise("second-added");
  if (!signals.Await("first-saw-added")) return 6;
  for (int turn = 0; turn < kTurns; ++turn) {
    if (turn > 0 && !signals.Await(Numbered("first-turn-", turn - 1))) return 4;
    host.Add(Numbered("second-", turn), Numbered("u", turn), TC_ADDED);
    signals.Raise(Numbered("second-turn-", turn));
  }
  if (!signals.Await("free")) return 5;
  RunFree(host, "free-second");
  vornelixFinalize();
  return host.ExitCode();
}

// args: dir, signals. Starts before the removal and does nothing more
// until all three run free: its first write comes under the old object.
VORNELIX_CHILD(removed_lock_third) {
  const Signals signals(args.at(1));
  Host host("third");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  host.Add("third", "c0", TC_ADDED);
  signals.Raise("third-ready");
  if (!signals.Await("free")) return 3;
  RunFree(host, "free-third");
  vornelixFinalize();
  return host.ExitCode();
}

EntrySet ExpectedEntries(const std::string& variant) {
  EntrySet entries;
  for (int i = 0; i < 10; ++i) entries.insert({"first", Numbered("a", i)});
  if (variant == "after-write") entries.insert({"first", "a-new"});
  entries.insert({"shared", "e2"});
  entries.insert({"shared", "keep"});
  entries.insert({"keep", "e1"});
  entries.insert({"keep", "e2"});
  entries.insert({"third", "c0"});
  for (int i = 0; i < 5; ++i) entries.insert({"second", Numbered("b", i)});
  for (int turn = 0; turn < kTurns; ++turn) {
    entries.insert({Numbered("first-", turn), Numbered("t", turn)});
    entries.insert({Numbered("second-", turn), Numbered("u", turn)});
  }
  AddFreeEntries("free-first", &entries);
  AddFreeEntries("free-second", &entries);
  AddFreeEntries("free-third", &entries);
  return entries;
}

// What the hosts left, read afresh: the file is sound and lists exactly
// the entries that they were told are listed.
int JudgeFile(const std::string& dir, const std::string& variant) {
  const testing::reliability::FileImage image =
      testing::reliability::ReadFileImage(dir);
  if (!image.IsDataFile()) return 20;
  int verdict = 0;
  for (const Problem& problem : testing::reliability::ProblemsOf(image.words)) {
    std::fprintf(stderr, "%s: %s\n", ProblemKindName(problem.kind),
                 problem.text.c_str());
    verdict = 21;
  }
  std::vector<Entry> pairs;
  if (!testing::reliability::ReadPairs(image.words, &pairs)) return 22;
  const EntrySet listed = testing::reliability::AsSet(pairs);
  const EntrySet expected = ExpectedEntries(variant);
  for (const Entry& entry : expected) {
    if (listed.count(entry) == 0) {
      std::fprintf(stderr, "lost: %s/%s\n", entry.first.c_str(),
                   entry.second.c_str());
      verdict = 23;
    }
  }
  for (const Entry& entry : listed) {
    if (expected.count(entry) == 0) {
      std::fprintf(stderr, "unexpected: %s/%s\n", entry.first.c_str(),
                   entry.second.c_str());
      verdict = 23;
    }
  }
  if (pairs.size() != listed.size()) verdict = 24;
  // A fresh host agrees.
  Host fresh("fresh");
  if (vornelixInitialize(dir.c_str()) != TC_OK) return 25;
  for (const Entry& entry : expected)
    fresh.Add(entry.first, entry.second, TC_ALREADY_LISTED);
  fresh.Add("shared", "e1", TC_ADDED);
  vornelixFinalize();
  return verdict != 0 ? verdict : fresh.ExitCode() * 26;
}

ino_t ObjectNode() {
  struct stat status;
  return stat(LockObjectPath().c_str(), &status) == 0 ? status.st_ino : 0;
}

// args: dir, signals, variant. Runs inside the private namespace: starts
// the hosts, removes the lock object between them and judges the file.
VORNELIX_CHILD(removed_lock_scenario) {
  const std::string& dir = args.at(0);
  const Signals signals(args.at(1));
  ChildProcess first =
      ChildProcess::Start("removed_lock_first", {dir, args.at(1), args.at(2)});
  ChildProcess third =
      ChildProcess::Start("removed_lock_third", {dir, args.at(1)});
  if (!signals.Await("first-ready") || !signals.Await("third-ready")) return 10;
  const ino_t before = ObjectNode();
  if (before == 0 || unlink(LockObjectPath().c_str()) != 0) return 11;
  ChildProcess second =
      ChildProcess::Start("removed_lock_second", {dir, args.at(1)});
  if (!signals.Await("second-removed")) return 12;
  // The second host made an object of its own.
  const ino_t after = ObjectNode();
  if (after == 0 || after == before) return 13;
  if (!signals.Await(Numbered("first-turn-", kTurns - 1))) return 14;
  signals.Raise("free");
  const int codes[] = {first.Wait(), second.Wait(), third.Wait()};
  for (int code : codes) {
    if (code != 0) return 15;
  }
  return JudgeFile(dir, args.at(2));
}

class RemovedLockTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RemovedLockTest, HostsOnBothSidesOfTheRemovalKeepEveryEntry) {
  testing::TempDir data;
  testing::TempDir signals;
  const testing::PrivateShmRun run =
      testing::RunWithPrivateShm(16u << 20, "removed_lock_scenario",
                                 {data.path(), signals.path(), GetParam()});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0) << "see the messages of the hosts above";
}

INSTANTIATE_TEST_SUITE_P(FirstLearnsBy, RemovedLockTest,
                         ::testing::Values("after-interval", "after-write"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "after-write"
                                      ? std::string("AWrite")
                                      : std::string("AnAnswerAfterTheInterval");
                         });

// --- Two lists of one process ---------------------------------------------

// args: dir. Removes one entry, as a host started after the removal.
VORNELIX_CHILD(removed_lock_remove_entry) {
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  if (vornelixRemoveTrackingCookie("shared", "e") != TC_OK) return 3;
  return vornelixFinalize() == TC_OK ? 0 : 4;
}

// args: dir. One list of the process moves the lock; the other, which
// knew the file before, must look at it afresh too.
VORNELIX_CHILD(removed_lock_two_lists) {
  const char* dir = args.at(0).c_str();
  FileTCList mover(dir);
  FileTCList other(dir);
  if (!other.Add("shared", "e") || !other.Add("shared", "keep") ||
      !other.Add("keep", "e")) {
    return 2;
  }
  if (other.Add("shared", "e")) return 3;
  if (unlink(LockObjectPath().c_str()) != 0) return 4;
  if (ChildProcess::Start("removed_lock_remove_entry", {dir}).Wait() != 0)
    return 5;
  if (!mover.Add("mover", "m")) return 6;
  // Far longer than the few milliseconds between checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!other.Add("shared", "e")) return 7;
  if (other.Add("mover", "m")) return 8;
  return 0;
}

TEST(RemovedLockInOneProcessTest, AListWhoseSiblingMovedTheLockLooksAfresh) {
  testing::TempDir data;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      16u << 20, "removed_lock_two_lists", {data.path()});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0);
}

// --- Removed again and again while hosts run -----------------------------

constexpr int kStressProcesses = 3;
constexpr int kThreadsPerProcess = 2;
constexpr std::uint64_t kStressOps = 1500;
constexpr int kRemovals = 8;
// Operations that every thread still running acknowledges after a removal
// before the next one: enough that it has run a Remove, which always checks
// the lock, so that every host has left the removed object before the next
// one goes. A host still on an object removed twice would open the newest
// one while another host may still be in an operation under the one
// between: no check can tell it of the object between, which the name no
// longer refers to.
constexpr std::uint64_t kOpsBetweenRemovals = 80;

std::string StressJournal(const std::string& signals, int process, int thread) {
  return signals + "/journal-" + std::to_string(process) + "-" +
         std::to_string(thread);
}

// args: dir, signals, process. Two threads, each with a list of its own on
// the directory and names of its own, whose every answer is checked.
VORNELIX_CHILD(removed_lock_worker) {
  const int process = std::stoi(args.at(2));
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreadsPerProcess; ++t) {
    threads.emplace_back([&, t] {
      testing::reliability::WorkerPlan plan;
      plan.seed = 29;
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
            "worker " + std::to_string(plan.worker) + " after " +
                std::to_string(testing::reliability::CountJournal(journal)) +
                " operations: " + error.what());
        ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed.load() == 0 ? 0 : 1;
}

// What every thread has acknowledged so far, in the order of
// StressJournal's (process, thread).
std::vector<std::uint64_t> Progress(const std::string& signals) {
  std::vector<std::uint64_t> done;
  for (int p = 0; p < kStressProcesses; ++p) {
    for (int t = 0; t < kThreadsPerProcess; ++t) {
      done.push_back(
          testing::reliability::CountJournal(StressJournal(signals, p, t)));
    }
  }
  return done;
}

// Waits until every thread has acknowledged `more` operations beyond
// `since`, or all of its own. False when one reported a wrong answer.
bool AwaitProgress(const std::string& signals,
                   const std::vector<std::uint64_t>& since,
                   std::uint64_t more) {
  std::size_t k = 0;
  for (int p = 0; p < kStressProcesses; ++p) {
    for (int t = 0; t < kThreadsPerProcess; ++t, ++k) {
      const std::string journal = StressJournal(signals, p, t);
      const std::uint64_t target = std::min(since[k] + more, kStressOps);
      while (testing::reliability::CountJournal(journal) < target) {
        if (testing::FileExists(
                testing::reliability::WrongAnswersFile(journal)))
          return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  return true;
}

// args: dir, signals.
VORNELIX_CHILD(removed_lock_stress) {
  std::vector<ChildProcess> hosts;
  for (int p = 0; p < kStressProcesses; ++p) {
    hosts.push_back(ChildProcess::Start(
        "removed_lock_worker", {args.at(0), args.at(1), std::to_string(p)}));
  }
  // Every host has its lock before the first removal.
  const std::vector<std::uint64_t> none(kStressProcesses * kThreadsPerProcess,
                                        0);
  if (!AwaitProgress(args.at(1), none, 1)) return 10;
  int removed = 0;
  for (int k = 1; k <= kRemovals; ++k) {
    if (unlink(LockObjectPath().c_str()) == 0) ++removed;
    if (!AwaitProgress(args.at(1), Progress(args.at(1)), kOpsBetweenRemovals))
      return 11;
  }
  for (ChildProcess& host : hosts) {
    if (host.Wait() != 0) return 12;
  }
  // Removals come while hosts run; once every thread has done all its
  // operations, nobody makes the object again and there is none to remove.
  if (removed < 2) return 13;
  const testing::reliability::FileImage image =
      testing::reliability::ReadFileImage(args.at(0));
  if (!image.IsDataFile()) return 14;
  int verdict = 0;
  for (const Problem& problem : testing::reliability::ProblemsOf(image.words)) {
    std::fprintf(stderr, "%s: %s\n", ProblemKindName(problem.kind),
                 problem.text.c_str());
    verdict = 15;
  }
  return verdict;
}

// Each host checks every answer against a model of its own entries and,
// at its end, the file's entries against it. The directory holds every
// removed object until the hosts end, as they keep them mapped.
TEST(RemovedLockStressTest,
     HostsThatRunWhileTheObjectIsRemovedAgainAndAgainLoseNothing) {
  testing::TempDir data;
  testing::TempDir signals;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      64u << 20, "removed_lock_stress", {data.path(), signals.path()});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0) << "see the messages of the hosts above";
}

}  // namespace
}  // namespace vornelix
