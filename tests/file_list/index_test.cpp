// The process-local indexes give the answers of the scans they replace:
// the first slot that holds a name, the lowest empty slot, whether a pair
// is listed, whether any pair refers to a slot; after a rebuild and after
// being told of each change since.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/work_count.h"
#include "file_list/index_keys.h"
#include "file_list/list_index.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::RandomStore;
using testing::WordStore;

std::uint32_t ScanLowestEmpty(const NameTable& table) {
  const NameTable::SlotArray slots = table.Slots();
  for (std::uint32_t slot = 0; slot < slots.count; ++slot) {
    if (slots.Slot(slot)[0] == 0) return slot;
  }
  return kNotFound;
}

std::string Upper(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return name;
}

void ExpectNamesAgree(IndexedNames& index, const NameTable& table,
                      const char* prefix, int universe) {
  for (int i = 0; i <= universe; ++i) {
    const std::string name = prefix + std::to_string(i);
    EXPECT_EQ(index.Find(name.c_str(), true), table.Find(name.c_str())) << name;
    EXPECT_EQ(index.Find(Upper(name).c_str(), true),
              table.Find(Upper(name).c_str()))
        << name;
  }
  EXPECT_EQ(index.LowestEmpty(), ScanLowestEmpty(table));
}

void ExpectAgrees(ListIndex& index, const WordStore& store, int universe) {
  ExpectNamesAgree(index.groups, store.Groups(), "g", universe);
  ExpectNamesAgree(index.cookies, store.Cookies(), "c", universe);
  const std::uint32_t limit = store.Cookies().SlotCount() + 2;
  for (std::uint32_t a = 0; a < store.Groups().SlotCount() + 2; ++a) {
    EXPECT_EQ(index.groups.IsReferenced(a), store.Pairs().ContainsGroup(a))
        << a;
    for (std::uint32_t b = 0; b < limit; ++b) {
      EXPECT_EQ(index.pairs.Contains(a, b), store.Pairs().Contains(a, b));
    }
  }
  for (std::uint32_t b = 0; b < limit; ++b) {
    EXPECT_EQ(index.cookies.IsReferenced(b), store.Pairs().ContainsCookie(b))
        << b;
  }
}

TEST(ListIndexTest, ARebuildAnswersAsTheScans) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const int entries = 10 + 7 * round;
    WordStore store = RandomStore(random, entries);
    ListIndex index(store.Groups(), store.Cookies());
    index.Rebuild(store.Pairs());
    SCOPED_TRACE(round);
    ExpectAgrees(index, store, entries);
    if (::testing::Test::HasFailure()) return;
  }
}

// Slots that hold one name twice (a file written by a program that stores
// 256-byte names without finding them) and slots without a terminator: the
// first match wins, and a slot that matches nothing is no empty slot.
TEST(ListIndexTest, TheFirstMatchWinsAndDamagedSlotsMatchNothing) {
  WordStore store;
  const std::string longName(256, 'q');
  store.Groups().StoreAt(5, longName.c_str());
  store.Groups().StoreAt(2, longName.c_str());
  store.Groups().StoreAt(0, "a");
  unsigned char* damaged = store.Groups().Slots().bytes + 3 * kNameSlotBytes;
  for (std::uint32_t i = 0; i < kNameSlotBytes; ++i) damaged[i] = 'x';
  ListIndex index(store.Groups(), store.Cookies());
  index.Rebuild(store.Pairs());
  const std::string stored(255, 'Q');
  EXPECT_EQ(index.groups.Find(longName.c_str(), true), 2u);
  EXPECT_EQ(index.groups.Find(stored.c_str(), true), 2u);
  EXPECT_EQ(store.Groups().Find(stored.c_str()), 2u);
  EXPECT_EQ(index.groups.LowestEmpty(), 1u);
  store.Groups().ClearSlot(2);
  index.groups.Sync(2);
  EXPECT_EQ(index.groups.Find(stored.c_str(), true), 5u);
  EXPECT_EQ(index.groups.LowestEmpty(), 1u);
  store.Groups().StoreAt(1, "b");
  index.groups.Sync(1);
  EXPECT_EQ(index.groups.LowestEmpty(), 2u);
  const std::string unterminated(300, 'x');
  EXPECT_EQ(index.groups.Find(unterminated.c_str(), true),
            store.Groups().Find(unterminated.c_str()));
}

