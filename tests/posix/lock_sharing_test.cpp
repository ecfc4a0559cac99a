// Every process that opens one data file takes one and the same lock,
// whoever it runs as and whatever a cleaner does to /dev/shm: root beside a
// user's host, two users of one group, hosts while /dev/shm is emptied again
// and again. Each case lets the processes take turns where a split lock
// would make one of them write over what the other acknowledged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_list/data_file.h"
#include "posix/host_steps.h"
#include "posix/other_user.h"
#include "support/child_process.h"
#include "support/namespace_worker.h"
#include "support/private_shm.h"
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

constexpr int kFirstAdds = 10;
constexpr int kLaterAdds = 50;
constexpr int kOtherAdds = 50;

// The two hosts of a turn-taking case. The first adds kFirstAdds entries,
// then waits while the second adds kOtherAdds, then adds kLaterAdds more,
// which a list that knew nothing of the second's entries would store over
// them, and finds every entry of the second listed. Each runs as the user
// given ("-" for the one running the test).
//
// args: dir, signals, who ("first" or "second"), uid, gid, groups (one
// number, or "-").
VORNELIX_CHILD(sharing_host) {
  const std::string& dir = args.at(0);
  const Signals signals(args.at(1));
  const std::string who = args.at(2);
  if (args.at(3) != "-") {
    std::vector<gid_t> groups;
    if (args.at(5) != "-") groups.push_back(std::stoul(args.at(5)));
    if (!testing::BecomeUser(std::stoul(args.at(3)), std::stoul(args.at(4)),
                             groups)) {
      return 90;
    }
  }
  Host host(who.c_str());
  const bool first = who == "first";
  if (!first && !signals.Await("first-added")) return 3;
  if (vornelixInitialize(dir.c_str()) != TC_OK) {
    std::fprintf(stderr, "%s: initialising gave last error %u\n", who.c_str(),
                 platform::GetThreadLastError());
    return 2;
  }
  if (first) {
    for (int i = 0; i < kFirstAdds; ++i)
      host.Add("first", Numbered("f", i), TC_ADDED);
    signals.Raise("first-added");
    if (!signals.Await("second-added")) return 4;
    for (int i = kFirstAdds; i < kFirstAdds + kLaterAdds; ++i)
      host.Add("first", Numbered("f", i), TC_ADDED);
    for (int i = 0; i < kOtherAdds; ++i)
      host.Add("second", Numbered("s", i), TC_ALREADY_LISTED);
    signals.Raise("first-done");
  } else {
    for (int i = 0; i < kOtherAdds; ++i)
      host.Add("second", Numbered("s", i), TC_ADDED);
    for (int i = 0; i < kFirstAdds; ++i)
      host.Add("first", Numbered("f", i), TC_ALREADY_LISTED);
    signals.Raise("second-added");
    if (!signals.Await("first-done")) return 5;
    for (int i = 0; i < kFirstAdds + kLaterAdds; ++i)
      host.Add("first", Numbered("f", i), TC_ALREADY_LISTED);
  }
  vornelixFinalize();
  return host.ExitCode();
}

EntrySet TurnTakingEntries() {
  EntrySet entries;
  for (int i = 0; i < kFirstAdds + kLaterAdds; ++i)
    entries.insert({"first", Numbered("f", i)});
  for (int i = 0; i < kOtherAdds; ++i)
    entries.insert({"second", Numbered("s", i)});
  return entries;
}

struct Identity {
  std::string uid = "-";
  std::string gid = "-";
  std::string group = "-";
};

Identity As(uid_t uid, gid_t gid, const std::string& group = "-") {
  return Identity{std::to_string(uid), std::to_string(gid), group};
}

std::vector<std::string> HostArgs(const std::string& dir,
                                  const std::string& signals,
                                  const std::string& who, const Identity& id) {
  return {dir, signals, who, id.uid, id.gid, id.group};
}

// Runs the two hosts to their end; true when both were right.
bool RunTurns(const std::string& dir, const Identity& first,
              const Identity& second) {
  TempDir signals;
  chmod(signals.path().c_str(), 0777);
  ChildProcess one = ChildProcess::Start(
      "sharing_host", HostArgs(dir, signals.path(), "first", first));
  ChildProcess two = ChildProcess::Start(
      "sharing_host", HostArgs(dir, signals.path(), "second", second));
  const int codes[] = {one.Wait(), two.Wait()};
  EXPECT_EQ(codes[0], 0) << "the first host";
  EXPECT_EQ(codes[1], 0) << "the second host";
  return codes[0] == 0 && codes[1] == 0;
}

