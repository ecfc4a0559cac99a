// Growth by all the chunks an add needs, at once, leaves the words exactly
// as growing one chunk at a time and running the add again after each: an
// add whose tables outgrow the heap by many chunks (a big group table, runs
// of long new names) grows once per request that needed room, not once per
// chunk.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::WordStore;

struct GrowthCase {
  const char* label;
  int adds;
  // The i-th add of the workload.
  std::string (*group)(int i, std::mt19937& random);
  std::string (*cookie)(int i, std::mt19937& random);
};

std::string Long(const char* prefix, int i, std::size_t length) {
  std::string name = prefix + std::to_string(i);
  name.resize(length, 'x');
  return name;
}

class GrowthTest : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(GrowthTest, AtOnceGivesTheWordsOfChunkByChunk) {
  const GrowthCase& c = GetParam();
  WordStore byChunk;
  WordStore atOnce;
  std::mt19937 random(7);
  int chunksNeeded = 0;
  for (int i = 0; i < c.adds; ++i) {
    const std::string group = c.group(i, random);
    const std::string cookie = c.cookie(i, random);
    const int before = byChunk.growths;
    ASSERT_EQ(atOnce.AddGrowingAtOnce(group, cookie),
              byChunk.Add(group, cookie))
        << i;
    ASSERT_EQ(atOnce.words, byChunk.words) << "after add " << i;
    chunksNeeded = std::max(chunksNeeded, byChunk.growths - before);
  }
  EXPECT_LE(atOnce.growths, byChunk.growths);
  // The workload does need adds of many chunks each.
  EXPECT_GE(chunksNeeded, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, GrowthTest,
    ::testing::Values(
        GrowthCase{"ManyGroupsOfLongNames", 1500,
                   [](int i, std::mt19937&) { return Long("group ", i, 255); },
                   [](int, std::mt19937&) { return std::string("sid"); }},
        GrowthCase{
            "RunsOfLongCookies", 2500,
            [](int i, std::mt19937&) { return "g" + std::to_string(i % 3); },
            [](int i, std::mt19937&) {
              return Long("cookie ", i, 200 + i % 56);
            }},
        GrowthCase{"MixedLengthsAndRepeats", 3000,
                   [](int, std::mt19937& random) {
                     return Long("g", static_cast<int>(random() % 700),
                                 1 + random() % 255);
                   },
                   [](int, std::mt19937& random) {
                     return Long("c", static_cast<int>(random() % 900),
                                 1 + random() % 255);
                   }}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) {
      return std::string(info.param.label);
    });

// One refused request, met by growing the heap: the chunks that the heap
// says the request needs are exactly the chunks that growing one at a time
// and asking again after each takes, and the words end alike. The table
// holds the edges: a fit that would leave a single word over, blocks that
// grow in place at the heap's end, blocks that must move, and a heap whose
// last free block does not reach its end.
struct RefusalCase {
  const char* label;
  void (*prepare)(WordStore& store);
  void (*request)(WordStore& store);
};

std::uint32_t PairBlock(WordStore& store) {
  return store.words[MemAlloc::RootCell(2)];
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NeedsTheChunksThatGrowingOneByOneTakes) {
  WordStore atOnce;
  GetParam().prepare(atOnce);
  WordStore byChunk(atOnce);
  std::uint32_t chunks = 0;
  try {
    GetParam().request(atOnce);
    FAIL() << "the request fits without growth";
  } catch (const MemAlloc::Exception&) {
    chunks = atOnce.Heap().ChunksToFitRefused();
  }
  atOnce.GrowChunks(chunks);
  GetParam().request(atOnce);
  std::uint32_t grown = 0;
  for (;;) {
    try {
      GetParam().request(byChunk);
      break;
    } catch (const MemAlloc::Exception&) {
      byChunk.GrowOneChunk();
      ++grown;
    }
  }
  EXPECT_EQ(chunks, grown);
  EXPECT_EQ(atOnce.words, byChunk.words);
}

// A fresh file: the three tables, then 17 free words up to the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"AllocOneWordShort", [](WordStore&) {},
                    [](WordStore& s) { s.Heap().Alloc(17); }},
        RefusalCase{"AllocLeavingOneWordAfterOneChunk", [](WordStore&) {},
                    [](WordStore& s) { s.Heap().Alloc(1328); }},
        RefusalCase{"AllocOfManyChunks", [](WordStore&) {},
                    [](WordStore& s) { s.Heap().Alloc(20 * 1312 + 5); }},
        RefusalCase{"GrowInPlaceIntoTheFreeEnd", [](WordStore&) {},
                    [](WordStore& s) {
                      std::uint32_t* root = &s.words[MemAlloc::RootCell(2)];
                      s.Heap().Realloc(PairBlock(s), 1, 1 + 2 * 3000, root);
                    }},
        RefusalCase{"GrowInPlaceLeavingOneWord", [](WordStore&) {},
                    [](WordStore& s) {
                      std::uint32_t* root = &s.words[MemAlloc::RootCell(2)];
                      s.Heap().Realloc(PairBlock(s), 1, 1 + 15 + 1312, root);
                    }},
        RefusalCase{"GrowByMovingAwayFromTheEnd", [](WordStore&) {},
                    [](WordStore& s) {
                      std::uint32_t* root = &s.words[MemAlloc::RootCell(0)];
                      s.Heap().Realloc(9, 1281, 1281 + 64 * 100, root);
                    }},
        RefusalCase{
            "FewFreeWordsAtTheEnd",
            [](WordStore& s) { s.Heap().Alloc(13); },  // leaves 3 free words
            [](WordStore& s) { s.Heap().Alloc(4000); }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vornelix
