// What the lists tell each other through the coordination area of their
// data file's lock, and what they do when it cannot tell them enough: a
// change counter bumped before every change and after every abandoned take,
// a journal entry per changing operation, and lists that read the file
// afresh whenever the journal cannot account for what happened. Each test's
// data file, in a directory of its own, has a lock and journal of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/work_count.h"
#include "file_list/change_journal.h"
#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "lists/tc_list.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/file_lock.h"
#include "support/list_variants.h"
#include "support/temp_dir.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

#define SKIP_WITHOUT_AREA(view)                                             \
  if (!(view).HasArea())                                                    \
  GTEST_SKIP() << "the lock has no coordination area here (Windows, where " \
                  "other programs share the lock without knowing of one)"

TEST(CoordinationTest, OnlyChangingOperationsMoveTheCounterOncePerOperation) {
  TempDir temp;
  FileTCList list(temp.path().c_str());
  testing::DataFileLockView area(temp.path());
  SKIP_WITHOUT_AREA(area);
  ASSERT_TRUE(list.Add("group", "cookie"));  // grows the file too
  const std::uint64_t before = area.Counter();
  EXPECT_FALSE(list.Add("GROUP", "Cookie"));
  list.Remove("group", "absent");  // clears nothing: "cookie" has a pair
  list.Remove("absent", nullptr);
  EXPECT_EQ(area.Counter(), before);
  EXPECT_TRUE(list.Add("group", "another"));
  EXPECT_EQ(area.Counter(), before + 1);
  list.Remove("group", nullptr);
  EXPECT_EQ(area.Counter(), before + 2);
}

class HoldingList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
};

// args: dir, signal file. Takes the lock and waits to be killed.
VORNELIX_CHILD(perf_hold_lock) {
  HoldingList list(args.at(0).c_str());
  list.Take();
  testing::WriteFileBytes(args.at(1), {});
  for (;;) {
  }
}

TEST(CoordinationTest, AnAbandonedTakeMovesTheCounter) {
  TempDir temp;
  TempDir signals;
  FileTCList list(temp.path().c_str());
  testing::DataFileLockView area(temp.path());
  SKIP_WITHOUT_AREA(area);
  ASSERT_TRUE(list.Add("g", "c"));
  const std::uint64_t before = area.Counter();
  ChildProcess holder = ChildProcess::Start(
      "perf_hold_lock", {temp.path(), signals.File("held")});
  ASSERT_TRUE(testing::WaitForFile(signals.File("held")));
  holder.Kill();
  holder.Wait();
  // The next take finds the lock abandoned and bumps the counter, so this
  // list, which knew the file, reads it afresh; its answers stay right.
  EXPECT_FALSE(list.Add("G", "C"));
  EXPECT_GT(area.Counter(), before);
  EXPECT_TRUE(list.Add("g", "d"));
}

// A list that another list has left far behind (more changes than the
// journal keeps), or that sees changes to another directory's file in
// between, still answers as the file says.
TEST(CoordinationTest, ALaggingListAnswersAsTheFileSays) {
  TempDir temp;
  TempDir other;
  FileTCList behind(temp.path().c_str());
  FileTCList writer(temp.path().c_str());
  FileTCList elsewhere(other.path().c_str());
  ASSERT_TRUE(behind.Add("keep", "me"));
  for (int round = 0; round < 3; ++round) {
    const int changes = round == 0 ? 5 : ChangeJournal::kEntries + 20;
    for (int i = 0; i < changes; ++i) {
      const std::string cookie =
          "c" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_TRUE(writer.Add("shared", cookie.c_str()));
      ASSERT_TRUE(elsewhere.Add("shared", cookie.c_str()));
      if (i % 3 == 0) writer.Remove("shared", cookie.c_str());
    }
    writer.Remove("keep", "me");
    SCOPED_TRACE(round);
    EXPECT_TRUE(behind.Add("keep", "me"));
    EXPECT_FALSE(
        behind.Add("shared", ("c" + std::to_string(round) + "-1").c_str()));
    EXPECT_TRUE(
        behind.Add("shared", ("c" + std::to_string(round) + "-0").c_str()));
    EXPECT_FALSE(
        writer.Add("SHARED", ("C" + std::to_string(round) + "-0").c_str()));
  }
}

