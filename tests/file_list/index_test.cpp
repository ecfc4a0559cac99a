// The process-local indexes give the answers of the scans they replace:
// the first slot that holds a name, the lowest empty slot, whether a pair
// is listed, whether any pair refers to a slot; after a rebuild and after
// being told of each change since.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/word_store.h"
#include "file_list/list_index.h"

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

void ExpectNamesAgree(const NameIndex& index, const NameTable& table,
                      const char* prefix, int universe) {
  for (int i = 0; i <= universe; ++i) {
    const std::string name = prefix + std::to_string(i);
    EXPECT_EQ(index.Find(table.Slots(), name.c_str()), table.Find(name.c_str()))
        << name;
    EXPECT_EQ(index.Find(table.Slots(), Upper(name).c_str()),
              table.Find(Upper(name).c_str()))
        << name;
  }
  EXPECT_EQ(index.LowestEmpty(), ScanLowestEmpty(table));
}

void ExpectAgrees(const ListIndex& index, const WordStore& store, int universe) {
  ExpectNamesAgree(index.groups, *store.groups, "g", universe);
  ExpectNamesAgree(index.cookies, *store.cookies, "c", universe);
  const std::uint32_t limit = store.cookies->SlotCount() + 2;
  for (std::uint32_t a = 0; a < store.groups->SlotCount() + 2; ++a) {
    EXPECT_EQ(index.groups.IsReferenced(a), store.pairs->ContainsGroup(a)) << a;
    for (std::uint32_t b = 0; b < limit; ++b) {
      EXPECT_EQ(index.pairs.Contains(a, b), store.pairs->Contains(a, b));
    }
  }
  for (std::uint32_t b = 0; b < limit; ++b) {
    EXPECT_EQ(index.cookies.IsReferenced(b), store.pairs->ContainsCookie(b)) << b;
  }
}

TEST(ListIndexTest, ARebuildAnswersAsTheScans) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const int entries = 10 + 7 * round;
    WordStore store = RandomStore(random, entries);
    ListIndex index;
    index.Rebuild(*store.groups, *store.cookies, *store.pairs);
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
  store.groups->StoreAt(5, longName.c_str());
  store.groups->StoreAt(2, longName.c_str());
  store.groups->StoreAt(0, "a");
  unsigned char* damaged = store.groups->Slots().bytes + 3 * kNameSlotBytes;
  for (std::uint32_t i = 0; i < kNameSlotBytes; ++i) damaged[i] = 'x';
  ListIndex index;
  index.Rebuild(*store.groups, *store.cookies, *store.pairs);
  const std::string stored(255, 'Q');
  EXPECT_EQ(index.groups.Find(store.groups->Slots(), longName.c_str()), 2u);
  EXPECT_EQ(index.groups.Find(store.groups->Slots(), stored.c_str()), 2u);
  EXPECT_EQ(store.groups->Find(stored.c_str()), 2u);
  EXPECT_EQ(index.groups.LowestEmpty(), 1u);
  store.groups->ClearSlot(2);
  index.groups.Sync(store.groups->Slots(), 2);
  EXPECT_EQ(index.groups.Find(store.groups->Slots(), stored.c_str()), 5u);
  EXPECT_EQ(index.groups.LowestEmpty(), 1u);
  store.groups->StoreAt(1, "b");
  index.groups.Sync(store.groups->Slots(), 1);
  EXPECT_EQ(index.groups.LowestEmpty(), 2u);
  const std::string unterminated(300, 'x');
  EXPECT_EQ(index.groups.Find(store.groups->Slots(), unterminated.c_str()),
            store.groups->Find(unterminated.c_str()));
}

// Kept up to date change by change, as a list does with its own changes and
// with those the journal reports, the index stays what a rebuild gives.
TEST(ListIndexTest, ToldOfEveryChangeItStaysWhatARebuildGives) {
  std::mt19937 random(11);
  const int universe = 60;
  WordStore store;
  ListIndex index;
  index.Rebuild(*store.groups, *store.cookies, *store.pairs);
  for (int step = 0; step < 1500; ++step) {
    const std::string g = "g" + std::to_string(random() % universe);
    const std::string c = "c" + std::to_string(random() % universe);
    if (random() % 3 != 0) {
      for (;;) {
        try {
          const std::uint32_t a = store.groups->FindOrAdd(g.c_str());
          index.groups.Cover(store.groups->SlotCount());
          index.groups.Sync(store.groups->Slots(), a);
          const std::uint32_t b = store.cookies->FindOrAdd(c.c_str());
          index.cookies.Cover(store.cookies->SlotCount());
          index.cookies.Sync(store.cookies->Slots(), b);
          if (store.pairs->Add(a, b)) index.PairAdded(a, b, store.pairs->Count() - 1);
          break;
        } catch (const MemAlloc::Exception&) {
          store.GrowOneChunk();
        }
      }
    } else {
      const std::uint32_t a = store.groups->Find(g.c_str());
      const std::uint32_t b = store.cookies->Find(c.c_str());
      if (store.pairs->Remove(a, b)) index.PairRemoved(a, b);
      if (!store.pairs->ContainsCookie(b) && store.cookies->ClearSlot(b)) {
        index.cookies.Sync(store.cookies->Slots(), b);
      }
      if (!store.pairs->ContainsGroup(a) && store.groups->ClearSlot(a)) {
        index.groups.Sync(store.groups->Slots(), a);
      }
    }
    if (step % 100 == 99) {
      SCOPED_TRACE(step);
      ExpectAgrees(index, store, universe);
      ListIndex fresh;
      fresh.Rebuild(*store.groups, *store.cookies, *store.pairs);
      ExpectAgrees(fresh, store, universe);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vornelix
