// Data files crafted (or left by killed writers) to make the list's work
// pathological: one pair listed 100,000 times, a group table that holds one
// name in each of its 30,000 slots, a free list of 100,000 one-unit blocks.
// Each operation must take work linear in what it touches, counted rather
// than timed, and give the answers of plain scans.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_list/change_journal.h"
#include "file_list/file_tc_list.h"
#include "lists/list_limits.h"
#include "platform/platform.h"
#include "store/work_count.h"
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
  for (std::uint32_t k = 0; k < store.pairs->Count(); ++k) {
    pairs.emplace_back(store.pairs->GroupAt(k), store.pairs->CookieAt(k));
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
  const std::uint32_t g = store.groups->Find("g");
  const std::uint32_t c = store.cookies->Find("c");
  const std::uint32_t h = store.groups->Find("h");
  const std::uint32_t k = store.cookies->Find("k");
  for (std::uint32_t i = 1; i < kCopies; ++i) {
    store.AppendPair(g, c);
    if (i % 5000 == 0) store.AppendPair(h, k);
  }
  const std::uint32_t count = store.pairs->Count();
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
  while (store.groups->SlotCount() < 30000) {
    try {
      store.groups->GrowSlots();
    } catch (const MemAlloc::Exception&) {
      store.GrowChunks(1 + store.groups->SlotCount() * kNameSlotWords /
                               kFileChunkWords);
    }
  }
  const std::uint32_t slots = store.groups->SlotCount();
  for (std::uint32_t slot = 0; slot < slots; ++slot)
    store.groups->StoreAt(slot, "same");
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

}  // namespace
}  // namespace vornelix
