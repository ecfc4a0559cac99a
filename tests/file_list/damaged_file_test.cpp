// Data files that this system did not write, or that were damaged: the
// library reports them and never reads or writes outside the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "file_list/change_journal.h"
#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "lists/list_limits.h"
#include "platform/platform.h"
#include "support/data_file.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ReadWords;
using testing::TempDir;
using testing::Words;

struct DamageCase {
  const char* label;
  std::function<void(Words&)> damage;
  int initResult;  // TC_OK, or TC_E_WIN32 with kErrorFileCorrupt
};

// A file of two chunks holding (a, x): root cells 9, 1295 and 1361, free
// blocks 1291 (4 words) and 1365 (1259 words).
Words SampleFile(const TempDir& temp) {
  {
    FileTCList list(temp.path().c_str());
    list.Add("a", "x");
  }
  return ReadWords(temp.File("vornelix.dat"));
}

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override { vornelixFinalize(); }
  void TearDown() override { vornelixFinalize(); }
};

TEST_P(DamagedFileTest, IsReportedAndLeftAsItWas) {
  const DamageCase& c = GetParam();
  TempDir temp;
  Words words = SampleFile(temp);
  c.damage(words);
  std::string path = temp.File("vornelix.dat");
  testing::WriteWords(path, words);

  int result = vornelixInitialize(temp.path().c_str());
  ASSERT_EQ(result, c.initResult);
  if (result == TC_E_WIN32) {
    EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorFileCorrupt);
  } else {
    // The damage lies where only a change meets it.
    EXPECT_EQ(vornelixAddTrackingCookie("new group", "new cookie"),
              TC_E_UNEXPECTED);
    EXPECT_EQ(vornelixAddTrackingCookie("a", "x"), TC_E_NOT_INITIALIZED);
    ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
    EXPECT_EQ(vornelixRemoveTrackingCookie("a", nullptr), TC_E_UNEXPECTED);
  }
  EXPECT_EQ(ReadWords(path), words);
}

constexpr std::uint32_t kSize = 2624;  // words of the sample file

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(
        DamageCase{"groupRootOutside", [](Words& w) { w[3] = 0xFFFFFF00u; },
                   TC_E_WIN32},
        DamageCase{"groupRootInHeader", [](Words& w) { w[3] = 4; }, TC_E_WIN32},
        DamageCase{"cookieRootAtTheLastWord",
                   [](Words& w) { w[4] = kSize - 1; }, TC_E_WIN32},
        DamageCase{"pairRootOutside", [](Words& w) { w[5] = kSize; },
                   TC_E_WIN32},
        DamageCase{"groupCountPastTheEnd", [](Words& w) { w[9] = 41; },
                   TC_E_WIN32},
        DamageCase{"groupCountHuge", [](Words& w) { w[9] = 0x04000000u; },
                   TC_E_WIN32},
        DamageCase{"pairCountPastTheEnd",
                   [](Words& w) { w[1361] = 0x7FFFFFFFu; }, TC_E_WIN32},
        DamageCase{"freeHeadOutside", [](Words& w) { w[2] = 100000; }, TC_OK},
        DamageCase{"freeHeadInHeader", [](Words& w) { w[2] = 1; }, TC_OK},
        DamageCase{"freeLinkDescends", [](Words& w) { w[1291] = 20; }, TC_OK},
        DamageCase{"freeLinkCycle", [](Words& w) { w[1291] = 1291; }, TC_OK},
        DamageCase{"freeLinkOutside", [](Words& w) { w[1291] = kSize - 1; },
                   TC_OK},
        DamageCase{"freeSizePastTheEnd",
                   [](Words& w) { w[1366] = 0xFFFFFFF0u; }, TC_OK},
        DamageCase{"freeSizeZero", [](Words& w) { w[1292] = 0; }, TC_OK}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
      return std::string(info.param.label);
    });

// Damage written into the free list of a file that a list holds open, with
// its heap's index built, by a writer that tells nothing of where (as the
// tool's repair tells nothing): the list's next write reads the free list
// again and reports the damage before it writes.
TEST(DamagedFreeListTest, DamageUnderAnOpenListIsFoundBeforeAWrite) {
  // The head outside the file, the first block's link descending, the last
  // block's size past the end.
  const std::function<void(std::uint32_t*)> damages[] = {
      [](std::uint32_t* w) { w[2] = 100000; },
      [](std::uint32_t* w) { w[w[2]] = 20; },
      [](std::uint32_t* w) {
        std::uint32_t last = w[2];
        while (w[last] != 0) last = w[last];
        w[last + 1] = 0xFFFFFFF0u;
      },
  };
  for (const auto& damage : damages) {
    TempDir temp;
    FileTCList list(temp.path().c_str());
    ASSERT_TRUE(list.Add("a", "x"));
    ASSERT_TRUE(list.Add("a", "y"));  // the heap's index is built
    list.Remove("a", "y");
    const std::string path = temp.File("vornelix.dat");
    ASSERT_EQ(ReadWords(path).size(), kSize);
    {
      // Under the lock, as every writer writes; released however this ends.
      platform::DataFileLock lock;
      DataFile other;
      ASSERT_TRUE(other.Open(temp.path().c_str(),
                             platform::FileAccess::kReadWrite,
                             platform::FileCreation::kOpenExisting, &lock));
      DataFile::Look look;
      ASSERT_TRUE(other.MapAsItIs(lock, &look));
      const UntoldChange change(lock.take);
      damage(other.Words());
    }
    const Words damaged = ReadWords(path);
    try {
      list.Add("new group", "new cookie");
      ADD_FAILURE() << "the damage went unnoticed";
    } catch (const TCList::Exception&) {
      EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorFileCorrupt);
    }
    EXPECT_EQ(ReadWords(path), damaged);
  }
}

TEST(ShortFileTest, AFileShorterThanOneChunkIsRefusedUntouched) {
  vornelixFinalize();
  TempDir temp;
  std::string path = temp.File("vornelix.dat");
  std::vector<unsigned char> bytes(100, 0xAB);
  testing::WriteFileBytes(path, bytes);
  EXPECT_EQ(vornelixInitialize(temp.path().c_str()), TC_E_WIN32);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorFileInvalid);
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
}

}  // namespace
}  // namespace vornelix
