// Data files crafted (or left by killed writers) to make the list's work
// pathological: one pair listed 100,000 times, a group table that holds one
// name in each of its 30,000 slots, free lists of 100,000 and 2.5 million
// one-unit blocks.
// Each operation must take work linear in what it touches, counted rather
// than timed, and give the answers of plain scans.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/work_count.h"
#include "file_list/change_journal.h"
#include "file_list/file_tc_list.h"
#include "lists/list_limits.h"
#include "platform/platform.h"
#include "support/data_file.h"
#include "support/file_lock.h"
#include "support/list_variants.h"
#include "support/temp_dir.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::ReadWords;
using testing::TempDir;
using testing::Words;
using testing::WordStore;
using testing::WriteWords;

// Lists made while it lives look names and pairs up by plain scans (or not).

// Counts the work done while it lives.
class CountedWork {
 public:
  CountedWork() { workcount::Watch(&count); }
  ~CountedWork() { workcount::Watch(nullptr); }
  WorkCount count;
};

using PairList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

PairList PairsOf(const Words& image) {
  WordStore store(image);
  PairList pairs;
  for (std::uint32_t k = 0; k < store.Pairs().Count(); ++k) {
    pairs.emplace_back(store.Pairs().GroupAt(k), store.Pairs().CookieAt(k));
  }
  return pairs;
}

// Whether the lock of the data file in `dir` has the journal that tells a
// list what others changed (POSIX); without it (Windows) a list trusts
// nothing across operations.
bool LockHasJournal(const std::string& dir) {
  return testing::DataFileLockView(dir).HasArea();
}

// (g, c) listed 100,000 times, with (h, k) among the copies now and then.
TEST(CraftedFileTest, APairListedManyTimesGoesInOnePass) {
  constexpr std::uint32_t kCopies = 100000;
  WordStore store;
  store.Add("g", "c");
  store.Add("h", "k");
  const std::uint32_t g = store.Groups().Find("g");
  const std::uint32_t c = store.Cookies().Find("c");
  const std::uint32_t h = store.Groups().Find("h");
  const std::uint32_t k = store.Cookies().Find("k");
  for (std::uint32_t i = 1; i < kCopies; ++i) {
    store.AppendPair(g, c);
    if (i % 5000 == 0) store.AppendPair(h, k);
  }
  const std::uint32_t count = store.Pairs().Count();
  Words after[2];
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain scans" : "indexes");
    testing::ScopedListVariant scans(plain, false);
    TempDir temp;
    WriteWords(temp.File(DataFile::kFileName), store.words);
    FileTCList list(temp.path().c_str());
    {
      CountedWork work;
      list.Remove("G", "C");
      EXPECT_LE(work.count.pairsMoved, count);
      EXPECT_LE(work.count.pairsSearched, 4 * std::uint64_t{count});
    }
    after[plain] = ReadWords(temp.File(DataFile::kFileName));
    EXPECT_EQ(PairsOf(after[plain]), PairList(20, {h, k}));
    EXPECT_FALSE(list.Add("h", "k"));
    EXPECT_TRUE(list.Add("g", "c"));
  }
  EXPECT_EQ(after[0], after[1]);
}

// Every slot of a group table of 30,000 holds "same": the list opens in
// one pass over it, an add finds the lowest slot, and once that one is
// cleared the next one answers, as a scan finds them.
TEST(CraftedFileTest, AGroupTableOfOneNameOpensInOnePass) {
  WordStore store;
  while (store.Groups().SlotCount() < 30000) {
    try {
      store.Groups().GrowSlots();
    } catch (const MemAlloc::Exception&) {
      store.GrowChunks(1 + store.Groups().SlotCount() * kNameSlotWords /
                               kFileChunkWords);
    }
  }
  const std::uint32_t slots = store.Groups().SlotCount();
  for (std::uint32_t slot = 0; slot < slots; ++slot)
    store.Groups().StoreAt(slot, "same");
  // Room for the entries below without growing the file.
  store.GrowChunks(2);
  struct Step {
    bool add;
    const char* cookie;
    std::uint32_t groupSlot;  // of the last pair after an add
  };
  const Step steps[] = {{true, "x", 0}, {false, "x", 0}, {true, "y", 1},
                        {true, "z", 1}, {false, "y", 0}, {false, "z", 0},
                        {true, "x", 2}};
  Words images[2];
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain scans" : "indexes");
    testing::ScopedListVariant scans(plain, false);
    TempDir temp;
    WriteWords(temp.File(DataFile::kFileName), store.words);
    CountedWork work;
    FileTCList list(temp.path().c_str());
    EXPECT_LE(work.count.slotsVisited, 4 * std::uint64_t{slots} + 1000);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.cookie);
      if (step.add) {
        EXPECT_TRUE(list.Add("SAME", step.cookie));
        const PairList pairs =
            PairsOf(ReadWords(temp.File(DataFile::kFileName)));
        ASSERT_FALSE(pairs.empty());
        EXPECT_EQ(pairs.back().first, step.groupSlot);
      } else {
        list.Remove("same", step.cookie);
      }
    }
    images[plain] = ReadWords(temp.File(DataFile::kFileName));
  }
  EXPECT_EQ(images[0], images[1]);
}

