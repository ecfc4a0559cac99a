// A list that fails while other threads are inside calls on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file_list/file_tc_list.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

// A second list of the process on the same data file: it takes the same
// lock as the process's list.
class LockHolder : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
  void Drop() { Unlock(); }
};

void OverwriteWord(const std::string& path, std::uint32_t index,
                   std::uint32_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(index) * 4);
  file.write(reinterpret_cast<const char*>(&value), 4);
}

TEST(SharedOwnershipTest, CallsWaitingOnAListThatFailsEndWithoutTouchingIt) {
  vornelixFinalize();
  testing::TempDir temp;
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  ASSERT_EQ(vornelixAddTrackingCookie("g", "c"), TC_ADDED);

  LockHolder holder(temp.path().c_str());
  holder.Take();
  const int kThreads = 8;
  std::vector<int> results(kThreads, 0);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++started;
      std::string cookie = "cookie" + std::to_string(i);
      results[i] = i % 2 == 0 ? vornelixAddTrackingCookie("g", cookie.c_str())
                              : vornelixRemoveTrackingCookie("g", "c");
    });
  }
  while (started < kThreads) std::this_thread::yield();
  // Let the threads reach the lock inside their calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Damage the group table's root cell: the first call to run fails and
  // the list is destroyed under the others.
  OverwriteWord(temp.File("vornelix.dat"), 3, 0xFFFFFF00u);
  holder.Drop();
  for (auto& thread : threads) thread.join();
  int unexpected = 0;
  for (int result : results) {
    EXPECT_TRUE(result == TC_E_UNEXPECTED || result == TC_E_NOT_INITIALIZED)
        << result;
    if (result == TC_E_UNEXPECTED) ++unexpected;
  }
  EXPECT_GE(unexpected, 1);
  EXPECT_EQ(vornelixAddTrackingCookie("g", "c"), TC_E_NOT_INITIALIZED);
  EXPECT_EQ(vornelixFinalize(), TC_E_NOT_INITIALIZED);
}

// A Finalize while a call is inside the list (waiting for its lock) drops
// the process's list at once; the call goes on with the list it found, which
// is destroyed only after it, and the library may be initialised again.
TEST(SharedOwnershipTest, AFinalizeLeavesACallInsideItsListToFinish) {
  vornelixFinalize();
  testing::TempDir temp;
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  ASSERT_EQ(vornelixAddTrackingCookie("g", "c"), TC_ADDED);
  int result = 0;
  {
    LockHolder holder(temp.path().c_str());
    holder.Take();
    std::atomic<bool> started{false};
    std::thread inside([&] {
      started = true;
      result = vornelixAddTrackingCookie("g", "waited");
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(vornelixFinalize(), TC_OK);
    EXPECT_EQ(vornelixAddTrackingCookie("g", "c"), TC_E_NOT_INITIALIZED);
    holder.Drop();
    inside.join();
  }
  EXPECT_EQ(result, TC_ADDED);
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("g", "waited"), TC_ALREADY_LISTED);
  EXPECT_EQ(vornelixFinalize(), TC_OK);
}

}  // namespace
}  // namespace vornelix
