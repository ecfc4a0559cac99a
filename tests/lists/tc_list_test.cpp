// TCList: the lock as the lists use it, and the errors they raise. Each
// test takes a named mutex of a name of its own, so that no other test, nor
// another run of the suite, shares it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "lists/tc_list.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using testing::WaitForFile;

// A lock name that no other test and no other run uses.
std::string OwnLockName(const char* purpose) {
  static const std::string token = [] {
    std::random_device random;
    return std::to_string(random()) + "-" + std::to_string(random());
  }();
  return std::string("vornelix-test-list-") + purpose + "-" + token;
}

// A list whose operations expose the lock and fail on request.
class ProbeList : public TCList {
 public:
  explicit ProbeList(const std::string& lockName)
      : TCList(
            platform::ScopedMutex(platform::OpenNamedMutex(lockName.c_str()))),
        lockName(lockName) {}
  bool Add(const char*, const char*) override { return false; }
  void Remove(const char*, const char*) override {}
  void OnError(Exception& exception) override {
    onErrorCode = exception.Code();
    // The failing thread still holds the lock: it can drop a take and take
    // it back.
    heldDuringOnError = platform::ReleaseMutexTake(MutexForProbe());
    if (heldDuringOnError) Lock();
  }

  void Take() { Lock(); }
  void Drop() { Unlock(); }
  void FailInsideLockedOperation(std::uint32_t code) {
    LockTake take(*this);
    platform::SetThreadLastError(code);
    throw Exception(this);
  }

  std::uint32_t onErrorCode = 0;
  bool heldDuringOnError = false;

 private:
  platform::MutexHandle MutexForProbe() {
    if (!probe.IsValid()) {
      probe = platform::ScopedMutex(platform::OpenNamedMutex(lockName.c_str()));
    }
    return probe.Get();
  }
  std::string lockName;
  platform::ScopedMutex probe;
};

// True when the calling thread holds no take of the lock.
bool ThreadHoldsNoTake(const std::string& lockName) {
  platform::ScopedMutex mutex(platform::OpenNamedMutex(lockName.c_str()));
  return !platform::ReleaseMutexTake(mutex.Get());
}

TEST(TCListLockTest, AnExceptionInsideALockedOperationLeavesTheLockFree) {
  const std::string name = OwnLockName("exception");
  ProbeList list(name);
  try {
    list.FailInsideLockedOperation(win32::kErrorDiskFull);
    FAIL() << "no exception";
  } catch (const Win32Exception<std::string, std::runtime_error>& error) {
    EXPECT_EQ(error.Code(), win32::kErrorDiskFull);
  }
  EXPECT_EQ(list.onErrorCode, win32::kErrorDiskFull);
  EXPECT_TRUE(list.heldDuringOnError);
  EXPECT_TRUE(ThreadHoldsNoTake(name));
}

TEST(TCListLockTest, TwoListsShareOneReentrantLock) {
  const std::string name = OwnLockName("two-lists");
  ProbeList first(name);
  ProbeList second(name);
  first.Take();
  first.Take();
  std::atomic<bool> allReleased{false};
  std::atomic<bool> obtainedEarly{false};
  std::thread other([&] {
    second.Take();
    obtainedEarly = !allReleased;
    second.Drop();
  });
  // Give the other thread every chance to get in while one take remains.
  first.Drop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  allReleased = true;
  first.Drop();
  other.join();
  EXPECT_FALSE(obtainedEarly);
}

VORNELIX_CHILD(hold_lock_then_exit) {
  // args: lock name, signal file to create once the lock is held, file to
  // wait for.
  ProbeList list(args.at(0));
  list.Take();
  testing::WriteFileBytes(args.at(1), {});
  if (args.size() > 2) WaitForFile(args.at(2));
  return 0;  // ends while holding the lock: abandoned
}

TEST(TCListLockTest, ListsInTwoProcessesShareTheLockAndAbandonmentIsNormal) {
  TempDir temp;
  std::string held = temp.File("held");
  std::string go = temp.File("go");
  const std::string name = OwnLockName("processes");
  ChildProcess child =
      ChildProcess::Start("hold_lock_then_exit", {name, held, go});
  ASSERT_TRUE(child.IsStarted());
  ASSERT_TRUE(WaitForFile(held));
  std::atomic<bool> childEnded{false};
  std::atomic<bool> obtainedWhileChildHeld{false};
  std::thread waiter([&] {
    ProbeList list(name);
    list.Take();  // returns normally after the holder ended
    obtainedWhileChildHeld = !childEnded;
    list.Drop();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  childEnded = true;
  testing::WriteFileBytes(go, {});
  EXPECT_EQ(child.Wait(), 0);
  waiter.join();
  EXPECT_FALSE(obtainedWhileChildHeld);
  ProbeList after(name);
  after.Take();
  after.Drop();
}

struct MessageCase {
  std::uint32_t code;
  const char* digits;
  bool hasText;
};

class Win32MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Win32MessageTest, MessageIsErrorDigitsAndTheSystemsText) {
  const MessageCase& c = GetParam();
  Win32Exception<std::string, std::runtime_error> error(c.code);
  std::string expected = std::string("Error: ") + c.digits;
  std::string text;
  ASSERT_EQ(platform::FormatErrorText(c.code, &text), c.hasText);
  if (c.hasText) {
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    expected += ": " + text;
  }
  EXPECT_EQ(std::string(error.what()), expected);
  EXPECT_EQ(error.Code(), c.code);
  // A copy keeps both.
  auto copy = error;
  EXPECT_EQ(std::string(copy.what()), expected);
  EXPECT_EQ(copy.Code(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Win32MessageTest,
    ::testing::Values(MessageCase{3, "3", true}, MessageCase{5, "5", true},
                      MessageCase{1392, "1392", true},
                      MessageCase{0x2000FFFFu, "536936447", false},
                      MessageCase{0x80000000u, "-2147483648", false},
                      MessageCase{0xFFFFFFFFu, "-1", false}));

TEST(TCListExceptionTest, CatchableAlongTheWholeChain) {
  ProbeList list(OwnLockName("exception-chain"));
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  try {
    throw TCList::Exception(&list);
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Error: 5", 0), 0u);
  }
  EXPECT_EQ(list.onErrorCode, win32::kErrorAccessDenied);
}

}  // namespace
}  // namespace vornelix
