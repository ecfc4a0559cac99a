// What a growth that stopped half-way leaves, put right by a list without
// losing an entry: a length that is no whole number of chunks, found while
// a list has the file open, and words at the heap's end that no block holds
// when a table, not a free block, lies last before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "file_list/change_journal.h"
#include "file_list/file_tc_list.h"
#include "inspect/data_file_session.h"
#include "inspect/structure_check.h"
#include "support/data_file.h"
#include "support/file_lock.h"
#include "support/temp_dir.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::ReadWords;
using testing::TempDir;
using testing::Words;
using testing::WordStore;
using Entry = std::pair<std::string, std::string>;
using Entries = std::vector<Entry>;

void ExpectSound(const Words& words) {
  const std::vector<Problem> problems =
      CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()));
  for (const Problem& problem : problems) ADD_FAILURE() << problem.text;
}

void ExpectListed(FileTCList& list, const Entries& entries) {
  for (const Entry& entry : entries) {
    EXPECT_FALSE(list.Add(entry.first.c_str(), entry.second.c_str()))
        << entry.first << " / " << entry.second << " was lost";
  }
}

Entries AddEntries(FileTCList& list, const std::string& prefix, int count) {
  Entries entries;
  for (int i = 0; i < count; ++i) {
    entries.emplace_back(prefix + " group " + std::to_string(i % 4),
                         prefix + " cookie " + std::to_string(i));
    EXPECT_TRUE(
        list.Add(entries.back().first.c_str(), entries.back().second.c_str()));
  }
  return entries;
}

// --- A length off the chunk while a list is open -------------------------

// Lengthens the file by `bytes` zeros under the lock and tells the
// journal only that something changed, as a writer that says nothing of
// its changes does: a host of an older build killed between two pages of
// its growth, or the repair of the tool.
void LengthenUnannounced(const std::string& path, std::uint32_t bytes) {
  const std::string dir =
      path.substr(0, path.size() - sizeof DataFile::kFileName + 1);
  testing::DataFileLockView lock(dir);
  const platform::MutexTake take(lock.Mutex());
  const UntoldChange change(take);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::vector<char> zeros(bytes, 0);
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

class OffChunkWhileOpenTest : public ::testing::TestWithParam<std::uint32_t> {};

// The open list's next operation makes the length whole chunks again,
// whatever the tail, and every entry stays listed.
TEST_P(OffChunkWhileOpenTest, TheNextOperationMakesTheFileWholeChunks) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  FileTCList list(temp.path().c_str());
  const Entries entries = AddEntries(list, "before", 30);
  const std::uint64_t lengthened = testing::FileSize(path) + GetParam();
  LengthenUnannounced(path, GetParam());
  ASSERT_EQ(testing::FileSize(path), lengthened);

  ExpectListed(list, entries);
  const Entries later = AddEntries(list, "after", 30);
  ExpectListed(list, entries);
  const Words words = ReadWords(path);
  EXPECT_EQ(words.size() % kFileChunkWords, 0u) << words.size() << " words";
  EXPECT_GE(std::uint64_t{words.size()} * 4, lengthened);
  ExpectSound(words);
  // Another list that attaches now finds the same entries.
  FileTCList again(temp.path().c_str());
  ExpectListed(again, entries);
  ExpectListed(again, later);
}

INSTANTIATE_TEST_SUITE_P(Tails, OffChunkWhileOpenTest,
                         ::testing::Values(8u, 4096u, kFileChunkBytes + 4,
                                           3 * kFileChunkBytes - 4));

// --- Words at the end that no block holds, a table lying last ------------

struct TailCase {
  const char* label;
  // Fills a fresh store and returns what it added.
  Entries (*fill)(WordStore& store);
  // The root cell of the table whose block ends last.
  std::uint32_t lastTable;
};

Entries AddTo(WordStore& store, const Entries& entries) {
  for (const Entry& entry : entries) store.Add(entry.first, entry.second);
  return entries;
}

// The block of the table under root `root`: [first, end).
std::pair<std::uint64_t, std::uint64_t> TableBlock(const WordStore& store,
                                                   std::uint32_t root) {
  switch (root) {
    case layout::kGroupRoot:
      return {store.Groups().BlockIndex(),
              store.Groups().BlockIndex() +
                  layout::NameTableBlockWords(store.Groups().SlotCount())};
    case layout::kCookieRoot:
      return {store.Cookies().BlockIndex(),
              store.Cookies().BlockIndex() +
                  layout::NameTableBlockWords(store.Cookies().SlotCount())};
    default:
      return {store.Pairs().BlockIndex(),
              store.Pairs().BlockIndex() +
                  layout::PairTableBlockWords(store.Pairs().Count())};
  }
}

// Takes the free block at the end of the heap off the free list, as a
// process killed after it lengthened the file and before the heap took the
// new words in leaves them (here with the last chunks' tail as well).
void UnlistTheFreeTail(Words& words) {
  std::uint32_t link = layout::kFreeListHeadIndex;
  std::uint32_t block = words[link];
  while (block != 0 && words[block + layout::kFreeNextOffset] != 0) {
    link = block + layout::kFreeNextOffset;
    block = words[link];
  }
  ASSERT_NE(block, 0u);
  ASSERT_EQ(block + words[block + layout::kFreeSizeOffset], words.size());
  words[link] = 0;
}

class UnheldTailTest : public ::testing::TestWithParam<TailCase> {};

// The words that nobody holds are handed to the heap from where the last
// table or listed free block ends, never from inside the table that lies
// last: the attach keeps every entry, the heap gets the words, and the
// adds that use them overwrite nothing.
TEST_P(UnheldTailTest, IsReclaimedFromBehindTheTableThatLiesLast) {
  WordStore store;
  const Entries entries = GetParam().fill(store);
  Words words = store.words;
  ASSERT_NO_FATAL_FAILURE(UnlistTheFreeTail(words));
  {
    const WordStore crafted(words);
    const auto last = TableBlock(crafted, GetParam().lastTable);
    for (std::uint32_t root = 0; root < kRootCount; ++root) {
      ASSERT_LE(TableBlock(crafted, root).second, last.second) << root;
    }
    ASSERT_LE(crafted.Heap().LastFreeEnd(), last.first)
        << "a listed free block lies behind the table";
    ASSERT_LT(last.second, words.size()) << "no words are left unheld";
  }
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  testing::WriteWords(path, words);
  try {
    FileTCList list(temp.path().c_str());
    ExpectListed(list, entries);
    const Entries later = AddEntries(list, "later", 40);
    ExpectListed(list, entries);
    ExpectListed(list, later);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the list failed: " << error.what();
  }
  ExpectSound(ReadWords(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnheldTailTest,
    ::testing::Values(
        // The first add grows the file; the pair table moves behind the
        // cookie table, into the new chunk.
        TailCase{"PairTable",
                 [](WordStore& store) {
                   return AddTo(store, {{"g", "x"}});
                 },
                 layout::kPairRoot},
        // The second cookie moves the cookie table behind the pair table.
        TailCase{"CookieTable",
                 [](WordStore& store) {
                   return AddTo(store, {{"g", "x"}, {"g", "y"}});
                 },
                 layout::kCookieRoot},
        // The 21st group moves the group table behind both others.
        TailCase{"GroupTable",
                 [](WordStore& store) {
                   Entries entries;
                   for (int i = 0; i < 21; ++i) {
                     entries.emplace_back("group " + std::to_string(i), "c");
                   }
                   return AddTo(store, entries);
                 },
                 layout::kGroupRoot}),
    [](const ::testing::TestParamInfo<TailCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vornelix
