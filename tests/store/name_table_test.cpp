// Name slots over a plain array of words: growth, reuse of slots, ASCII-only
// case folding and the 255-byte limit of a slot.
#include "store/name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vornelix {
namespace {

using Words = std::vector<std::uint32_t>;

// Each test gets its own formatted heap in a plain vector, so it can check what the tables do by
// reading words by index. The first block a test allocates starts at word 9. A table block is one
// count word, 64 words per slot and one padding word.
class NameTableTest : public ::testing::Test {
 protected:
  // Room for eight chunks of 1312 words, so the tables here can grow without the heap itself
  // growing: 61 slots need 1 + 64 * 61 + 1 = 3906 of the 10496 words.
  static constexpr std::uint32_t kHeapWords = 8 * 1312;

  NameTableTest() : words(kHeapWords, 0), heap(words.data(), kHeapWords) {
    heap.Format(kRootCount);
  }

  // Root cell k is word 3 + k. The pointer goes straight into the vector, so a test must not
  // resize `words` while a table uses it.
  std::uint32_t* Root(std::uint32_t k) { return &words[MemAlloc::RootCell(k)]; }
  NameTable Create(std::uint32_t root, std::uint32_t slots) {
    return NameTable(&heap, Root(root), true, slots);
  }

  // Stops at the slot's end as well as at a zero byte, so a slot without a terminator is not read
  // past its end.
  static std::string Text(const NameTable& table, std::uint32_t slot) {
    const char* bytes = reinterpret_cast<const char*>(table.SlotBytes(slot));
    std::size_t length = 0;
    while (length < kNameSlotBytes && bytes[length] != '\0') ++length;
    return std::string(bytes, length);
  }
  // Looks at the whole slot, not just its first byte, because leftovers of an old name can lie
  // behind a leading zero.
  static bool IsZero(const NameTable& table, std::uint32_t slot) {
    const unsigned char* bytes = table.SlotBytes(slot);
    for (std::uint32_t i = 0; i < kNameSlotBytes; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }

  // Must stay declared before `heap`: members are initialized in declaration order, and the heap
  // is built on `words.data()`.
  Words words;
  MemAlloc heap;
};

TEST_F(NameTableTest, CreatedTableHasEmptySlotsAndAZeroPaddingWord) {
  words.assign(words.size(), 0xEEEEEEEEu);  // creation owes nothing to zeroing
  // Words 0 to 8 lie below the first block. Only they return to zero, so the table is cut from
  // space still full of 0xEE bytes.
  std::fill(words.begin(), words.begin() + 9, 0u);
  heap.Format(kRootCount);
  NameTable table = Create(0, 3);
  EXPECT_EQ(words[3], 9u);
  EXPECT_EQ(table.BlockIndex(), 9u);
  EXPECT_EQ(table.SlotCount(), 3u);
  for (std::uint32_t slot = 0; slot < 3; ++slot)
    EXPECT_TRUE(IsZero(table, slot));
  // The count is at word 9 and the slots fill words 10 to 201, which leaves word 202. The request
  // of 193 words is rounded up to 194.
  EXPECT_EQ(words[9 + 64 * 3 + 1], 0u);  // padding
  EXPECT_EQ(words[2], 9u + 194);         // the heap's next free word
}

TEST_F(NameTableTest, AttachingReadsWhatTheRootCellNames) {
  // This table object is gone after the statement; the next one can learn of the block only
  // through root cell 1.
  Create(1, 2).FindOrAdd("stored");
  NameTable attached(&heap, Root(1), false, 0);
  EXPECT_EQ(attached.SlotCount(), 2u);
  EXPECT_EQ(attached.Find("STORED"), 0u);
}

TEST_F(NameTableTest, GrowthFromNoSlotsRunsOneTwoFourSevenAndOn) {
  NameTable table = Create(0, 0);
  std::vector<std::uint32_t> counts;
  for (std::uint32_t i = 0; i < 61; ++i) {
    std::string name = "name " + std::to_string(i);
    ASSERT_EQ(table.FindOrAdd(name.c_str()), i);
    if (counts.empty() || counts.back() != table.SlotCount()) {
      counts.push_back(table.SlotCount());
      // Name i has just gone into slot i, so the slots a growth added behind it must still be
      // empty.
      for (std::uint32_t slot = i + 1; slot < table.SlotCount(); ++slot) {
        ASSERT_TRUE(IsZero(table, slot)) << slot;
      }
    }
  }
  // Each growth adds half the count, rounded down, plus one: 7 + 3 + 1 = 11, and 40 + 20 + 1 = 61.
  EXPECT_EQ(counts,
            (std::vector<std::uint32_t>{1, 2, 4, 7, 11, 17, 26, 40, 61}));
  // Every name kept its slot through the moves of the block.
  for (std::uint32_t i = 0; i < 61; ++i) {
    EXPECT_EQ(table.Find(("NAME " + std::to_string(i)).c_str()), i);
  }
}

TEST_F(NameTableTest, TheTwentyFirstNameGrowsTwentySlotsToThirtyOne) {
  NameTable table = Create(0, 20);
  for (std::uint32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(table.FindOrAdd(("g" + std::to_string(i)).c_str()), i);
  }
  ASSERT_EQ(table.SlotCount(), 20u);
  EXPECT_EQ(table.FindOrAdd("g20"), 20u);
  EXPECT_EQ(table.SlotCount(), 31u);
  for (std::uint32_t slot = 21; slot < 31; ++slot)
    EXPECT_TRUE(IsZero(table, slot));
  // These ten names and g20 use up the eleven new slots, so g31 is the next to force a growth: 31
  // + 15 + 1 = 47.
  for (std::uint32_t i = 21; i < 31; ++i)
    table.FindOrAdd(("g" + std::to_string(i)).c_str());
  EXPECT_EQ(table.SlotCount(), 31u);
  EXPECT_EQ(table.FindOrAdd("g31"), 31u);
  EXPECT_EQ(table.SlotCount(), 47u);
}

TEST_F(NameTableTest, AGrowthThatMovesPublishesTheNewPlace) {
  NameTable low = Create(0, 1);   // 9..74
  NameTable high = Create(1, 0);  // 75..76, right behind it
  ASSERT_EQ(low.FindOrAdd("first"), 0u);
  // Two slots need 130 words, but `high` blocks growth in place at word 75, so the block moves to
  // the first free word, 77.
  EXPECT_EQ(low.FindOrAdd("second"), 1u);
  EXPECT_EQ(words[3], 77u);
  EXPECT_EQ(low.BlockIndex(), 77u);
  EXPECT_EQ(low.Find("first"), 0u);
  EXPECT_EQ(Text(low, 1), "second");
  // The old block went back to the heap.
  EXPECT_EQ(words[2], 9u);
  EXPECT_EQ(words[10], 66u);
  EXPECT_EQ(high.BlockIndex(), 75u);
}

TEST_F(NameTableTest, NoRoomLeavesEveryWordAsItWas) {
  Words small(1312, 0);
  MemAlloc tight(small.data(), 1312);
  tight.Format(kRootCount);
  NameTable groups(&tight, &small[3], true, kInitialGroupSlots);
  // The groups take words 9 to 1290 and this table 1291 and 1292. That leaves 19 words, too few
  // for the 66 of a one-slot block.
  NameTable cookies(&tight, &small[4], true, 0);
  Words before = small;
  EXPECT_THROW(cookies.FindOrAdd("cookie"), MemAlloc::Exception);
  EXPECT_EQ(small, before);
  EXPECT_THROW(NameTable(&tight, &small[5], true, 1), MemAlloc::Exception);
  EXPECT_EQ(small, before);
}

TEST_F(NameTableTest, AClearedSlotIsTheNextOneFilled) {
  NameTable table = Create(0, 4);
  for (const char* name : {"a", "b", "c"}) table.FindOrAdd(name);
  EXPECT_TRUE(table.ClearSlot(1));
  EXPECT_TRUE(IsZero(table, 1));
  EXPECT_EQ(table.Find("b"), kNotFound);
  EXPECT_EQ(table.FindOrAdd("d"), 1u);
  EXPECT_EQ(table.FindOrAdd("e"), 3u);
  EXPECT_EQ(table.SlotCount(), 4u);
  EXPECT_EQ(table.AllocateSlot(), 4u);  // none empty: grows by 4 / 2 + 1
  EXPECT_EQ(table.SlotCount(), 7u);
  // A slot counts as empty by its content, so asking for one reserves nothing until a name is
  // written.
  EXPECT_EQ(table.AllocateSlot(), 4u);  // still empty: nothing was stored
}

TEST_F(NameTableTest, ClearSlotOutsideTheTableChangesNothing) {
  NameTable table = Create(0, 2);
  table.FindOrAdd("kept");
  Words before = words;
  EXPECT_FALSE(table.ClearSlot(2));
  EXPECT_FALSE(table.ClearSlot(kNotFound));
  EXPECT_EQ(words, before);
}

TEST_F(NameTableTest, ClearLeavesNoSlotsInATwoWordBlockAtItsPlace) {
  NameTable table = Create(0, kInitialGroupSlots);
  // This block at 1291 keeps the words freed by Clear from merging with the free space at the end,
  // so their size is exactly 1282 - 2 = 1280.
  Create(1, 0);
  table.FindOrAdd("x");
  table.Clear();
  EXPECT_EQ(table.SlotCount(), 0u);
  EXPECT_EQ(words[3], 9u);
  EXPECT_EQ(words[2], 11u);  // words 11 to 1290 went back to the heap
  EXPECT_EQ(words[12], 1280u);
  EXPECT_EQ(table.FindOrAdd("y"), 0u);
  EXPECT_EQ(table.SlotCount(), 1u);
  EXPECT_EQ(words[3], 9u);  // grew in place into the freed words
}

struct FoldCase {
  const char* stored;
  const char* lookedUp;
  bool same;
};

// GoogleTest finds this by argument-dependent lookup and prints the two strings instead of the
// struct's raw bytes.
void PrintTo(const FoldCase& c, std::ostream* out) {
  *out << '"' << c.stored << "\" against \"" << c.lookedUp << '"';
}

// The fixture already derives from `Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class NameFoldTest : public NameTableTest,
                     public ::testing::WithParamInterface<FoldCase> {};

TEST_P(NameFoldTest, OnlyAsciiLettersFold) {
  const FoldCase& c = GetParam();
  NameTable table = Create(0, 2);
  ASSERT_EQ(table.FindOrAdd(c.stored), 0u);
  EXPECT_EQ(table.Find(c.lookedUp), c.same ? 0u : kNotFound);
  EXPECT_EQ(table.FindOrAdd(c.lookedUp), c.same ? 0u : 1u);
  EXPECT_EQ(Text(table, 0), c.stored);  // the stored form stays
}

// The false pairs of single characters differ only in bit 0x20, as letter cases do, so a fold that
// flipped that bit for every byte would fail. The pairs of unequal length check that a prefix is
// no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameFoldTest,
    ::testing::Values(
        FoldCase{"Tracker", "tRACKER", true}, FoldCase{"AZ", "az", true},
        FoldCase{"az", "AZ", true},
        FoldCase{"x@", "x`", false},  // 0x40 and 0x60
        FoldCase{"x[", "x{", false},  // 0x5B and 0x7B
        FoldCase{"\xC4", "\xE4", false}, FoldCase{"\xE4", "\xC4", false},
        FoldCase{"\xFF", "\xDF", false}, FoldCase{"abc", "abcd", false},
        FoldCase{"abcd", "abc", false}, FoldCase{"abc", "Abc", true}));

TEST_F(NameTableTest, ANameOf255BytesFillsTheSlotButItsLastByte) {
  NameTable table = Create(0, 1);
  const std::string name(255, 'q');
  ASSERT_EQ(table.FindOrAdd(name.c_str()), 0u);
  const unsigned char* bytes = table.SlotBytes(0);
  EXPECT_EQ(std::memcmp(bytes, name.data(), 255), 0);
  EXPECT_EQ(bytes[255], 0);
}

TEST_F(NameTableTest, ANameOf256BytesIsKeptAndFoundByItsFirst255) {
  NameTable table = Create(0, 2);
  const std::string name(255, 'q');
  const std::string longer = name + "Z";
  ASSERT_EQ(table.FindOrAdd(longer.c_str()), 0u);
  EXPECT_EQ(Text(table, 0), name);
  EXPECT_EQ(table.Find(longer.c_str()), 0u);
  EXPECT_EQ(table.FindOrAdd(longer.c_str()), 0u);
  EXPECT_EQ(table.Find(name.c_str()), 0u);
  EXPECT_EQ(table.Find((name + "other tail").c_str()), 0u);
  // The second addition found slot 0 and did not store the cut name again.
  EXPECT_TRUE(IsZero(table, 1));
}

TEST_F(NameTableTest, TheFirstOfSeveralEqualSlotsWins) {
  // A file may hold one name twice (earlier versions stored a 256-byte name
  // in a further slot at every addition).
  NameTable table = Create(0, 3);
  const std::string name(255, 'q');
  for (std::uint32_t slot = 1; slot < 3; ++slot) {
    // Written directly, since FindOrAdd would return the existing slot instead of making a
    // duplicate. Slots 1 and 2 start at words 74 and 138.
    std::memcpy(&words[9 + 1 + 64 * slot], name.data(), name.size());
  }
  EXPECT_EQ(table.Find((name + "Z").c_str()), 1u);
  // Slot 0 is empty, yet the name is found in slot 1: the search for a match must pass empty slots
  // before one is filled.
  EXPECT_EQ(table.FindOrAdd(name.c_str()), 1u);
}

TEST_F(NameTableTest, ASlotWithoutATerminatorMatchesNoName) {
  NameTable table = Create(0, 2);
  std::memset(&words[9 + 1], 'q', kNameSlotBytes);  // slot 0, damaged
  words[9 + 1 + 64 * 2] = 0x71717171u;              // and the padding word
  const std::string name(255, 'q');
  EXPECT_EQ(table.Find(name.c_str()), kNotFound);
  EXPECT_EQ(table.Find((name + "q").c_str()), kNotFound);
  // Slot 0 matches nothing but is not empty either, since its first byte is not zero, so the name
  // goes into slot 1.
  EXPECT_EQ(table.FindOrAdd(name.c_str()), 1u);
}

TEST_F(NameTableTest, AddingOverAHalfClearedSlotRewritesItWhole) {
  // A process killed inside ClearSlot leaves the first byte zero and the
  // rest of the old name.
  NameTable table = Create(0, 1);
  table.FindOrAdd("a long old name");
  reinterpret_cast<unsigned char*>(&words[10])[0] = 0;
  EXPECT_EQ(table.FindOrAdd("new"), 0u);
  EXPECT_EQ(Text(table, 0), "new");
  // Compares 16 raw bytes, enough to cover the 15-byte old name; Text would stop at the first zero
  // and miss a leftover tail.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.SlotBytes(0)), 16),
            std::string("new\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST_F(NameTableTest, ReadersRefuseASlotOutsideTheTable) {
  NameTable table = Create(0, 2);
  EXPECT_NO_THROW(table.SlotBytes(1));
  // With two slots, index 2 would point at the padding word, so it must raise rather than return a
  // pointer.
  EXPECT_THROW(table.SlotBytes(2), DamageException);
}

}  // namespace
}  // namespace vornelix
