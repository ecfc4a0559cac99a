// MemoryTCList: the entry contract on the process-local list.
#include <gtest/gtest.h>

#include <string>

#include "lists/memory_tc_list.h"

namespace vornelix {
namespace {

TEST(MemoryTCListTest, AsciiCaseIsFoldedAndNothingElse) {
  MemoryTCList list;
  EXPECT_TRUE(list.Add("ads", "Uid"));
  EXPECT_FALSE(list.Add("ADS", "uid"));
  EXPECT_FALSE(list.Add("aDs", "UID"));
  // 0xC4 and 0xE4 differ by 0x20 but are not ASCII letters.
  EXPECT_TRUE(list.Add("\xC4", "c"));
  EXPECT_TRUE(list.Add("\xE4", "c"));
  EXPECT_TRUE(list.Add("g", "\xC4"));
  EXPECT_TRUE(list.Add("g", "\xE4"));
  // '@' (0x40) and '`' (0x60) sit beside the letters and stay apart.
  EXPECT_TRUE(list.Add("@", "c"));
  EXPECT_TRUE(list.Add("`", "c"));
  EXPECT_TRUE(list.Add("g", "["));
  EXPECT_TRUE(list.Add("g", "{"));
}

TEST(MemoryTCListTest, TheThreeFormsOfRemove) {
  MemoryTCList list;
  ASSERT_TRUE(list.Add("a", "1"));
  ASSERT_TRUE(list.Add("a", "2"));
  ASSERT_TRUE(list.Add("b", "1"));
  list.Remove("A", "1");  // one entry, the same cookie stays in group b
  EXPECT_TRUE(list.Add("a", "1"));
  EXPECT_FALSE(list.Add("b", "1"));
  list.Remove("a", nullptr);  // the whole group
  EXPECT_TRUE(list.Add("a", "2"));
  EXPECT_FALSE(list.Add("b", "1"));
  list.Remove(nullptr, "whatever");  // everything
  EXPECT_TRUE(list.Add("a", "2"));
  EXPECT_TRUE(list.Add("b", "1"));
  list.Remove("absent", nullptr);
  list.Remove("b", "absent");
  EXPECT_FALSE(list.Add("b", "1"));
}

TEST(MemoryTCListTest, A256ByteNameIsStoredWhole) {
  MemoryTCList list;
  std::string name(256, 'x');
  std::string prefix(255, 'x');
  EXPECT_TRUE(list.Add(name.c_str(), name.c_str()));
  EXPECT_FALSE(list.Add(name.c_str(), name.c_str()));
  EXPECT_TRUE(list.Add(prefix.c_str(), name.c_str()));
}

TEST(MemoryTCListTest, EmptiedGroupsBehaveAsAbsent) {
  MemoryTCList list;
  ASSERT_TRUE(list.Add("g", "c"));
  list.Remove("g", "c");
  list.Remove("g", "c");
  list.Remove("g", nullptr);
  EXPECT_TRUE(list.Add("g", "c"));
}

}  // namespace
}  // namespace vornelix
