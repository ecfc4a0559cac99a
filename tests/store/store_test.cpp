// The heap and the three tables together over the words of a data file, as
// the file-backed list drives them: the fresh file, the first entry, and
// files whose structures are damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"
#include "support/data_file.h"
#include "support/word_store.h"

#if defined(VORNELIX_CRASH_POINTS)
#include <set>

#include "base/crash_point.h"
#include "inspect/structure_check.h"
#endif

namespace vornelix {
namespace {

using testing::Words;

using Store = testing::WordStore;

void PutText(Words& words, std::uint32_t firstWord, const char* text) {
  char* bytes = reinterpret_cast<char*>(&words[firstWord]);
  for (std::size_t i = 0; text[i] != '\0'; ++i) bytes[i] = text[i];
}

TEST(StoreTest, AFreshlyFormattedFileEqualsTheFreshFileTable) {
  Store store = Store::Fresh();
  EXPECT_EQ(store.words, testing::FreshFileWords());
}

TEST(StoreTest, TheFirstEntryGrowsTheFileOnceAndPlacesEveryBlock) {
  Store store = Store::Fresh();
  EXPECT_TRUE(store.Add("g", "x"));
  ASSERT_EQ(store.words.size(), 2u * kFileChunkWords);

  Words expected = testing::FreshFileWords();
  expected.resize(2 * kFileChunkWords, 0);
  expected[2] = 1291;
  expected[4] = 1295;  // the cookie table moved behind the pair table
  expected[5] = 1361;  // and the pair table behind it
  PutText(expected, 10, "g");
  // Free block 1291 (4 words) took in the freed pair block, whose header
  // stays inside it.
  expected[1291] = 1365;
  expected[1292] = 4;
  expected[1293] = 1365;
  expected[1294] = 2;
  // Cookie table: 1 slot, words 1296 to 1359, then its padding word.
  expected[1295] = 1;
  expected[1296] = 0;
  PutText(expected, 1296, "x");
  // Pair table: (0, 0).
  expected[1361] = 1;
  // Free block 1365, the rest of the file.
  expected[1365] = 0;
  expected[1366] = 1259;
  EXPECT_EQ(store.words, expected);

  EXPECT_FALSE(store.Add("G", "X"));
  EXPECT_EQ(store.words, expected);
}

// A sample file of two chunks holding ("g", "x"): root cells 9, 1295 and
// 1361, free blocks 1291 (4 words) and 1365 (1259 words).
Words SampleWords() {
  Store store = Store::Fresh();
  store.Add("g", "x");
  return store.words;
}

struct DamageCase {
  const char* label;
  std::function<void(Words&)> damage;
  std::function<void(Store&)> operation;
};

void FindGroup(Store& s) { s.Groups().Find("g"); }
void AddGroupName(Store& s) { s.Groups().FindOrAdd("new group"); }
void AddCookieName(Store& s) { s.Cookies().FindOrAdd("new cookie"); }  // grows
void ReadCookieSlot(Store& s) { s.Cookies().SlotBytes(0); }
void ClearCookies(Store& s) { s.Cookies().Clear(); }
void AddPair(Store& s) { s.Pairs().Add(1, 1); }  // grows
void RemovePair(Store& s) { s.Pairs().Remove(0, 0); }
void RemoveGroup(Store& s) { s.Pairs().RemoveAllWithGroup(0); }
void ClearPairs(Store& s) { s.Pairs().Clear(); }
void HasGroup(Store& s) { s.Pairs().ContainsGroup(0); }
void Grow(Store& s) { s.GrowOneChunk(); }

constexpr std::uint32_t kSampleWords = 2 * kFileChunkWords;

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class DamagedStoreTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStoreTest, RaisesAndWritesNothing) {
  const DamageCase& c = GetParam();
  Words damaged = SampleWords();
  c.damage(damaged);
  Store store(damaged);
  EXPECT_THROW(c.operation(store), DamageException);
  // A growth extends the words before it meets the damage; the new ones
  // stay zero.
  damaged.resize(store.words.size(), 0);
  EXPECT_EQ(store.words, damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStoreTest,
    ::testing::Values(
        // Root cells and counts.
        DamageCase{"groupRootOutside", [](Words& w) { w[3] = 0xFFFFFF00u; },
                   FindGroup},
        DamageCase{"groupRootInHeader", [](Words& w) { w[3] = 4; }, FindGroup},
        DamageCase{"groupRootZero", [](Words& w) { w[3] = 0; }, AddGroupName},
        DamageCase{"cookieRootAtTheLastWord",
                   [](Words& w) { w[4] = kSampleWords - 1; }, ReadCookieSlot},
        DamageCase{"pairRootOutside", [](Words& w) { w[5] = kSampleWords; },
                   AddPair},
        DamageCase{"groupCountPastTheEnd", [](Words& w) { w[9] = 41; },
                   FindGroup},
        // 64 n + 2 is 2^32 + 2: only 64-bit arithmetic sees it leave the heap.
        DamageCase{"groupCountWrapping", [](Words& w) { w[9] = 0x04000000u; },
                   AddGroupName},
        DamageCase{"cookieCountPastTheEnd", [](Words& w) { w[1295] = 21; },
                   ClearCookies},
        DamageCase{"pairCountPastTheEnd", [](Words& w) { w[1361] = 700; },
                   RemovePair},
        DamageCase{"pairCountWrapping", [](Words& w) { w[1361] = 0x7FFFFFFFu; },
                   HasGroup},
        // The free list.
        DamageCase{"freeHeadOutside", [](Words& w) { w[2] = 100000; },
                   AddCookieName},
        DamageCase{"freeHeadInHeader", [](Words& w) { w[2] = 1; }, AddPair},
        DamageCase{"freeLinkDescends", [](Words& w) { w[1291] = 20; }, AddPair},
        DamageCase{"freeLinkCycle", [](Words& w) { w[1291] = 1291; },
                   AddCookieName},
        DamageCase{"freeLinkBackToTheStart", [](Words& w) { w[1365] = 1291; },
                   RemovePair},
        DamageCase{"freeLinkInsideItsBlock", [](Words& w) { w[1291] = 1293; },
                   AddPair},
        DamageCase{"freeLinkOutside",
                   [](Words& w) { w[1291] = kSampleWords - 1; }, RemoveGroup},
        DamageCase{"freeSizeZero", [](Words& w) { w[1292] = 0; }, ClearCookies},
        DamageCase{"freeSizeOne", [](Words& w) { w[1292] = 1; }, ClearPairs},
        DamageCase{"freeSizePastTheEnd",
                   [](Words& w) { w[1366] = 0xFFFFFFF0u; }, AddPair},
        DamageCase{"freeSizeOneWordPastTheEnd",
                   [](Words& w) { w[1366] = 1260; }, RemovePair},
        DamageCase{"freeSizeOfTheLastBlockPastTheEnd",
                   [](Words& w) { w[1366] = 1260; }, Grow},
        DamageCase{"freeBlockReachingIntoATable", [](Words& w) { w[1292] = 8; },
                   ClearCookies},
        DamageCase{"freeBlockInsideATable",
                   [](Words& w) {
                     w[1291] = 1300;
                     w[1300] = 1365;
                     w[1301] = 10;
                   },
                   ClearCookies}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
      return std::string(info.param.label);
    });

TEST(DamagedStoreTest, TheSampleItselfIsSound) {
  // Every operation of the cases above runs on the undamaged sample.
  for (auto operation :
       {FindGroup, AddGroupName, AddCookieName, ReadCookieSlot, ClearCookies,
        AddPair, RemovePair, RemoveGroup, ClearPairs, HasGroup, Grow}) {
    Store store(SampleWords());
    EXPECT_NO_THROW(operation(store));
  }
}

#if defined(VORNELIX_CRASH_POINTS)

// A process may be killed at any crash point. The file it leaves must be
// one that the next process can go on with: sound but for words that belong
// to no block, a pair that stands twice while later pairs move down, and an
// empty slot whose other bytes are not yet zero; and every pair that the
// operation keeps must be listed, and none that it neither had nor adds.

using Pairs = std::multiset<std::pair<std::uint32_t, std::uint32_t>>;

Pairs PairsIn(const Words& words) {
  Pairs pairs;
  const std::uint32_t block = words[MemAlloc::RootCell(layout::kPairRoot)];
  for (std::uint32_t k = 0; k < words[block]; ++k) {
    pairs.emplace(words[block + layout::PairGroupOffset(k)],
                  words[block + layout::PairCookieOffset(k)]);
  }
  return pairs;
}

struct Watch {
  const Words* words = nullptr;
  const char* step = "";
  Pairs before;
  Pairs after;
  std::uint64_t points = 0;
};
Watch watch;

bool TransientProblem(ProblemKind kind) {
  return kind == ProblemKind::kLeakedWords ||
         kind == ProblemKind::kDuplicatePair ||
         kind == ProblemKind::kSlotContent;
}

void CheckAtPoint(std::uint64_t point) {
  ++watch.points;
  const Words& words = *watch.words;
  bool sound = true;
  for (const Problem& problem :
       CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()))) {
    if (TransientProblem(problem.kind)) continue;
    ADD_FAILURE() << watch.step << ", point " << point << ": " << problem.text;
    sound = false;
  }
  if (!sound) return;
  const Pairs pairs = PairsIn(words);
  for (const auto& pair : pairs) {
    EXPECT_TRUE(watch.before.count(pair) + watch.after.count(pair) > 0)
        << watch.step << ", point " << point << ": a pair never listed";
    EXPECT_LE(pairs.count(pair), 2u) << watch.step << ", point " << point;
  }
  for (const auto& pair : watch.before) {
    if (watch.after.count(pair) == 0) continue;
    EXPECT_GT(pairs.count(pair), 0u)
        << watch.step << ", point " << point << ": a kept pair is missing";
  }
}

