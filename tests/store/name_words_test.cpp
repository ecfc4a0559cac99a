// Names read eight bytes at a time: the compare of a name with a slot and
// the keyed hash give the answers of a byte-wise reading, for every length
// and every place of the name against a page that cannot be read, and never
// touch that page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_list/name_hash.h"
#include "store/name_fold.h"
#include "store/name_words.h"
#include "support/guarded_page.h"

namespace vornelix {
namespace {

using testing::GuardedPages;

constexpr NameHashKey kKey{0x0123456789ABCDEFu, 0x9E3779B97F4A7C15u};

// The compare as the table's rule states it, one byte at a time.
bool SlotHoldsBytewise(const unsigned char* slot, const unsigned char* name) {
  for (std::uint32_t i = 0; i < kNameMaxStoredBytes; ++i) {
    if (kFold[slot[i]] != kFold[name[i]]) return false;
    if (name[i] == 0) return true;
  }
  return slot[kNameMaxStoredBytes] == 0;
}

// A slot of the table holding `text` (its first 255 bytes), zero after it.
std::vector<unsigned char> SlotOf(const std::string& text) {
  std::vector<unsigned char> slot(kNameSlotBytes, 0);
  std::memcpy(slot.data(), text.data(),
              std::min<std::size_t>(text.size(), kNameMaxStoredBytes));
  return slot;
}

// A name of `length` bytes, mixed case and bytes above 0x7F among them.
std::string NameOf(std::size_t length, unsigned seed) {
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned pick = (seed + 7 * i) % 5;
    name += pick == 0   ? static_cast<char>('A' + (i + seed) % 26)
            : pick == 1 ? static_cast<char>('a' + (i * 3 + seed) % 26)
            : pick == 2 ? static_cast<char>(0xC0 + (i % 32))
            : pick == 3 ? static_cast<char>('0' + i % 10)
                        : '.';
  }
  return name;
}

// Places `name` with its terminator so that the terminator is the last
// readable byte before the guard page (`shift` bytes earlier), and returns
// where it starts.
const unsigned char* PlaceBeforeGuard(const GuardedPages& pages,
                                      const std::string& name,
                                      std::size_t shift) {
  char* at = pages.End() - shift - name.size() - 1;
  std::memcpy(at, name.c_str(), name.size() + 1);
  return reinterpret_cast<const unsigned char*>(at);
}

class NameWordsTest : public ::testing::TestWithParam<GuardedPages::Guard> {};

// Every length up to past what a slot stores, each ending right before the
// guard or a few bytes earlier, against slots that hold it, hold it in
// another case, differ in one byte, or hold a longer or shorter name.
TEST_P(NameWordsTest, NamesEndingAtAnUnreadablePageAreComparedAndHashedSafely) {
  GuardedPages pages{2, GetParam()};
  ASSERT_TRUE(pages.IsValid());
  for (std::size_t length = 1; length <= 270; ++length) {
    for (std::size_t shift : {0, 1, 3, 7, 8, 9}) {
      const std::string text = NameOf(length, static_cast<unsigned>(shift));
      const unsigned char* name = PlaceBeforeGuard(pages, text, shift);
      std::string other = text;
      for (char& c : other) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      std::string changed = text;
      changed[length / 2] ^= 0x01;
      const std::vector<std::vector<unsigned char>> slots = {
          SlotOf(text), SlotOf(other), SlotOf(changed), SlotOf(text + "x"),
          SlotOf(text.substr(0, length - 1))};
      for (const auto& slot : slots) {
        EXPECT_EQ(SlotHolds(slot.data(), name),
                  SlotHoldsBytewise(slot.data(), name))
            << "length " << length << " shift " << shift;
      }
      EXPECT_TRUE(SlotHolds(slots[0].data(), name));
      EXPECT_TRUE(SlotHolds(slots[1].data(), name));
      // A name and the slot that holds it hash alike, wherever the name
      // lies.
      EXPECT_EQ(FoldedNameHash(name, kKey),
                FoldedNameHash(slots[1].data(), kKey))
          << "length " << length << " shift " << shift;
    }
  }
}

// A name that runs across the end of one page into the next, its terminator
// in the first bytes of the second.
TEST_P(NameWordsTest, NamesRunningAcrossAPageAreReadWhole) {
  GuardedPages pages{2, GetParam()};
  ASSERT_TRUE(pages.IsValid());
  const std::size_t page = GuardedPages::PageBytes();
  for (std::size_t before = 1; before <= 12; ++before) {
    for (std::size_t after = 0; after <= 12; ++after) {
      const std::string text = NameOf(before + after, 3);
      // `before` bytes in the first page, the rest and the terminator in
      // the second.
      char* at = pages.Begin() + page - before;
      std::memcpy(at, text.c_str(), text.size() + 1);
      const auto* name = reinterpret_cast<const unsigned char*>(at);
      const std::vector<unsigned char> slot = SlotOf(text);
      EXPECT_TRUE(SlotHolds(slot.data(), name)) << before << "+" << after;
      EXPECT_EQ(FoldedNameHash(name, kKey), FoldedNameHash(slot.data(), kKey));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Guards, NameWordsTest,
                         ::testing::Values(GuardedPages::Guard::kNoAccess,
                                           GuardedPages::Guard::kReleased));

// The word operations against their byte-wise meaning, over every byte
// value in every position.
TEST(NameWordsTest, WordsFoldAndFindTheirTerminatorAsBytesDo) {
  for (int value = 0; value < 256; ++value) {
    for (int position = 0; position < 8; ++position) {
      unsigned char bytes[8];
      for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>('a' + i);
      bytes[position] = static_cast<unsigned char>(value);
      const std::uint64_t word = namewords::LoadWord(bytes);
      const std::uint64_t folded = namewords::FoldWord(word);
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ((folded >> (8 * i)) & 0xFF, kFold[bytes[i]])
            << value << " at " << position;
      }
      EXPECT_EQ(namewords::BytesBeforeZero(word),
                value == 0 ? static_cast<std::uint32_t>(position) : 8u);
    }
  }
}

}  // namespace
}  // namespace vornelix