// Cuts the free block at the end of the heap into one block of `headroom`
// words followed by `blocks` free blocks of one unit, each behind two
// leaked words. Returns how many it made.
std::uint32_t CarveOneUnitBlocks(WordStore& store, std::uint32_t blocks,
                                 std::uint32_t headroom) {
  Words& words = store.words;
  std::uint32_t last = words[layout::kFreeListHeadIndex];
  while (words[last + layout::kFreeNextOffset] != 0) {
    last = words[last + layout::kFreeNextOffset];
  }
  const std::uint64_t end =
      std::uint64_t{last} + words[last + layout::kFreeSizeOffset];
  EXPECT_EQ(end, words.size());
  std::uint32_t made = 0;
  std::uint32_t link = last;
  words[last + layout::kFreeSizeOffset] = headroom;
  for (std::uint64_t at = std::uint64_t{last} + headroom + 2;
       at + 2 <= end && made < blocks; at += 4, ++made) {
    words[link + layout::kFreeNextOffset] = static_cast<std::uint32_t>(at);
    words[at + layout::kFreeNextOffset] = 0;
    words[at + layout::kFreeSizeOffset] = 2;
    link = static_cast<std::uint32_t>(at);
  }
  words[link + layout::kFreeNextOffset] = 0;
  return made;
}

// A heap of 100,000 one-unit free blocks: the walk of the whole free list
// that guards a write against damage runs once after attaching and again
// only after a change that the journal cannot vouch for; without a journal
// every write walks it.
TEST(CraftedFileTest, WritesDoNotWalkAFreeListThatNothingChanged) {
  constexpr std::uint32_t kBlocks = 100000;
  WordStore store;
  store.Add("g", "c");
  store.GrowChunks(4 * kBlocks / kFileChunkWords + 10);
  ASSERT_EQ(CarveOneUnitBlocks(store, kBlocks, 8 * kFileChunkWords), kBlocks);
  TempDir temp;
  WriteWords(temp.File(DataFile::kFileName), store.words);
  FileTCList list(temp.path().c_str());
  const bool journal = LockHasJournal(temp.path());
  {
    CountedWork work;
    EXPECT_TRUE(list.Add("g", "first"));
    EXPECT_GE(work.count.freeBlocksWalked, kBlocks);
  }
  constexpr int kWrites = 40;
  {
    CountedWork work;
    for (int i = 0; i < kWrites; ++i) {
      ASSERT_TRUE(list.Add("g", ("cookie " + std::to_string(i)).c_str()));
    }
    list.Remove("g", "cookie 3");
    list.Remove("g", "first");
    if (journal) {
      EXPECT_LE(work.count.freeBlocksWalked, std::uint64_t{100} * kWrites);
    } else {
      EXPECT_GE(work.count.freeBlocksWalked, std::uint64_t{kBlocks} * kWrites);
    }
  }
  if (!journal) return;
  // A writer that tells nothing of what it changed (the repair of the
  // command-line tool does so): the next write walks the list again.
  {
    testing::DataFileLockView lock(temp.path());
    const platform::MutexTake take(lock.Mutex());
    const UntoldChange change(take);
  }
  CountedWork work;
  EXPECT_TRUE(list.Add("g", "after a change told of nothing"));
  EXPECT_GE(work.count.freeBlocksWalked, kBlocks);
}

// Cuts the free block at the end of the heap into `blocks` free blocks of
// one unit, each behind two leaked words, and one block of `tail` words
// that reaches the end: every first fit for more than a unit passes all of
// them. Returns how many it made.
std::uint32_t CarveOneUnitBlocksBeforeTheEnd(WordStore& store,
                                             std::uint32_t blocks,
                                             std::uint32_t tail) {
  Words& words = store.words;
  std::uint32_t link = layout::kFreeListHeadIndex;
  while (words[words[link] + layout::kFreeNextOffset] != 0) {
    link = words[link] + layout::kFreeNextOffset;
  }
  const std::uint32_t last = words[link];
  const auto end = static_cast<std::uint32_t>(words.size());
  EXPECT_EQ(last + words[last + layout::kFreeSizeOffset], end);
  std::uint32_t made = 0;
  std::uint32_t at = last;
  for (; made < blocks && at + 4 + tail <= end; at += 4, ++made) {
    words[link] = at;
    words[at + layout::kFreeSizeOffset] = 2;
    link = at + layout::kFreeNextOffset;
  }
  words[link] = end - tail;
  words[end - tail + layout::kFreeNextOffset] = 0;
  words[end - tail + layout::kFreeSizeOffset] = tail;
  return made;
}

