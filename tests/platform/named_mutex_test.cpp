// The named mutex: one lock per name for every thread and process, owned by
// a thread, counting its takes, and reported abandoned when its owner ends
// without releasing it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedMutex;
using platform::WaitResult;
using testing::ChildProcess;
using testing::TempDir;
using testing::WaitForFile;

// A lock name that no other test and no other run uses, so that a lock
// left abandoned by one test never reaches another.
class TestLockName {
 public:
  explicit TestLockName(const char* purpose) {
    static const std::string token = [] {
      std::random_device random;
      return std::to_string(random()) + "-" + std::to_string(random());
    }();
    name_ = std::string("vornelix-test-") + purpose + "-" + token;
  }
  // A POSIX named lock outlives its last handle as an object in the
  // shared-memory directory, whose name ends in the lock name. Removing this
  // test's own keeps runs from piling them up; on Windows there is no such
  // directory and nothing happens.
  ~TestLockName() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/dev/shm", error);
    if (error) return;
    for (const auto& entry : entries) {
      std::string file = entry.path().filename().string();
      if (file.size() > name_.size() &&
          file.compare(file.size() - name_.size(), name_.size(), name_) == 0) {
        std::filesystem::remove(entry.path(), error);
      }
    }
  }
  TestLockName(const TestLockName&) = delete;
  TestLockName& operator=(const TestLockName&) = delete;

  operator const std::string&() const { return name_; }

 private:
  std::string name_;
};

ScopedMutex Open(const std::string& name) {
  return ScopedMutex(platform::OpenNamedMutex(name.c_str()));
}

// Gives a thread that should stay blocked every chance to get in. Only a
// fault can make the check after it fail; a slow machine merely makes it
// less likely to catch one.
void GiveOthersAChance() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(NamedMutexTest, TakesAreCountedPerThread) {
  TestLockName name("counts");
  ScopedMutex mutex = Open(name);
  ASSERT_TRUE(mutex.IsValid());
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  std::atomic<int> releases{0};
  int releasesWhenOtherGotIn = -1;
  std::thread other([&] {
    EXPECT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
    releasesWhenOtherGotIn = releases;
    EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  });
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  releases = 1;
  GiveOthersAChance();
  releases = 2;
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  other.join();
  EXPECT_EQ(releasesWhenOtherGotIn, 2);
  // Every take is released: one more release is refused.
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::ReleaseMutexTake(mutex.Get()));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorNotOwner);
}

TEST(NamedMutexTest, OnlyTheOwnerCanRelease) {
  TestLockName name("owner");
  ScopedMutex mutex = Open(name);
  ASSERT_TRUE(mutex.IsValid());
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  bool releasedByOther = true;
  std::uint32_t otherError = 0;
  std::thread other([&] {
    releasedByOther = platform::ReleaseMutexTake(mutex.Get());
    otherError = platform::GetThreadLastError();
  });
  other.join();
  EXPECT_FALSE(releasedByOther);
  EXPECT_EQ(otherError, win32::kErrorNotOwner);
  EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
}

TEST(NamedMutexTest, TwoHandlesOfOneNameAreOneLock) {
  TestLockName name("handles");
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  ScopedMutex first = Open(name);
  ASSERT_TRUE(first.IsValid());
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorSuccess) << "created";
  ScopedMutex second = Open(name);
  ASSERT_TRUE(second.IsValid());
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorAlreadyExists)
      << "opened";
  ASSERT_EQ(platform::WaitForMutex(first.Get()), WaitResult::kAcquired);
  // A take through one handle is a take of the other.
  ASSERT_EQ(platform::WaitForMutex(second.Get()), WaitResult::kAcquired);
  ASSERT_TRUE(platform::ReleaseMutexTake(second.Get()));
  std::atomic<bool> released{false};
  bool otherGotInEarly = true;
  std::thread other([&] {
    ScopedMutex own = Open(name);
    EXPECT_EQ(platform::WaitForMutex(own.Get()), WaitResult::kAcquired);
    otherGotInEarly = !released;
    EXPECT_TRUE(platform::ReleaseMutexTake(own.Get()));
  });
  GiveOthersAChance();
  released = true;
  ASSERT_TRUE(platform::ReleaseMutexTake(second.Get()));
  other.join();
  EXPECT_FALSE(otherGotInEarly);
}