// args: dir, signal file. Adds and removes entries until it is killed.
VORNELIX_CHILD(perf_churn_until_killed) {
  FileTCList list(args.at(0).c_str());
  testing::WriteFileBytes(args.at(1), {});
  for (unsigned i = 0;; ++i) {
    const std::string group = "g" + std::to_string(i % 7);
    const std::string cookie =
        "c" + std::to_string(i % 301) + std::string(i % 5 * 50, 'x');
    if (i % 4 == 3) {
      list.Remove(group.c_str(), i % 8 == 3 ? nullptr : cookie.c_str());
    } else {
      list.Add(group.c_str(), cookie.c_str());
    }
  }
}

// A process killed anywhere in an operation: a list that knew the file
// before gives the answers, and leaves the bytes, of a list that reads the
// file for the first time with plain scans.
TEST(CoordinationTest, AWriterKilledMidOperationLeavesNoStaleAnswers) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir temp;
    TempDir copy;
    TempDir signals;
    auto knowing = std::make_unique<FileTCList>(temp.path().c_str());
    ASSERT_TRUE(knowing->Add("g1", "c1"));
    ChildProcess writer = ChildProcess::Start(
        "perf_churn_until_killed", {temp.path(), signals.File("started")});
    ASSERT_TRUE(testing::WaitForFile(signals.File("started")));
    // Let it run into the middle of something.
    for (int i = 0; i < 20 + 30 * round; ++i) knowing->Add("g0", "probe");
    writer.Kill();
    writer.Wait();
    const std::string file = temp.File(DataFile::kFileName);
    testing::WriteFileBytes(copy.File(DataFile::kFileName),
                            testing::ReadFileBytes(file));
    testing::ListVariants::Set(true, false);
    FileTCList fresh(copy.path().c_str());
    testing::ListVariants::Reset();
    for (unsigned i = 0; i < 400; ++i) {
      const std::string group = "g" + std::to_string(i % 7);
      const std::string cookie =
          "c" + std::to_string(i % 301) + std::string(i % 5 * 50, 'x');
      if (i % 5 == 4) {
        knowing->Remove(group.c_str(), cookie.c_str());
        fresh.Remove(group.c_str(), cookie.c_str());
      } else {
        ASSERT_EQ(knowing->Add(group.c_str(), cookie.c_str()),
                  fresh.Add(group.c_str(), cookie.c_str()))
            << i;
      }
    }
    knowing.reset();
    EXPECT_EQ(testing::ReadFileBytes(file),
              testing::ReadFileBytes(copy.File(DataFile::kFileName)));
  }
}

// Adds an entry to the data file in `dir` under the lock as a writer that
// tells of the name slot and the pair, but not where free blocks changed,
// would. The file must have room.
void AddTellingNoFreeBlocks(const std::string& dir, const char* group,
                            const char* cookie) {
  platform::DataFileLock lock;
  DataFile data;
  ASSERT_TRUE(data.Open(dir.c_str(), platform::FileAccess::kReadWrite,
                        platform::FileCreation::kOpenExisting, &lock));
  DataFile::Look look;
  ASSERT_TRUE(data.MapAsItIs(lock, &look));
  ASSERT_EQ(look, DataFile::Look::kMapped);
  ChangeJournal journal;
  ASSERT_TRUE(journal.Attach(lock.take));
  journal.Begin();
  FileImage& image = data.Image();
  const std::uint32_t groupSlot = image.Groups().Find(group);
  ASSERT_NE(groupSlot, kNotFound);
  const std::uint32_t cookieSlot = image.Cookies().FindOrAdd(cookie);
  journal.Note(ChangeKind::kCookieSlot, cookieSlot);
  ASSERT_TRUE(image.Pairs().Add(groupSlot, cookieSlot));
  journal.Note(ChangeKind::kPairAdded, groupSlot, cookieSlot);
  journal.Finish();
}

