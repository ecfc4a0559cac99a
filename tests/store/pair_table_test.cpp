// The pair table over a plain array of words: order of the pairs, the size
// of the block after every change, and what happens when the heap is full.
#include "store/pair_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vornelix {
namespace {

using Words = std::vector<std::uint32_t>;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class PairTableTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kHeapWords = 1312;

  PairTableTest() : words(kHeapWords, 0), heap(words.data(), kHeapWords) {
    heap.Format(kRootCount);
  }

  PairTable Create() { return PairTable(&heap, &words[5], true); }

  static Pairs PairsOf(const PairTable& table) {
    Pairs pairs;
    for (std::uint32_t k = 0; k < table.Count(); ++k) {
      pairs.emplace_back(table.GroupAt(k), table.CookieAt(k));
    }
    return pairs;
  }
  static void AddAll(PairTable& table, const Pairs& pairs) {
    for (const auto& pair : pairs) ASSERT_TRUE(table.Add(pair.first, pair.second));
  }

  Words words;
  MemAlloc heap;
};

TEST_F(PairTableTest, ANewTableIsEmptyInATwoWordBlock) {
  ASSERT_EQ(words[10], 1303u);  // the free block's size, until creation
  PairTable table = Create();
  EXPECT_EQ(words[5], 9u);
  EXPECT_EQ(words[9], 0u);
  EXPECT_EQ(words[10], 0u);  // the padding word
  EXPECT_EQ(words[2], 11u);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Find(0, 0), kNotFound);
  EXPECT_FALSE(table.Contains(0, 0));
  EXPECT_FALSE(table.ContainsGroup(0));
  EXPECT_FALSE(table.ContainsCookie(0));
}

TEST_F(PairTableTest, AttachingReadsWhatTheRootCellNames) {
  PairTable created = Create();
  created.Add(4, 2);
  PairTable attached(&heap, &words[5], false);
  EXPECT_EQ(PairsOf(attached), (Pairs{{4, 2}}));
}

TEST_F(PairTableTest, TheFirstAddGrowsTheBlockToFourWordsInPlace) {
  PairTable table = Create();
  EXPECT_TRUE(table.Add(3, 7));
  EXPECT_EQ(words[5], 9u);
  EXPECT_EQ(words[9], 1u);
  EXPECT_EQ(words[10], 3u);
  EXPECT_EQ(words[11], 7u);
  EXPECT_EQ(words[2], 13u);
}

TEST_F(PairTableTest, AListedPairIsRefusedWithoutAnyWrite) {
  PairTable table = Create();
  table.Add(3, 7);
  Words before = words;
  EXPECT_FALSE(table.Add(3, 7));
  EXPECT_EQ(words, before);
  EXPECT_TRUE(table.Add(3, 8));
  EXPECT_TRUE(table.Add(4, 7));
  EXPECT_EQ(PairsOf(table), (Pairs{{3, 7}, {3, 8}, {4, 7}}));
}

TEST_F(PairTableTest, AnAddThatCannotGrowInPlaceMovesTheBlock) {
  PairTable table = Create();  // 9..10
  AddAll(table, {{1, 1}});     // 9..12
  ASSERT_EQ(heap.Alloc(2), 13u);  // a block right behind the table
  std::uint32_t* root = &words[5];
  EXPECT_TRUE(table.Add(2, 2));
  EXPECT_EQ(*root, 15u);
  EXPECT_EQ(PairsOf(table), (Pairs{{1, 1}, {2, 2}}));
  EXPECT_EQ(words[2], 9u);  // the old four words are free again
  EXPECT_EQ(words[10], 4u);
}

TEST_F(PairTableTest, AFullHeapRaisesAndLeavesEveryWord) {
  PairTable table = Create();
  AddAll(table, {{1, 1}});           // 9..12
  ASSERT_EQ(heap.Alloc(1294), 13u);  // 1307 of 5 words is left
  Words before = words;
  EXPECT_THROW(table.Add(2, 2), MemAlloc::Exception);
  EXPECT_EQ(words, before);
}

TEST_F(PairTableTest, RemoveKeepsTheOrderAndShrinksByOnePair) {
  PairTable table = Create();
  AddAll(table, {{1, 1}, {2, 2}, {3, 3}});  // block 9..16
  EXPECT_FALSE(table.Remove(2, 3));
  EXPECT_TRUE(table.Remove(2, 2));
  EXPECT_EQ(PairsOf(table), (Pairs{{1, 1}, {3, 3}}));
  EXPECT_EQ(words[2], 15u);  // 15..16 went back and merged behind
  EXPECT_TRUE(table.Remove(3, 3));
  EXPECT_TRUE(table.Remove(1, 1));
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(words[5], 9u);
  EXPECT_EQ(words[2], 11u);
  EXPECT_EQ(words[12], 1301u);
}