// Lost-entry case: `vornelix add` as root beside a user's host on the
// user's file lost all of root's entries while each had a lock of its own.
TEST(LockSharingTest, RootBesideAUsersHostSharesTheUsersLock) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  ASSERT_TRUE(testing::Own(dir.path(), testing::kUserA, testing::kUserA, 0755));
  EXPECT_TRUE(
      RunTurns(dir.path(), As(testing::kUserA, testing::kUserA), Identity{}));
  EXPECT_TRUE(testing::ListsExactly(dir.path(), TurnTakingEntries()));
  // The lock file stays the user's: root took it as it found it.
  struct stat lock;
  ASSERT_EQ(stat(dir.File(DataFile::kLockFileName).c_str(), &lock), 0);
  EXPECT_EQ(lock.st_uid, testing::kUserA);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
}

// args: dir. As user A: makes the data file and opens it to its group.
VORNELIX_CHILD(sharing_open_to_group) {
  if (!testing::BecomeUser(testing::kUserA, testing::kSharedGroup,
                           {testing::kSharedGroup})) {
    return 90;
  }
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  if (vornelixFinalize() != TC_OK) return 3;
  const std::string file = args.at(0) + "/" + DataFile::kFileName;
  return chmod(file.c_str(), 0660) == 0 ? 0 : 4;
}

// Lost-entry case: two users of one group sharing a 0660 file lost entries
// while each had a lock of its own. The lock file that A made while the
// file was still A's alone is one that B may not write; B, coming first,
// makes it anew, and A then takes B's.
TEST(LockSharingTest, TwoUsersOfOneGroupShareOneLock) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  ASSERT_TRUE(testing::Own(dir.path(), 0, testing::kSharedGroup, 02770));
  ASSERT_EQ(ChildProcess::Start("sharing_open_to_group", {dir.path()}).Wait(),
            0);
  const std::string group = std::to_string(testing::kSharedGroup);
  EXPECT_TRUE(RunTurns(dir.path(),
                       As(testing::kUserB, testing::kSharedGroup, group),
                       As(testing::kUserA, testing::kSharedGroup, group)));
  EXPECT_TRUE(testing::ListsExactly(dir.path(), TurnTakingEntries()));
  struct stat lock;
  ASSERT_EQ(stat(dir.File(DataFile::kLockFileName).c_str(), &lock), 0);
  EXPECT_EQ(lock.st_gid, testing::kSharedGroup);
  EXPECT_EQ(lock.st_mode & 07777, 0660u);
}

// --- A cleaner of /dev/shm ------------------------------------------------

constexpr int kWorkers = 3;
constexpr std::uint64_t kWorkerOps = 400;

std::string WorkerJournal(const std::string& signals, int worker) {
  return signals + "/journal-" + std::to_string(worker);
}

// args: dir, signals, worker.
VORNELIX_CHILD(sharing_worker) {
  testing::reliability::WorkerPlan plan;
  plan.seed = 41;
  plan.worker = std::stoi(args.at(2));
  return testing::reliability::RunWorker(
      args.at(0), plan, WorkerJournal(args.at(1), plan.worker), kWorkerOps);
}

// args: none. A memory list beside them: its answers are its own.
VORNELIX_CHILD(sharing_memory_host) {
  (void)args;
  Host host("memory");
  if (vornelixInitialize(nullptr) != TC_OK) return 2;
  for (int i = 0; i < 300; ++i) {
    host.Add("m", Numbered("c", i % 40), i < 40 ? TC_ADDED : TC_ALREADY_LISTED);
  }
  vornelixFinalize();
  return host.ExitCode();
}

