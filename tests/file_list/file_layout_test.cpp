// The data file that the file-backed list writes, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "file_list/file_tc_list.h"
#include "support/data_file.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::FreshFileWords;
using testing::ReadWords;
using testing::SlotText;
using testing::TempDir;
using testing::Words;

// Runs a list against a temporary directory and reads its file back as 32-bit words; the last test
// checks only how the path is composed. Words 2 to 5 hold the head of the free list and the roots
// of the group, cookie and pair tables. A root is the index of a table's count, and the entries
// follow it. A name slot takes 64 words, so slot n starts at root + 1 + 64 * n. FileWords returns
// a snapshot, so a test must read again to see a later change.
class FileLayoutTest : public ::testing::Test {
 protected:
  std::string DataFile() const { return temp.File("vornelix.dat"); }
  Words FileWords() const { return ReadWords(DataFile()); }
  TempDir temp;
};

TEST_F(FileLayoutTest, NewFileEqualsTheFreshFileTable) {
  { FileTCList list(temp.path().c_str()); }
  EXPECT_EQ(FileWords(), FreshFileWords());
}

// A length of zero counts as a new file, unlike a file that has some bytes but less than one
// chunk, which is refused.
TEST_F(FileLayoutTest, AnEmptyFileLeftBehindIsMadeANewFile) {
  testing::WriteFileBytes(DataFile(), {});
  { FileTCList list(temp.path().c_str()); }
  EXPECT_EQ(FileWords(), FreshFileWords());
}

TEST_F(FileLayoutTest, FirstAddGrowsTheFileOnceAndPlacesEveryBlock) {
  {
    FileTCList list(temp.path().c_str());
    EXPECT_TRUE(list.Add("ads", "Uid"));
  }
  Words words = FileWords();
  ASSERT_EQ(words.size(), 2624u);  // 10496 bytes
  EXPECT_EQ(words[2], 1291u);
  EXPECT_EQ(words[3], 9u);
  EXPECT_EQ(words[4], 1295u);
  EXPECT_EQ(words[5], 1361u);
  EXPECT_EQ(words[9], 20u);
  EXPECT_EQ(SlotText(words, 10), "ads");
  for (std::uint32_t slot = 1; slot < 20; ++slot) {
    EXPECT_EQ(words[10 + 64 * slot], 0u) << "group slot " << slot;
  }
  EXPECT_EQ(words[1295], 1u);
  EXPECT_EQ(SlotText(words, 1296), "Uid");
  EXPECT_EQ(words[1361], 1u);
  // Both names went into slot 0 of their tables, so both halves of the pair are 0.
  EXPECT_EQ(words[1362], 0u);
  EXPECT_EQ(words[1363], 0u);
  // The free list runs in ascending order, 1291 to 1365, and the link 0 ends it. A block's size
  // follows its link; the last block reaches the end of the file: 1365 + 1259 = 2624.
  EXPECT_EQ(words[1291], 1365u);
  EXPECT_EQ(words[1292], 4u);
  EXPECT_EQ(words[1365], 0u);
  EXPECT_EQ(words[1366], 1259u);
}

// Names match without regard to case, and the spelling stored first stays.
TEST_F(FileLayoutTest, ReAddInAnotherCaseChangesNoByte) {
  FileTCList list(temp.path().c_str());
  ASSERT_TRUE(list.Add("ads", "Uid"));
  Words before = FileWords();
  EXPECT_FALSE(list.Add("ADS", "uID"));
  EXPECT_EQ(FileWords(), before);
}

TEST_F(FileLayoutTest, NamesOf255And256Bytes) {
  const std::string name255(255, 'a');
  std::string name256 = name255 + "Z";
  FileTCList list(temp.path().c_str());
  EXPECT_TRUE(list.Add(name255.c_str(), "c"));
  Words words = FileWords();
  // Slot 0 follows the count at word 9. Its 256 bytes hold 255 characters and a closing zero.
  const unsigned char* slot0 =
      reinterpret_cast<const unsigned char*>(words.data() + 10);
  EXPECT_EQ(slot0[254], 'a');
  EXPECT_EQ(slot0[255], 0);
  // A 256-byte name is kept as its first 255 bytes and found by them.
  EXPECT_TRUE(list.Add("g", name256.c_str()));
  EXPECT_FALSE(list.Add("g", name256.c_str()));
  EXPECT_FALSE(list.Add("g", name255.c_str()));
  list.Remove("g", name256.c_str());
  EXPECT_TRUE(list.Add("g", name255.c_str()));
}