TEST_F(PairTableTest, NotFoundIndexMatchesNothing) {
  PairTable table = Create();
  AddAll(table, {{1, 2}});
  Words before = words;
  EXPECT_EQ(table.Find(kNotFound, 2), kNotFound);
  EXPECT_FALSE(table.Remove(1, kNotFound));
  EXPECT_FALSE(table.ContainsGroup(kNotFound));
  EXPECT_FALSE(table.ContainsCookie(kNotFound));
  table.RemoveAllWithGroup(kNotFound);
  EXPECT_EQ(words, before);
}

struct GroupRemovalCase {
  const char* label;
  Pairs before;
  std::uint32_t group;
  Pairs after;
};

void PrintTo(const GroupRemovalCase& c, std::ostream* out) { *out << c.label; }

class RemoveAllWithGroupTest
    : public PairTableTest,
      public ::testing::WithParamInterface<GroupRemovalCase> {};

TEST_P(RemoveAllWithGroupTest, LeavesTheOtherPairsInOrder) {
  const GroupRemovalCase& c = GetParam();
  PairTable table = Create();
  AddAll(table, c.before);
  const std::uint32_t freeHead = words[2];
  table.RemoveAllWithGroup(c.group);
  EXPECT_EQ(PairsOf(table), c.after);
  EXPECT_FALSE(table.ContainsGroup(c.group));
  EXPECT_EQ(words[5], 9u);
  // One pair less per removal, all of it back in the heap right behind.
  const std::uint32_t removed = static_cast<std::uint32_t>(c.before.size() - c.after.size());
  EXPECT_EQ(words[2], freeHead - 2 * removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveAllWithGroupTest,
    ::testing::Values(
        GroupRemovalCase{"runsAndSingles", {{5, 1}, {5, 2}, {7, 1}, {5, 3}, {5, 4}}, 5, {{7, 1}}},
        GroupRemovalCase{"everyPair", {{5, 1}, {5, 2}}, 5, {}},
        GroupRemovalCase{"noPair", {{5, 1}, {6, 2}}, 7, {{5, 1}, {6, 2}}},
        GroupRemovalCase{"lastPair", {{1, 1}, {2, 2}, {3, 3}}, 3, {{1, 1}, {2, 2}}}),
    [](const ::testing::TestParamInfo<GroupRemovalCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(PairTableTest, ContainsCookieAfterARemovalSeesOnlyOtherPairs) {
  PairTable table = Create();
  AddAll(table, {{1, 9}, {2, 9}, {3, 8}});
  table.Remove(1, 9);
  EXPECT_TRUE(table.ContainsCookie(9));
  EXPECT_FALSE(table.ContainsGroup(1));
  table.Remove(2, 9);
  EXPECT_FALSE(table.ContainsCookie(9));
  EXPECT_TRUE(table.ContainsCookie(8));
}

TEST_F(PairTableTest, ClearLeavesAnEmptyTwoWordBlockAtItsPlace) {
  PairTable table = Create();
  Words before = words;
  table.Clear();
  EXPECT_EQ(words, before);
  AddAll(table, {{1, 1}, {2, 2}});
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(words[5], 9u);
  EXPECT_EQ(words[2], 11u);
  EXPECT_EQ(words[12], 1301u);
}

TEST_F(PairTableTest, ReadersRefuseAPairOutsideTheTable) {
  PairTable table = Create();
  AddAll(table, {{1, 2}});
  EXPECT_EQ(table.BlockIndex(), 9u);
  EXPECT_THROW(table.GroupAt(1), DamageException);
  EXPECT_THROW(table.CookieAt(1), DamageException);
}

}  // namespace
}  // namespace vornelix

namespace vornelix {
namespace {

// MovePairsDown must give what a plain move gives, for runs that move eight
// at a time and one at a time, for sources that overlap their target by
// fewer places than eight, and for pairs that are not 8-byte aligned.
TEST(MovePairsDownTest, GivesWhatAPlainMoveGives) {
  struct Case {
    std::uint32_t to, from, count;
  };
  const Case cases[] = {{0, 1, 0},  {0, 1, 1},   {0, 1, 7},  {0, 1, 8},
                        {2, 3, 21}, {0, 6, 18},  {3, 11, 16}, {1, 40, 33},
                        {0, 9, 64}, {5, 12, 35}};
  for (std::uint32_t shift : {0u, 1u}) {
    for (const Case& c : cases) {
      std::vector<std::uint32_t> words(2 * 80 + 2);
      for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = 1000 + i;
      // The vector's storage is 8-byte aligned: with a shift of one word
      // the pairs are not.
      std::uint32_t* pairs = words.data() + shift;
      std::vector<std::uint32_t> expected(words);
      std::uint32_t* expectedPairs = expected.data() + (pairs - words.data());
      for (std::uint32_t i = 0; i < 2 * c.count; ++i) {
        expectedPairs[2 * c.to + i] = expectedPairs[2 * c.from + i];
      }
      MovePairsDown(pairs, c.to, c.from, c.count);
      EXPECT_EQ(words, expected) << "to " << c.to << " from " << c.from << " count "
                                 << c.count << " shift " << shift;
    }
  }
}

}  // namespace
}  // namespace vornelix
