// The structural check as a library function: it passes every file that the
// list writes, finds each kind of damage, and stays inside the words it is
// given whatever they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "inspect/structure_check.h"
#include "store/file_layout.h"
#include "support/data_file.h"
#include "support/guarded_page.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ReadWords;
using testing::TempDir;
using testing::Words;

std::string Describe(const std::vector<Problem>& problems) {
  std::string text;
  for (const Problem& p : problems) {
    text += std::string(ProblemKindName(p.kind)) + ": " + p.text + "\n";
  }
  return text.empty() ? "(sound)" : text;
}

std::set<ProblemKind> Kinds(const std::vector<Problem>& problems) {
  std::set<ProblemKind> kinds;
  for (const Problem& p : problems) kinds.insert(p.kind);
  return kinds;
}

// --- Files that the list wrote ---------------------------------------------

// Names of 1 to 256 bytes of any non-zero byte, so that slots of 255 bytes
// (from names of 256), bytes above 0x7F and every letter case occur.
std::string RandomName(std::mt19937& random) {
  std::uniform_int_distribution<int> length(1, 256);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string name(static_cast<std::size_t>(length(random)), 'a');
  for (char& c : name) c = static_cast<char>(byte(random));
  return name;
}

std::string RandomCase(const std::string& name, std::mt19937& random) {
  std::string variant = name;
  for (char& c : variant) {
    if (random() % 2 == 0) continue;
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return variant;
}

TEST(StructureCheckTest, PassesEveryFileOfARandomSequenceOfAddsAndRemoves) {
  TempDir temp;
  std::string path = temp.File(DataFile::kFileName);
  std::mt19937 random(20240611);
  std::vector<std::string> groups, cookies;
  for (int i = 0; i < 12; ++i) groups.push_back(RandomName(random));
  for (int i = 0; i < 60; ++i) cookies.push_back(RandomName(random));
  // Letters only, so that case variants matter.
  groups.push_back("Example.COM");
  cookies.push_back("Session-Id");

  FileTCList list(temp.path().c_str());
  std::size_t largest = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::string& group = groups[random() % groups.size()];
    const std::string& cookie = cookies[random() % cookies.size()];
    std::string g = RandomCase(group, random);
    std::string c = RandomCase(cookie, random);
    int what = static_cast<int>(random() % 100);
    std::string op;
    if (what < 70) {
      list.Add(g.c_str(), c.c_str());
      op = "add";
    } else if (what < 92) {
      list.Remove(g.c_str(), c.c_str());
      op = "remove entry";
    } else if (what < 99) {
      list.Remove(g.c_str(), nullptr);
      op = "remove group";
    } else {
      list.Remove(nullptr, nullptr);
      op = "remove all";
    }
    Words words = ReadWords(path);
    largest = std::max(largest, words.size());
    std::vector<Problem> problems =
        CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()));
    ASSERT_TRUE(problems.empty())
        << "after step " << step << " (" << op << "):\n"
        << Describe(problems);
  }
  // The sequence must have made the file grow several times.
  EXPECT_GE(largest, 4u * kFileChunkWords);
}

// --- Damaged files -----------------------------------------------------------

// A file of two chunks holding (a, x), (a, y), (b, x), after (c, z) was
// added and removed: the group table at 9, the pair table at 1291, a free
// block of 66 words, the cookie table of 4 slots, and the free block that
// reaches the end.
Words SampleFile() {
  TempDir temp;
  {
    FileTCList list(temp.path().c_str());
    list.Add("a", "x");
    list.Add("a", "y");
    list.Add("b", "x");
    list.Add("c", "z");
    list.Remove("c", "z");
  }
  return ReadWords(temp.File(DataFile::kFileName));
}

// Where the sample's structures are, read from its own words.
struct Places {
  explicit Places(const Words& w)
      : groups(w[MemAlloc::RootCell(layout::kGroupRoot)]),
        cookies(w[MemAlloc::RootCell(layout::kCookieRoot)]),
        pairs(w[MemAlloc::RootCell(layout::kPairRoot)]),
        firstFree(w[layout::kFreeListHeadIndex]),
        secondFree(w[firstFree + layout::kFreeNextOffset]) {}

  std::uint32_t groups, cookies, pairs, firstFree, secondFree;
};

char* SlotOf(Words& w, std::uint32_t table, std::uint32_t slot) {
  return reinterpret_cast<char*>(w.data() + table + layout::SlotOffset(slot));
}

struct DamageCase {
  const char* label;
  std::function<void(Words&, const Places&)> damage;
  std::set<ProblemKind> expected;  // empty: the file is still sound
};

using K = ProblemKind;