// The 20 slots of a new file are full, so the table grows by half its size and one more: 20 + 10 +
// 1 = 31.
TEST_F(FileLayoutTest, TheTwentyFirstGroupGrowsTheGroupTableTo31Slots) {
  FileTCList list(temp.path().c_str());
  for (int i = 0; i < 21; ++i) {
    std::string group = "group" + std::to_string(i);
    ASSERT_TRUE(list.Add(group.c_str(), "c"));
  }
  Words words = FileWords();
  // Growth can move the table, so its root is read again instead of assuming word 9.
  std::uint32_t block = words[3];
  EXPECT_EQ(words[block], 31u);
  EXPECT_EQ(SlotText(words, block + 1 + 64 * 20), "group20");
  EXPECT_EQ(SlotText(words, block + 1 + 64 * 21), "");
}

TEST_F(FileLayoutTest, RemovalsClearSlotsThatNoPairUses) {
  FileTCList list(temp.path().c_str());
  ASSERT_TRUE(list.Add("a", "x"));
  ASSERT_TRUE(list.Add("a", "y"));
  ASSERT_TRUE(list.Add("b", "x"));
  // Both helpers read the file and the root at each call, so they follow a table that moves.
  auto groupSlot = [&](std::uint32_t slot) {
    Words words = FileWords();
    return SlotText(words, words[3] + 1 + 64 * slot);
  };
  auto cookieSlot = [&](std::uint32_t slot) {
    Words words = FileWords();
    return SlotText(words, words[4] + 1 + 64 * slot);
  };
  list.Remove("a", "y");  // y's only pair: its slot is cleared, a stays
  EXPECT_EQ(cookieSlot(1), "");
  EXPECT_EQ(groupSlot(0), "a");
  list.Remove("b", "x");  // b's last pair; x is still used by (a, x)
  EXPECT_EQ(groupSlot(1), "");
  EXPECT_EQ(cookieSlot(0), "x");
  // The next new names reuse the lowest empty slots.
  ASSERT_TRUE(list.Add("c", "z"));
  EXPECT_EQ(groupSlot(1), "c");
  EXPECT_EQ(cookieSlot(1), "z");
  // Removing a group leaves its cookies' names in place.
  list.Remove("a", nullptr);
  EXPECT_EQ(groupSlot(0), "");
  EXPECT_EQ(cookieSlot(0), "x");
  // One name absent, the other stored without a pair: its slot is cleared.
  list.Remove("absent", "x");
  EXPECT_EQ(cookieSlot(0), "");
}

TEST_F(FileLayoutTest, RemovingEverythingLeavesEmptyTablesInPlace) {
  FileTCList list(temp.path().c_str());
  ASSERT_TRUE(list.Add("a", "x"));
  ASSERT_TRUE(list.Add("b", "y"));
  Words before = FileWords();
  list.Remove(nullptr, nullptr);
  Words words = FileWords();
  EXPECT_EQ(words.size(), before.size());
  EXPECT_EQ(words[3], before[3]);
  EXPECT_EQ(words[4], before[4]);
  EXPECT_EQ(words[5], before[5]);
  // Only the counts drop to 0; the roots and the file's length stay. The next add therefore has to
  // grow each table from nothing.
  EXPECT_EQ(words[words[3]], 0u);
  EXPECT_EQ(words[words[4]], 0u);
  EXPECT_EQ(words[words[5]], 0u);
  ASSERT_TRUE(list.Add("a", "x"));
  words = FileWords();
  EXPECT_EQ(words[words[3]], 1u);  // grown to 1 slot, not back to 20
}

TEST_F(FileLayoutTest, ComposedPathGetsExactlyOneSeparator) {
  std::string sep(1, platform::PathSeparator());
  // The fixture's DataFile method doesn't get in the way here, because a name before :: is looked
  // up only among types and namespaces.
  EXPECT_EQ(DataFile::ComposePath(""), "vornelix.dat");
  EXPECT_EQ(DataFile::ComposePath("dir"), "dir" + sep + "vornelix.dat");
  EXPECT_EQ(DataFile::ComposePath("dir/"), "dir/vornelix.dat");
  // The separator and the 12-byte file name add 13 bytes, which makes this path one byte longer
  // than the maximum; the result is empty, not cut short.
  std::string tooLong(platform::MaxPathBytes() - 12, 'd');
  EXPECT_EQ(DataFile::ComposePath(tooLong.c_str()), "");
  std::string fits(platform::MaxPathBytes() - 14, 'd');
  EXPECT_EQ(DataFile::ComposePath(fits.c_str()).size(),
            platform::MaxPathBytes() - 1);
}

}  // namespace
}  // namespace vornelix