void EmptyTheDirectory(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

// args: dir, signals. Inside the namespace: the hosts run while everything
// in /dev/shm is removed again and again.
VORNELIX_CHILD(sharing_cleaned_shm) {
  std::atomic<bool> running{true};
  std::thread cleaner([&] {
    while (running) {
      EmptyTheDirectory("/dev/shm");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<ChildProcess> hosts;
  for (int w = 0; w < kWorkers; ++w) {
    hosts.push_back(ChildProcess::Start(
        "sharing_worker", {args.at(0), args.at(1), std::to_string(w)}));
  }
  hosts.push_back(ChildProcess::Start("sharing_memory_host", {}));
  int verdict = 0;
  for (ChildProcess& host : hosts) {
    if (host.Wait() != 0) verdict = 10;
  }
  running = false;
  cleaner.join();
  // The file lists keep nothing in /dev/shm; what a memory list kept there
  // is one page a process, gone with the cleaner.
  struct statvfs shm;
  if (statvfs("/dev/shm", &shm) != 0) return 11;
  if (shm.f_blocks - shm.f_bfree > 4) {
    std::fprintf(stderr, "%llu blocks of /dev/shm in use\n",
                 static_cast<unsigned long long>(shm.f_blocks - shm.f_bfree));
    verdict = 12;
  }
  const testing::reliability::FileImage image =
      testing::reliability::ReadFileImage(args.at(0));
  if (!image.IsDataFile() ||
      !testing::reliability::ProblemsOf(image.words).empty()) {
    verdict = 13;
  }
  return verdict;
}

// Lost-entry case: a lock object removed every few milliseconds filled
// /dev/shm (each one stayed mapped) until the list failed. The lock of a
// data file lives beside it; a /dev/shm far too small for the old lock
// object does not matter.
TEST(LockSharingTest, HostsNeedNoSharedMemoryAndACleanerChangesNothing) {
  TempDir dir;
  TempDir signals;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      1u << 20, "sharing_cleaned_shm", {dir.path(), signals.path()});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0) << "see the messages of the hosts above";
}

// --- No stale answer ------------------------------------------------------

constexpr int kStaleRounds = 8;

// args: dir, signals. Answers from what it knows, again and again, until
// another process has removed the entry; then adds it once more.
VORNELIX_CHILD(sharing_knowing_host) {
  const Signals signals(args.at(1));
  Host host("knowing");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  for (int round = 0; round < kStaleRounds; ++round) {
    const std::string cookie = Numbered("c", round);
    host.Add("g", cookie, TC_ADDED);
    host.Add("g", "keep", round == 0 ? TC_ADDED : TC_ALREADY_LISTED);
    host.Add("keep", cookie, TC_ADDED);
    signals.Raise(Numbered("known-", round));
    // An add that comes after the removal, even before the signal, adds.
    bool readded = false;
    while (!readded && !signals.IsRaised(Numbered("removed-", round))) {
      const int result = vornelixAddTrackingCookie("g", cookie.c_str());
      if (result != TC_ALREADY_LISTED && result != TC_ADDED) return 3;
      readded = result == TC_ADDED;
    }
    if (!readded) host.Add("g", cookie, TC_ADDED);
  }
  vornelixFinalize();
  return host.ExitCode();
}

// args: dir, signals. Started before, so that it opens the lock the moment
// it is told to, just after the objects in /dev/shm were removed.
VORNELIX_CHILD(sharing_removing_host) {
  const Signals signals(args.at(1));
  for (int round = 0; round < kStaleRounds; ++round) {
    if (!signals.Await(Numbered("go-", round))) return 3;
    Host host("removing");
    if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
    host.Remove("g", Numbered("c", round));
    vornelixFinalize();
    signals.Raise(Numbered("removed-", round));
    if (!host.IsRight()) return 1;
  }
  return 0;
}

// args: dir, signals. Inside the namespace.
VORNELIX_CHILD(sharing_stale_scenario) {
  const Signals signals(args.at(1));
  ChildProcess knowing =
      ChildProcess::Start("sharing_knowing_host", {args.at(0), args.at(1)});
  ChildProcess removing =
      ChildProcess::Start("sharing_removing_host", {args.at(0), args.at(1)});
  for (int round = 0; round < kStaleRounds; ++round) {
    if (!signals.Await(Numbered("known-", round))) return 10;
    EmptyTheDirectory("/dev/shm");
    signals.Raise(Numbered("go-", round));
  }
  if (knowing.Wait() != 0 || removing.Wait() != 0) return 11;
  EntrySet expected = {{"g", "keep"}};
  for (int round = 0; round < kStaleRounds; ++round) {
    expected.insert({"g", Numbered("c", round)});
    expected.insert({"keep", Numbered("c", round)});
  }
  return testing::ListsExactly(args.at(0), expected) ? 0 : 12;
}

// Lost-entry case: a re-add just after another process removed the pair
// under a new lock object answered TC_ALREADY_LISTED for a while. Both
// hosts take the lock of the file, so the journal tells the first of the
// removal at once, whatever became of /dev/shm.
TEST(LockSharingTest, AnotherProcesssRemovalIsSeenAtTheNextAnswer) {
  TempDir dir;
  TempDir signals;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      8u << 20, "sharing_stale_scenario", {dir.path(), signals.path()});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0) << "see the messages of the hosts above";
}

}  // namespace
}  // namespace vornelix
