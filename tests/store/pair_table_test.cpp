// The pair table over a plain array of words: order of the pairs, the size
// of the block after every change, and what happens when the heap is full.
#include "store/pair_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/work_count.h"
#include "store/pair_table_kernels.h"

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
    for (const auto& pair : pairs)
      ASSERT_TRUE(table.Add(pair.first, pair.second));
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
  PairTable table = Create();     // 9..10
  AddAll(table, {{1, 1}});        // 9..12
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
  const std::uint32_t removed =
      static_cast<std::uint32_t>(c.before.size() - c.after.size());
  EXPECT_EQ(words[2], freeHead - 2 * removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveAllWithGroupTest,
    ::testing::Values(
        GroupRemovalCase{"runsAndSingles",
                         {{5, 1}, {5, 2}, {7, 1}, {5, 3}, {5, 4}},
                         5,
                         {{7, 1}}},
        GroupRemovalCase{"everyPair", {{5, 1}, {5, 2}}, 5, {}},
        GroupRemovalCase{"noPair", {{5, 1}, {6, 2}}, 7, {{5, 1}, {6, 2}}},
        GroupRemovalCase{
            "lastPair", {{1, 1}, {2, 2}, {3, 3}}, 3, {{1, 1}, {2, 2}}}),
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

// Every store width that this processor has, from one pair up: each test
// below runs under each of them, as a machine without the wider ones would.
std::vector<PairVectorWidth> WidthsHere() {
  std::vector<PairVectorWidth> widths;
  for (PairVectorWidth width :
       {PairVectorWidth::kPair, PairVectorWidth::kSse2, PairVectorWidth::kAvx2,
        PairVectorWidth::kAvx512}) {
    if (static_cast<std::uint32_t>(width) <=
        static_cast<std::uint32_t>(SupportedPairVectorWidth())) {
      widths.push_back(width);
    }
  }
  return widths;
}

class EveryWidthTest : public ::testing::Test {
 protected:
  void TearDown() override { LimitPairVectorWidth(PairVectorWidth::kAvx512); }
};

// MovePairsDown must give what a plain move gives, for runs that move a
// batch of vectors at a time, a vector at a time and one pair at a time, for
// targets at every 8-byte offset of a 64-byte line, for sources that overlap
// their target by fewer places than a vector or batch holds, and for pairs
// that are not 8-byte aligned.
TEST_F(EveryWidthTest, MovePairsDownGivesWhatAPlainMoveGives) {
  struct Case {
    std::uint32_t to, from, count;
  };
  std::vector<Case> cases = {{0, 1, 0},  {0, 1, 1},  {0, 1, 7},   {0, 1, 8},
                             {2, 3, 21}, {0, 6, 18}, {3, 11, 16}, {1, 40, 33},
                             {0, 9, 64}, {5, 12, 35}};
  for (std::uint32_t to = 0; to < 8; ++to) {
    for (std::uint32_t distance : {1u, 2u, 3u, 5u, 8u, 33u}) {
      for (std::uint32_t count : {3u, 4u, 9u, 31u, 32u, 65u, 130u, 257u}) {
        cases.push_back({to, to + distance, count});
      }
    }
  }
  for (PairVectorWidth width : WidthsHere()) {
    LimitPairVectorWidth(width);
    for (std::uint32_t shift : {0u, 1u}) {
      for (const Case& c : cases) {
        std::vector<std::uint32_t> words(2 * (c.from + c.count) + 20);
        for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = 1000 + i;
        // 64-byte aligned storage: with a shift of one word the pairs are
        // not 8-byte aligned.
        std::uint32_t* line = words.data();
        while (reinterpret_cast<std::uintptr_t>(line) % 64 != 0) ++line;
        std::uint32_t* pairs = line + shift;
        std::vector<std::uint32_t> expected(words);
        std::uint32_t* expectedPairs = expected.data() + (pairs - words.data());
        for (std::uint32_t i = 0; i < 2 * c.count; ++i) {
          expectedPairs[2 * c.to + i] = expectedPairs[2 * c.from + i];
        }
        MovePairsDown(pairs, c.to, c.from, c.count);
        ASSERT_EQ(words, expected)
            << "to " << c.to << " from " << c.from << " count " << c.count
            << " shift " << shift << " width " << static_cast<int>(width);
      }
    }
  }
}

// The searches find what a scan pair by pair finds: the first match at or
// above a place, the last one below a place, for a pair, a group or a
// cookie, with matches at each end of a vector and of the table, for pairs
// at any 4-byte alignment.
TEST_F(EveryWidthTest, SearchesFindWhatAScanFinds) {
  struct Case {
    const char* label;
    std::vector<std::uint32_t> matches;  // where (5, 9) is put
    std::uint32_t count;
  };
  const Case cases[] = {
      {"none", {}, 100},
      {"first", {0}, 100},
      {"last", {99}, 100},
      {"vectorEdges", {15, 16, 31, 32, 47}, 100},
      {"short", {2}, 3},
      {"empty", {}, 0},
      {"dense", {40, 41, 42, 43, 44, 45, 46, 47, 48}, 64},
  };
  const PairPattern patterns[] = {
      PairPattern::Both(5, 9), PairPattern::Group(5), PairPattern::Cookie(9)};
  for (PairVectorWidth width : WidthsHere()) {
    LimitPairVectorWidth(width);
    for (std::uint32_t shift : {0u, 1u}) {
      for (const Case& c : cases) {
        std::vector<std::uint32_t> words(2 * c.count + 4);
        std::uint32_t* pairs = words.data() + shift;
        // Near misses everywhere: the group alone, the cookie alone, the
        // pair's words swapped.
        for (std::uint32_t k = 0; k < c.count; ++k) {
          pairs[2 * k] = k % 3 == 0 ? 9 : 6;
          pairs[2 * k + 1] = k % 3 == 0 ? 5 : 9 + k % 2;
        }
        for (std::uint32_t k : c.matches) {
          pairs[2 * k] = 5;
          pairs[2 * k + 1] = 9;
        }
        for (const PairPattern& pattern : patterns) {
          auto matches = [&](std::uint32_t k) {
            return pattern.Matches(pairs[2 * k], pairs[2 * k + 1]);
          };
          for (std::uint32_t from = 0; from <= c.count; ++from) {
            std::uint32_t forward = from;
            while (forward < c.count && !matches(forward)) ++forward;
            ASSERT_EQ(FindPairForward(pairs, from, c.count, pattern), forward)
                << c.label << " from " << from << " shift " << shift;
            std::uint32_t backward = from;
            while (backward > 0 && !matches(backward - 1)) --backward;
            const std::uint32_t last = backward == 0 ? kNotFound : backward - 1;
            ASSERT_EQ(FindPairBackward(pairs, from, pattern), last)
                << c.label << " below " << from << " shift " << shift;
          }
        }
      }
    }
  }
}

// A search reads the pairs up to the one it finds and no further.
TEST(PairSearchWorkTest, ASearchReadsUpToWhatItFinds) {
  std::vector<std::uint32_t> words(2 * 1000 + 2, 1);
  std::uint32_t* pairs = words.data() + 1;
  pairs[2 * 700] = 2;
  WorkCount count;
  workcount::Watch(&count);
  EXPECT_EQ(FindPairForward(pairs, 100, 1000, PairPattern::Group(2)), 700u);
  EXPECT_EQ(count.pairsSearched, 601u);
  count = WorkCount();
  EXPECT_EQ(FindPairBackward(pairs, 1000, PairPattern::Group(2)), 700u);
  EXPECT_EQ(count.pairsSearched, 300u);
  workcount::Watch(nullptr);
}

}  // namespace
}  // namespace vornelix