TEST(NamedMutexTest, AThreadThatEndsHoldingItLeavesItAbandoned) {
  TestLockName name("thread-end");
  ScopedMutex mutex = Open(name);
  ASSERT_TRUE(mutex.IsValid());
  std::thread holder([&] {
    EXPECT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  });
  holder.join();
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAbandoned);
  // The abandoned take counts as one take of this thread.
  EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  EXPECT_FALSE(platform::ReleaseMutexTake(mutex.Get()));
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
}

TEST(NamedMutexTest, FailuresSetTheLastError) {
  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::WaitForMutex(nullptr), WaitResult::kFailed);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::ReleaseMutexTake(nullptr));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::CloseMutex(nullptr));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
}

// --- Between processes ---------------------------------------------------

int ReadCounter(const std::string& path) {
  std::ifstream in(path);
  int value = 0;
  in >> value;
  return value;
}

void WriteCounter(const std::string& path, int value) {
  std::ofstream out(path, std::ios::trunc);
  out << value;
}

// args: lock name, counter file, rounds, start file. Adds `rounds` to the
// counter, one locked read-and-write at a time.
VORNELIX_CHILD(count_under_lock) {
  ScopedMutex mutex = Open(args.at(0));
  if (!mutex.IsValid()) return 2;
  int rounds = std::stoi(args.at(2));
  if (!WaitForFile(args.at(3))) return 3;
  for (int round = 0; round < rounds; ++round) {
    if (platform::WaitForMutex(mutex.Get()) != WaitResult::kAcquired) return 4;
    int value = ReadCounter(args.at(1));
    std::this_thread::yield();
    WriteCounter(args.at(1), value + 1);
    if (!platform::ReleaseMutexTake(mutex.Get())) return 5;
  }
  return 0;
}

TEST(NamedMutexProcessTest, TwoProcessesShareOneLock) {
  TempDir temp;
  TestLockName name("processes");
  std::string counter = temp.File("counter");
  std::string start = temp.File("start");
  WriteCounter(counter, 0);
  const int kRounds = 100;
  ChildProcess first = ChildProcess::Start(
      "count_under_lock", {name, counter, std::to_string(kRounds), start});
  ChildProcess second = ChildProcess::Start(
      "count_under_lock", {name, counter, std::to_string(kRounds), start});
  ASSERT_TRUE(first.IsStarted());
  ASSERT_TRUE(second.IsStarted());
  testing::WriteFileBytes(start, {});
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(ReadCounter(counter), 2 * kRounds);
}

// args: lock name, file to create once held, "return" or "stay". Ends
// while holding the lock: by returning, or by being killed while it waits
// for a file that never comes.
VORNELIX_CHILD(take_lock_and_end) {
  ScopedMutex mutex = Open(args.at(0));
  if (!mutex.IsValid()) return 2;
  if (platform::WaitForMutex(mutex.Get()) == WaitResult::kFailed) return 3;
  testing::WriteFileBytes(args.at(1), {});
  if (args.at(2) == "stay") WaitForFile(args.at(1) + ".never");
  return 0;
}

// args: lock name. 0 when the lock was taken as a normal take.
VORNELIX_CHILD(take_and_release) {
  ScopedMutex mutex = Open(args.at(0));
  if (!mutex.IsValid()) return 2;
  if (platform::WaitForMutex(mutex.Get()) != WaitResult::kAcquired) return 3;
  return platform::ReleaseMutexTake(mutex.Get()) ? 0 : 4;
}

class AbandonedByProcessTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AbandonedByProcessTest, NextWaitReportsItThenItWorksNormally) {
  bool killed = std::string(GetParam()) == "stay";
  TempDir temp;
  TestLockName name(killed ? "killed" : "returned");
  std::string held = temp.File("held");
  // An open handle keeps the lock alive while its holder ends.
  ScopedMutex mutex = Open(name);
  ASSERT_TRUE(mutex.IsValid());
  ChildProcess holder =
      ChildProcess::Start("take_lock_and_end", {name, held, GetParam()});
  ASSERT_TRUE(holder.IsStarted());
  ASSERT_TRUE(WaitForFile(held));
  if (killed) {
    holder.Kill();
  } else {
    EXPECT_EQ(holder.Wait(), 0);
  }
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAbandoned);
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  EXPECT_EQ(ChildProcess::Start("take_and_release", {name}).Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, AbandonedByProcessTest,
                         ::testing::Values("return", "stay"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "stay"
                                      ? std::string("Killed")
                                      : std::string("Returned");
                         });

}  // namespace
}  // namespace vornelix