// Kept up to date change by change, as a list does with its own changes and
// with those the journal reports, the index stays what a rebuild gives.
TEST(ListIndexTest, ToldOfEveryChangeItStaysWhatARebuildGives) {
  std::mt19937 random(11);
  const int universe = 60;
  WordStore store;
  ListIndex index(store.Groups(), store.Cookies());
  index.Rebuild(store.Pairs());
  for (int step = 0; step < 1500; ++step) {
    const std::string g = "g" + std::to_string(random() % universe);
    const std::string c = "c" + std::to_string(random() % universe);
    if (random() % 3 != 0) {
      for (;;) {
        try {
          const std::uint32_t a = store.Groups().FindOrAdd(g.c_str());
          index.groups.Cover();
          index.groups.Sync(a);
          const std::uint32_t b = store.Cookies().FindOrAdd(c.c_str());
          index.cookies.Cover();
          index.cookies.Sync(b);
          if (store.Pairs().Add(a, b))
            index.PairAdded(a, b, store.Pairs().Count() - 1);
          break;
        } catch (const MemAlloc::Exception&) {
          store.GrowOneChunk();
        }
      }
    } else {
      const std::uint32_t a = store.Groups().Find(g.c_str());
      const std::uint32_t b = store.Cookies().Find(c.c_str());
      if (store.Pairs().Remove(a, b)) index.PairRemoved(a, b);
      if (!store.Pairs().ContainsCookie(b) && store.Cookies().ClearSlot(b)) {
        index.cookies.Sync(b);
      }
      if (!store.Pairs().ContainsGroup(a) && store.Groups().ClearSlot(a)) {
        index.groups.Sync(a);
      }
    }
    if (step % 100 == 99) {
      SCOPED_TRACE(step);
      ExpectAgrees(index, store, universe);
      ListIndex fresh(store.Groups(), store.Cookies());
      fresh.Rebuild(store.Pairs());
      ExpectAgrees(fresh, store, universe);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A cookie that hundreds of pairs name (its count of references past what
// a slot keeps beside it, its pairs in the hash table) and one that one pair
// names (its pair beside its slot), with a second copy of a pair (a kill
// while pairs moved) and a pair naming slots no table has: taken away pair
// by pair, the index answers as the scans at every step.
TEST(ListIndexTest, SharedCookiesAndLongCountsAnswerAsTheScans) {
  WordStore store;
  store.GrowChunks(120);
  constexpr std::uint32_t kGroups = 300;
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    ASSERT_TRUE(store.Add("g" + std::to_string(g), "shared"));
  }
  ASSERT_TRUE(store.Add("g0", "solo"));
  ASSERT_TRUE(store.Add("g7", "pair"));
  store.AppendPair(store.Groups().Find("g7"), store.Cookies().Find("pair"));
  store.AppendPair(kGroups + 40, 90);
  ListIndex index(store.Groups(), store.Cookies());
  index.Rebuild(store.Pairs());
  const std::uint32_t shared = store.Cookies().Find("shared");
  const std::uint32_t pair = store.Cookies().Find("pair");
  const std::uint32_t g7 = store.Groups().Find("g7");
  EXPECT_EQ(index.cookies.References(shared), kGroups);
  EXPECT_EQ(index.pairs.Copies(g7, pair), 2u);
  EXPECT_TRUE(index.pairs.Contains(kGroups + 40, 90));
  EXPECT_FALSE(index.pairs.Contains(kNotFound, store.Cookies().Find("solo")));
  // Without the entries named "g1".."g299" by number: the scans' answers.
  const auto expectScans = [&] {
    for (std::uint32_t g = 0; g < kGroups + 2; ++g) {
      for (const std::uint32_t c :
           {shared, pair, store.Cookies().Find("solo"), std::uint32_t{90}}) {
        ASSERT_EQ(index.pairs.Contains(g, c), store.Pairs().Contains(g, c))
            << g << " " << c;
      }
    }
    EXPECT_EQ(index.cookies.IsReferenced(shared),
              store.Pairs().ContainsCookie(shared));
  };
  expectScans();
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    const std::uint32_t slot =
        store.Groups().Find(("g" + std::to_string(g)).c_str());
    ASSERT_TRUE(store.Pairs().Remove(slot, shared));
    index.PairRemoved(slot, shared);
    ASSERT_EQ(index.cookies.References(shared), kGroups - g - 1);
    if (g % 37 == 0 || g + 1 >= kGroups - 1) expectScans();
  }
  ASSERT_TRUE(store.Pairs().Remove(g7, pair));
  index.PairRemoved(g7, pair);
  EXPECT_EQ(index.pairs.Copies(g7, pair), 1u);
  expectScans();
}

// The benchmark's kind of list: ten cookies a group, one cookie in five
// from a few shared names. The indexes that a rebuild makes of it hold at
// most 24 bytes an entry, as the index itself counts what it allocated.
TEST(ListIndexTest, AnIndexHoldsAtMost24BytesAnEntry) {
  constexpr int kEntries = 20000;
  WordStore store;
  store.GrowChunks(1100);
  std::mt19937 random(5);
  for (int entry = 0; entry < kEntries; ++entry) {
    const std::string group = "site" + std::to_string(entry / 10) + ".example";
    const std::string cookie =
        random() % 5 == 0
            ? "_shared_" + std::to_string(random() % 50)
            : "uid_" + std::to_string(entry) + "_" + std::to_string(random());
    store.Add(group, cookie);
  }
  const std::uint32_t pairs = store.Pairs().Count();
  ASSERT_GT(pairs, kEntries * 9 / 10);
  ListIndex index(store.Groups(), store.Cookies());
  index.Rebuild(store.Pairs());
  EXPECT_LE(index.AllocatedBytes(), 24u * pairs)
      << static_cast<double>(index.AllocatedBytes()) / pairs
      << " bytes an entry";
  ExpectNamesAgree(index.groups, store.Groups(), "site", 40);
}

// Grows the group table to at least `slots` slots, all empty.
void GrowGroups(WordStore& store, std::uint32_t slots) {
  while (store.Groups().SlotCount() < slots) {
    try {
      store.Groups().GrowSlots();
    } catch (const MemAlloc::Exception&) {
      store.GrowChunks(1 + store.Groups().SlotCount() * kNameSlotWords /
                               kFileChunkWords);
    }
  }
}

// A table that holds one name in each of its 30,000 slots (only a crafted
// file does): one pass indexes it, the lowest slot answers at once, and
// clearing the lowest of the equal names makes the next one the answer.
TEST(NameIndexTest,
     ATableOfOneNameIsIndexedInOnePassAndAnswersWithItsLowestSlot) {
  constexpr std::uint32_t kSlots = 30000;
  WordStore store;
  GrowGroups(store, kSlots);
  const std::uint32_t slots = store.Groups().SlotCount();
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    store.Groups().StoreAt(slot, slot % 2 == 0 ? "same" : "SAME");
  }
  WorkCount work;
  workcount::Watch(&work);
  NameIndex index;
  index.Rebuild(store.Groups().Slots());
  EXPECT_LE(work.slotsVisited, 4 * std::uint64_t{slots});
  struct Step {
    const char* label;
    std::uint32_t clear;  // kNotFound: none
    std::uint32_t store;  // kNotFound: none
    std::uint32_t answer;
    std::uint32_t lowestEmpty;
  };
  const Step steps[] = {
      {"asBuilt", kNotFound, kNotFound, 0, kNotFound},
      {"lowestCleared", 0, kNotFound, 1, 0},
      {"aHigherOneCleared", 7, kNotFound, 1, 0},
      {"nextCleared", 1, kNotFound, 2, 0},
      {"lowestStoredAgain", kNotFound, 0, 0, 1},
      {"aMiddleOneStoredAgain", kNotFound, 7, 0, 1},
      {"lowestClearedAgain", 0, kNotFound, 2, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    work = WorkCount();
    if (step.clear != kNotFound) store.Groups().ClearSlot(step.clear);
    if (step.store != kNotFound) store.Groups().StoreAt(step.store, "Same");
    const std::uint32_t changed =
        step.clear != kNotFound ? step.clear : step.store;
    if (changed != kNotFound) index.Sync(store.Groups().Slots(), changed);
    EXPECT_EQ(index.Find(store.Groups().Slots(), "same"), step.answer);
    EXPECT_EQ(store.Groups().Find("same"), step.answer);
    EXPECT_EQ(index.LowestEmpty(), step.lowestEmpty);
    EXPECT_LE(work.slotsVisited, 20u);
  }
  workcount::Watch(nullptr);
}

// Equal names in any slots, stored and cleared at random (a crafted file,
// or one written by a program that stores without finding): the index
// keeps each hash's slots in order and answers as a scan does.
TEST(NameIndexTest, EqualNamesAnywhereGiveTheAnswersOfAScan) {
  std::mt19937 random(4242);
  WordStore store;
  GrowGroups(store, 150);
  const std::uint32_t slots = store.Groups().SlotCount();
  NameIndex index;
  index.Rebuild(store.Groups().Slots());
  const char* names[] = {"a", "B", "b", "c", "A", "dd"};
  for (int step = 0; step < 3000; ++step) {
    const std::uint32_t slot = random() % slots;
    if (random() % 3 == 0) {
      store.Groups().ClearSlot(slot);
    } else {
      store.Groups().ClearSlot(slot);
      store.Groups().StoreAt(slot, names[random() % 6]);
    }
    index.Sync(store.Groups().Slots(), slot);
    if (step % 50 == 0) {
      SCOPED_TRACE(step);
      for (const char* name : names) {
        ASSERT_EQ(index.Find(store.Groups().Slots(), name),
                  store.Groups().Find(name))
            << name;
      }
      ASSERT_EQ(index.LowestEmpty(), ScanLowestEmpty(store.Groups()));
    }
  }
}

// Names that share one hash under plain multiplies whatever the seed (their
// words differ in the top bit of their first byte, an even number of times)
// spread under the keyed hash: indexing 4,096 of them takes work linear in
// their number, where one shared hash would take 8 million probes.
TEST(NameIndexTest, NamesChosenToCollideTakeLinearWork) {
  WordStore store;
  std::vector<std::string> names;
  for (std::uint32_t bits = 0; bits < 4096; ++bits) {
    std::string name;
    bool parity = false;
    for (int w = 0; w < 13; ++w) {
      const bool high = w < 12 ? ((bits >> w) & 1u) != 0 : parity;
      parity ^= high;
      name += static_cast<char>(high ? 0xE1 : 0x61);
      name += "xxxxxxx";
    }
    names.push_back(name);
  }
  NameIndex index;
  index.Rebuild(store.Cookies().Slots());
  WorkCount work;
  workcount::Watch(&work);
  for (const std::string& name : names) {
    std::uint32_t slot = kNotFound;
    for (;;) {
      try {
        slot = store.Cookies().AllocateSlot();
        break;
      } catch (const MemAlloc::Exception&) {
        store.GrowChunks(4 + store.Cookies().SlotCount() / 8);
      }
    }
    store.Cookies().StoreAt(slot, name.c_str());
    index.Cover(store.Cookies().SlotCount());
    index.Sync(store.Cookies().Slots(), slot);
    ASSERT_EQ(index.Find(store.Cookies().Slots(), name.c_str()), slot);
  }
  workcount::Watch(nullptr);
  EXPECT_LE(work.slotsVisited, 16 * names.size());
}

// args: file that gets the hash of one name under this process's keys.
VORNELIX_CHILD(index_hash_report) {
  const auto* name = reinterpret_cast<const unsigned char*>("www.example.com");
  std::ofstream(args.at(0)) << FoldedNameHash(name, ProcessIndexKeys().names);
  return 0;
}

// The keys of the indexes are drawn once per process: the same for every
// index of one process, others in every other process, so that names found
// to collide in one process collide nowhere else.
TEST(IndexKeysTest, EachProcessHashesNamesItsOwnWay) {
  const IndexKeys& keys = ProcessIndexKeys();
  EXPECT_EQ(&keys, &ProcessIndexKeys());
  EXPECT_EQ(keys.names.multiplier % 2, 1u);
  EXPECT_EQ(keys.pairMultiplier % 2, 1u);
  const auto* name = reinterpret_cast<const unsigned char*>("www.example.com");
  testing::TempDir temp;
  std::set<std::uint32_t> hashes{FoldedNameHash(name, keys.names)};
  for (int i = 0; i < 3; ++i) {
    const std::string file = temp.File("hash" + std::to_string(i));
    ASSERT_EQ(testing::ChildProcess::Start("index_hash_report", {file}).Wait(),
              0);
    std::ifstream in(file);
    std::uint32_t hash = 0;
    ASSERT_TRUE(in >> hash);
    hashes.insert(hash);
  }
  EXPECT_EQ(hashes.size(), 4u);
}

}  // namespace
}  // namespace vornelix