// How high an AVL tree of n nodes can be: every search of the heap's index
// looks at no more nodes than that.
double TreeHeight(std::uint64_t n) {
  return 1.45 * std::log2(static_cast<double>(n) + 2);
}

// 2.5 million free blocks of one unit in front of the only block that
// holds more: a walk passes all of them for every block an add asks for.
// With the index an operation looks at a number of blocks that grows with
// the logarithm of theirs; only the first write after attaching reads the
// whole list, to build the index. Without a journal (Windows) every write
// reads the list once, and its searches ask the index.
TEST(CraftedFileTest,
     AnAddBesideMillionsOfFreeBlocksLooksAtLogarithmicallyFew) {
  constexpr std::uint32_t kBlocks = 2500000;
  WordStore store;
  store.Add("g", "c");
  store.GrowChunks(4 * kBlocks / kFileChunkWords + 4);
  ASSERT_EQ(CarveOneUnitBlocksBeforeTheEnd(store, kBlocks, 3 * kFileChunkWords),
            kBlocks);
  TempDir temp;
  WriteWords(temp.File(DataFile::kFileName), store.words);
  store.words = Words();
  FileTCList list(temp.path().c_str());
  const bool journal = LockHasJournal(temp.path());
  {
    CountedWork work;
    EXPECT_TRUE(list.Add("g", "first"));
    EXPECT_GE(work.count.freeBlocksWalked, kBlocks);
  }
  // Each operation asks the index a few dozen questions at most (a table
  // that moves asks for its new block and frees its old one), each one
  // descent of the tree.
  const double bound = 40 * TreeHeight(kBlocks);
  const auto group = [](int i) { return i % 3 == 0 ? "g" : "h"; };
  const auto cookie = [](int i) { return "cookie " + std::to_string(i); };
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    CountedWork work;
    if (i % 5 == 4) {
      list.Remove(group(i - 1), cookie(i - 1).c_str());
    } else {
      ASSERT_TRUE(list.Add(group(i), cookie(i).c_str()));
    }
    if (journal) {
      EXPECT_LE(work.count.freeBlocksWalked + work.count.freeIndexNodes, bound);
    } else {
      EXPECT_GE(work.count.freeBlocksWalked, kBlocks);
      EXPECT_LE(work.count.freeBlocksWalked, kBlocks + bound);
    }
  }
}

// Two lists on one file take turns, as two processes do: each keeps its own
// index and hears of the other's changes through the journal, so that
// after their first writes each operation reads again only what the other
// one changed. (A group removal of more pairs than a journal entry can tell
// one by one says "everything", after which the other reads the whole file
// again; the groups here are small.) Their answers and bytes are those of
// two lists that look everything up by plain scans and walk the free list.
TEST(CraftedFileTest, ListsTakingTurnsFollowEachOthersFreeBlocks) {
  constexpr std::uint32_t kBlocks = 100000;
  WordStore store;
  store.Add("g", "c");
  store.GrowChunks(4 * kBlocks / kFileChunkWords + 4);
  ASSERT_EQ(CarveOneUnitBlocksBeforeTheEnd(store, kBlocks, 3 * kFileChunkWords),
            kBlocks);
  TempDir dirs[2];
  std::unique_ptr<FileTCList> lists[2][2];
  for (bool plain : {false, true}) {
    testing::ScopedListVariant variant(plain, false);
    WriteWords(dirs[plain].File(DataFile::kFileName), store.words);
    for (auto& list : lists[plain]) {
      list = std::make_unique<FileTCList>(dirs[plain].path().c_str());
    }
  }
  const bool journal = LockHasJournal(dirs[0].path());
  const double bound = 80 * TreeHeight(kBlocks);
  std::mt19937 random(3);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const int turn = static_cast<int>(random() % 2);
    const std::string group = "g" + std::to_string(random() % 40);
    std::string cookie = "c" + std::to_string(random() % 60);
    if (random() % 4 == 0) cookie.resize(100 + random() % 150, 'x');
    const unsigned roll = random() % 10;
    int answers[2];
    for (bool plain : {false, true}) {
      CountedWork work;
      FileTCList& list = *lists[plain][turn];
      if (roll < 6) {
        answers[plain] = list.Add(group.c_str(), cookie.c_str());
      } else if (roll < 9) {
        list.Remove(group.c_str(), cookie.c_str());
        answers[plain] = 2;
      } else {
        list.Remove(group.c_str(), nullptr);
        answers[plain] = 3;
      }
      // Both have written once and built their indexes.
      if (!plain && journal && i >= 20) {
        EXPECT_LE(work.count.freeBlocksWalked + work.count.freeIndexNodes,
                  bound);
      }
    }
    ASSERT_EQ(answers[0], answers[1]);
  }
  for (auto& pair : lists) {
    for (auto& list : pair) list.reset();
  }
  EXPECT_EQ(ReadWords(dirs[0].File(DataFile::kFileName)),
            ReadWords(dirs[1].File(DataFile::kFileName)));
}

}  // namespace
}  // namespace vornelix