// The free blocks of a data file, as a walk counts them.
std::uint64_t FreeBlockCount(const testing::Words& words) {
  std::uint64_t count = 0;
  for (std::uint32_t b = words[2]; b != 0; b = words[b]) ++count;
  return count;
}

// An entry that does not tell where free blocks changed: a list that
// replays it reads the whole free list again before its next write, which
// then chooses the blocks that a list reading the file afresh chooses.
TEST(CoordinationTest, AnEntryThatTellsNoFreeBlocksHasTheFreeListReadAgain) {
  TempDir temp;
  TempDir copy;
  // Room for what follows, in a free list long enough to be indexed: free
  // blocks of 2 to 65 words, each behind a few words that nobody holds,
  // then free space to the end.
  testing::WordStore store;
  store.Add("g", "c");
  store.GrowChunks(60);
  testing::Words& w = store.words;
  std::uint32_t link = layout::kFreeListHeadIndex;
  while (w[w[link]] != 0) link = w[link];
  const auto end = static_cast<std::uint32_t>(w.size());
  for (std::uint32_t at = w[link], k = 0;; ++k) {
    const std::uint32_t size = k < 300 ? 2 + k * 7 % 64 : end - at;
    w[link] = at;
    w[at + layout::kFreeNextOffset] = 0;
    w[at + layout::kFreeSizeOffset] = size;
    if (k == 300) break;
    link = at;
    at += size + 2 + 2 * (k % 3);
  }
  testing::WriteWords(temp.File(DataFile::kFileName), store.words);
  FileTCList list(temp.path().c_str());
  {
    testing::DataFileLockView area(temp.path());
    SKIP_WITHOUT_AREA(area);
  }
  ASSERT_TRUE(list.Add("g", "first"));  // reads the free list whole
  const std::string file = temp.File(DataFile::kFileName);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    AddTellingNoFreeBlocks(temp.path(), "g",
                           ("earlier " + std::to_string(round)).c_str());
    const testing::Words words = testing::ReadWords(file);
    testing::WriteWords(copy.File(DataFile::kFileName), words);
    const std::string cookie = "next " + std::to_string(round);
    WorkCount work;
    workcount::Watch(&work);
    ASSERT_TRUE(list.Add("G", cookie.c_str()));
    workcount::Watch(nullptr);
    EXPECT_GE(work.freeBlocksWalked, FreeBlockCount(words));
    {
      testing::ScopedListVariant plain(true, false);
      FileTCList fresh(copy.path().c_str());
      ASSERT_TRUE(fresh.Add("G", cookie.c_str()));
    }
    EXPECT_EQ(testing::ReadWords(file),
              testing::ReadWords(copy.File(DataFile::kFileName)));
  }
}

// Another list grows the file, and then a process of an older build, killed
// while it lengthened the file too, leaves it off the chunk. The list that
// catches up with the growth puts the length right, and still learns every
// entry the other list added before: none of them is added a second time.
TEST(CoordinationTest, ALengthPutRightWhileCatchingUpKeepsOthersChanges) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  FileTCList catching(temp.path().c_str());
  FileTCList growing(temp.path().c_str());
  const std::uint64_t before = testing::FileSize(path);
  std::vector<std::string> cookies;
  while (testing::FileSize(path) == before) {
    cookies.push_back("cookie " + std::to_string(cookies.size()));
    ASSERT_TRUE(growing.Add("group", cookies.back().c_str()));
  }
  std::filesystem::resize_file(path, testing::FileSize(path) + 100);
  for (const std::string& cookie : cookies) {
    EXPECT_FALSE(catching.Add("GROUP", cookie.c_str())) << cookie;
  }
  EXPECT_EQ(testing::FileSize(path) % kFileChunkBytes, 0u);
  const testing::Words words = testing::ReadWords(path);
  const std::uint32_t pairs = words[words[MemAlloc::RootCell(2)]];
  EXPECT_EQ(pairs, cookies.size());
}

}  // namespace
}  // namespace vornelix