const DamageCase kDamageCases[] = {
    {"a word appended",
     [](Words& w, const Places&) { w.push_back(0); },
     {K::kFileLength, K::kLeakedWords}},
    {"no magic word", [](Words& w, const Places&) { w[0] = 0; }, {K::kMagic}},
    {"reserved word 1 set",
     [](Words& w, const Places&) { w[1] = 7; },
     {K::kReservedWord}},
    {"reserved word 8 set",
     [](Words& w, const Places&) { w[8] = 1; },
     {K::kReservedWord}},
    {"pair root inside the header",
     [](Words& w, const Places&) {
       w[MemAlloc::RootCell(layout::kPairRoot)] = 4;
     },
     {K::kRootCell, K::kLeakedWords}},
    {"cookie root beyond the end",
     [](Words& w, const Places&) {
       w[MemAlloc::RootCell(layout::kCookieRoot)] =
           static_cast<std::uint32_t>(w.size());
     },
     {K::kRootCell, K::kLeakedWords}},
    {"last free block reaches past the end",
     [](Words& w, const Places& p) {
       w[p.secondFree + layout::kFreeSizeOffset] += 2;
     },
     {K::kBlockOutside}},
    {"cookie count too large for the file",
     [](Words& w, const Places& p) { w[p.cookies] = 0x01000000; },
     {K::kBlockOutside, K::kBlockOverlap}},
    {"free block grown into the cookie table",
     [](Words& w, const Places& p) {
       w[p.firstFree + layout::kFreeSizeOffset] += 2;
     },
     {K::kBlockOverlap}},
    {"two root cells name one block",
     [](Words& w, const Places& p) {
       // The cookie table's own block is then leaked; the pairs' cookie
       // indices name the group table's slots, which hold names.
       w[MemAlloc::RootCell(layout::kCookieRoot)] = p.groups;
     },
     {K::kBlockOverlap, K::kLeakedWords}},
    {"head outside the heap",
     [](Words& w, const Places&) {
       w[layout::kFreeListHeadIndex] = static_cast<std::uint32_t>(w.size() - 1);
     },
     {K::kFreeLink, K::kLeakedWords}},
    {"link into the header",
     [](Words& w, const Places& p) {
       w[p.firstFree + layout::kFreeNextOffset] = 5;
     },
     {K::kFreeLink, K::kLeakedWords}},
    {"a cycle in the free list",
     [](Words& w, const Places& p) {
       w[p.secondFree + layout::kFreeNextOffset] = p.firstFree;
     },
     {K::kFreeListOrder}},
    {"a block that links to itself",
     [](Words& w, const Places& p) {
       w[p.secondFree + layout::kFreeNextOffset] = p.secondFree;
     },
     {K::kFreeListOrder}},
    {"a free block split in two adjacent ones",
     [](Words& w, const Places& p) {
       std::uint32_t b = p.firstFree;
       std::uint32_t size = w[b + layout::kFreeSizeOffset];
       w[b + 2 + layout::kFreeNextOffset] = w[b + layout::kFreeNextOffset];
       w[b + 2 + layout::kFreeSizeOffset] = size - 2;
       w[b + layout::kFreeNextOffset] = b + 2;
       w[b + layout::kFreeSizeOffset] = 2;
     },
     {K::kFreeListAdjacent}},
    {"a free block of one word",
     [](Words& w, const Places& p) {
       w[p.firstFree + layout::kFreeSizeOffset] = 1;
     },
     {K::kFreeBlockSize, K::kLeakedWords}},
    {"a free block dropped from the list",
     [](Words& w, const Places& p) {
       w[layout::kFreeListHeadIndex] = p.secondFree;
     },
     {K::kLeakedWords}},
    {"a byte after a name's terminator",
     [](Words& w, const Places& p) { SlotOf(w, p.groups, 0)[200] = 'z'; },
     {K::kSlotContent}},
    {"a slot without terminator",
     [](Words& w, const Places& p) {
       std::memset(SlotOf(w, p.cookies, 2), 'q', kNameSlotBytes);
     },
     {K::kSlotContent}},
    {"an empty slot with a stray byte",
     [](Words& w, const Places& p) { SlotOf(w, p.groups, 7)[9] = 1; },
     {K::kSlotContent}},
    {"a pair beyond the cookie slots",
     [](Words& w, const Places& p) {
       w[p.pairs + layout::PairCookieOffset(1)] = w[p.cookies];
     },
     {K::kPairIndex}},
    {"a pair naming an empty group slot",
     [](Words& w, const Places& p) {
       w[p.pairs + layout::PairGroupOffset(2)] = 5;
     },
     {K::kPairIndex}},
    {"a pair listed twice",
     [](Words& w, const Places& p) {
       w[p.pairs + layout::PairGroupOffset(2)] =
           w[p.pairs + layout::PairGroupOffset(0)];
       w[p.pairs + layout::PairCookieOffset(2)] =
           w[p.pairs + layout::PairCookieOffset(0)];
     },
     {K::kDuplicatePair}},
    {"a name stored twice in another case",
     [](Words& w, const Places& p) { SlotOf(w, p.groups, 1)[0] = 'A'; },
     {K::kDuplicateName}},
    {"two slots of 255 bytes with one name",
     [](Words& w, const Places& p) {
       std::memset(SlotOf(w, p.cookies, 2), 'n', kNameMaxStoredBytes);
       std::memset(SlotOf(w, p.cookies, 3), 'N', kNameMaxStoredBytes);
     },
     {}},
    {"names that differ only above 0x7F",
     [](Words& w, const Places& p) {
       SlotOf(w, p.cookies, 2)[0] = static_cast<char>(0xC9);
       SlotOf(w, p.cookies, 3)[0] = static_cast<char>(0xE9);
     },
     {}},
};

class DamagedFileCheckTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  static void SetUpTestSuite() { sample = new Words(SampleFile()); }
  static void TearDownTestSuite() {
    delete sample;
    sample = nullptr;
  }
  static Words* sample;
};

Words* DamagedFileCheckTest::sample = nullptr;

TEST_F(DamagedFileCheckTest, SampleIsSound) {
  EXPECT_EQ(Describe(CheckDataFile(sample->data(),
                                   static_cast<std::uint32_t>(sample->size()))),
            "(sound)");
}

TEST_P(DamagedFileCheckTest, FindsExactlyTheDamage) {
  Words words = *sample;
  GetParam().damage(words, Places(*sample));
  std::vector<Problem> problems =
      CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()));
  EXPECT_EQ(Kinds(problems), GetParam().expected) << Describe(problems);
  for (const Problem& problem : problems) {
    EXPECT_EQ(problem.text.find('\n'), std::string::npos) << problem.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corruptions, DamagedFileCheckTest, ::testing::ValuesIn(kDamageCases),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
      std::string name;
      for (const char* c = info.param.label; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(StructureCheckTest, LengthIsJudgedInBytes) {
  Words words = testing::FreshFileWords();
  EXPECT_TRUE(InspectDataFile(words.data(), kFileChunkBytes).IsSound());
  // One byte more is no whole word, but the file is no multiple of a chunk.
  EXPECT_EQ(Kinds(InspectDataFile(words.data(), kFileChunkBytes + 1).problems),
            std::set<ProblemKind>{K::kFileLength});
  // Too short for the header: nothing beyond the magic word is read.
  EXPECT_EQ(Kinds(CheckDataFile(words.data(), 4)),
            std::set<ProblemKind>{K::kFileLength});
  EXPECT_EQ(Kinds(CheckDataFile(nullptr, 0)),
            (std::set<ProblemKind>{K::kFileLength, K::kMagic}));
}

TEST(StructureCheckTest, ReportsTheFreeListAsWalked) {
  Words words = testing::FreshFileWords();
  DataFileReport report =
      InspectDataFile(words.data(), std::uint64_t{words.size()} * 4);
  ASSERT_EQ(report.freeBlocks.size(), 1u);
  EXPECT_EQ(report.freeBlocks[0].index, 1295u);
  EXPECT_EQ(report.freeBlocks[0].sizeWords, 17u);
  EXPECT_EQ(report.freeBlocks[0].next, 0u);
}

// Whatever the words hold, the check ends and reads only the span: each
// damaged copy is laid so that its last word ends where a page that faults
// on any access begins, so a read past the span ends the test (natively, and
// under Wine on real pages), and a loop that does not end hangs here. What
// it reports of a copy does not depend on where the copy lies, and a copy
// cut short or without its magic word is reported as such.
TEST(StructureCheckTest, StaysInsideAnyWords) {
  Words base = SampleFile();
  Places places(base);
  const std::uint32_t size = static_cast<std::uint32_t>(base.size());
  const std::uint32_t hotSpots[] = {0,
                                    1,
                                    2,
                                    3,
                                    4,
                                    5,
                                    places.groups,
                                    places.cookies,
                                    places.pairs,
                                    places.firstFree,
                                    places.firstFree + 1,
                                    places.secondFree,
                                    places.secondFree + 1,
                                    places.pairs + 1,
                                    places.pairs + 2};
  const std::uint32_t values[] = {
      0,        1,    2,        8,           9,           10,         size - 2,
      size - 1, size, size + 1, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
  const std::size_t pageBytes = testing::GuardedPages::PageBytes();
  testing::GuardedPages pages((size * 4 + pageBytes - 1) / pageBytes);
  ASSERT_TRUE(pages.IsValid());
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    Words words = base;
    int changes = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < changes; ++i) {
      std::uint32_t at = random() % 2 == 0
                             ? hotSpots[random() % std::size(hotSpots)]
                             : static_cast<std::uint32_t>(random() % size);
      words[at] = random() % 3 == 0 ? static_cast<std::uint32_t>(random())
                                    : values[random() % std::size(values)];
    }
    // Also cut the file short at random, down to nothing.
    if (random() % 8 == 0) words.resize(random() % size);
    const auto count = static_cast<std::uint32_t>(words.size());
    std::uint32_t* atTheGuard =
        reinterpret_cast<std::uint32_t*>(pages.End()) - count;
    std::copy(words.begin(), words.end(), atTheGuard);
    const std::set<ProblemKind> kinds = Kinds(CheckDataFile(atTheGuard, count));
    ASSERT_EQ(kinds, Kinds(CheckDataFile(words.data(), count)))
        << "round " << round;
    if (!IsWholeChunks(std::uint64_t{count} * 4)) {
      EXPECT_EQ(kinds.count(K::kFileLength), 1u) << "round " << round;
    }
    if (count == 0 || words[layout::kMagicIndex] != kMagicWord) {
      EXPECT_EQ(kinds.count(K::kMagic), 1u) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vornelix