struct Step {
  const char* label;
  std::function<void(Store&)> run;
};

void AddMany(Store& s, int groups, int cookies) {
  for (int g = 0; g < groups; ++g) {
    for (int c = 0; c < cookies; ++c) {
      s.Add(("group " + std::to_string(g)).c_str(),
            ("cookie " + std::to_string(c)).c_str());
    }
  }
}

TEST(CrashPointTest, EveryPointLeavesAUsableFile) {
  const std::vector<Step> steps = {
      {"first entry", [](Store& s) { s.Add("g", "x"); }},
      {"second cookie", [](Store& s) { s.Add("g", "y"); }},
      {"many entries", [](Store& s) { AddMany(s, 24, 3); }},
      {"remove a middle pair", [](Store& s) { s.Pairs().Remove(5, 1); }},
      {"remove the first pair", [](Store& s) { s.Pairs().Remove(0, 0); }},
      {"remove a group", [](Store& s) { s.Pairs().RemoveAllWithGroup(7); }},
      {"clear slots",
       [](Store& s) {
         s.Groups().ClearSlot(7);
         s.Cookies().ClearSlot(s.Cookies().Find("x"));
       }},
      {"reuse slots", [](Store& s) { s.Add("a new group", "a new cookie"); }},
      {"clear the pairs", [](Store& s) { s.Pairs().Clear(); }},
      {"clear the names",
       [](Store& s) {
         s.Cookies().Clear();
         s.Groups().Clear();
       }},
      {"start again", [](Store& s) { AddMany(s, 3, 3); }},
  };
  Store store = Store::Fresh();
  for (const Step& step : steps) {
    // A run on a copy tells what the step ends with.
    Store dry(store.words);
    step.run(dry);
    watch.words = &store.words;
    watch.step = step.label;
    watch.before = PairsIn(store.words);
    watch.after = PairsIn(dry.words);
    crashpoints::SetObserver(CheckAtPoint);
    step.run(store);
    crashpoints::SetObserver(nullptr);
    EXPECT_EQ(store.words, dry.words) << step.label;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(watch.points, 100u);  // the observer did run
}

TEST(CrashPointTest, CountsThePointsOfAnOperation) {
  Store store = Store::Fresh();
  crashpoints::Arm(0);
  store.Add("g", "x");
  const std::uint64_t points = crashpoints::Count();
  EXPECT_GT(points, 5u);
  crashpoints::Arm(0);
  EXPECT_FALSE(store.Add("G", "X"));
  EXPECT_EQ(crashpoints::Count(), 0u);  // a look-up writes nothing
}

TEST(CrashPointDeathTest, AnArmedPointEndsTheProcessAtOnce) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  Store store = Store::Fresh();
  EXPECT_EXIT(
      {
        crashpoints::Arm(3);
        store.Add("g", "x");
        std::exit(0);
      },
      ::testing::ExitedWithCode(77), "");
  crashpoints::Arm(0);
}

#endif  // VORNELIX_CRASH_POINTS

}  // namespace
}  // namespace vornelix
