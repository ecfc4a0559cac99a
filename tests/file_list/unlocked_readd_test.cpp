// Adds of listed entries that answer without the lock, where the lock has a
// coordination area: they answer while another thread holds the lock, give
// the answers of a locked add while threads of the same list and other
// processes change the file under them (its slots, its pairs, its length),
// and after a writer that died inside a change they go the locked way, whose
// recovery reads the file afresh. Each test's data file has a lock and
// journal of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/work_count.h"
#include "file_list/change_journal.h"
#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/file_lock.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

#define SKIP_WITHOUT_AREA(view)                                             \
  if (!(view).HasArea())                                                    \
  GTEST_SKIP() << "the lock has no coordination area here (Windows, where " \
                  "every add takes the lock)"

// Only a hang of the code under test reaches this.
constexpr auto kHangGuard = std::chrono::seconds(120);

class HoldingList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
  void Drop() { Unlock(); }
};

std::string StableGroup(int k) { return "shared-" + std::to_string(k % 8); }
std::string StableCookie(int k) { return "Stable-" + std::to_string(k); }
constexpr int kStable = 40;

// One owner's entry number i: groups shared with the stable entries and
// groups of its own, cookies short and long (long ones grow the file).
std::string OwnGroup(const std::string& owner, unsigned i) {
  return i % 3 == 0 ? owner + "-group-" + std::to_string(i % 5)
                    : StableGroup(static_cast<int>(i));
}
std::string OwnCookie(const std::string& owner, unsigned i) {
  return owner + "-c" + std::to_string(i % 97) + std::string(i % 4 * 60, 'z');
}

// Adds, re-adds and removes the owner's own entries, which nobody else
// touches, so that every answer is known: each round's entry is absent when
// the round begins and is added, then found listed, and is gone when the
// round ends. Now and then one of the owner's own groups goes whole.
// Returns the number of wrong answers.
int ChurnOwnEntries(FileTCList& list, const std::string& owner, unsigned ops,
                    const std::atomic<bool>* stop = nullptr) {
  int wrong = 0;
  for (unsigned i = 0; i < ops && (stop == nullptr || !*stop); ++i) {
    const std::string group = OwnGroup(owner, i);
    const std::string cookie = OwnCookie(owner, i);
    if (!list.Add(group.c_str(), cookie.c_str())) ++wrong;
    if (list.Add(group.c_str(), cookie.c_str())) ++wrong;
    if (i % 2 == 0) list.Remove(group.c_str(), cookie.c_str());
    if (i % 2 == 1) {
      list.Remove(group.c_str(), cookie.c_str());
      if (!list.Add(group.c_str(), cookie.c_str())) ++wrong;
      list.Remove(group.c_str(), cookie.c_str());
    }
    if (i % 50 == 49) list.Remove((owner + "-group-1").c_str(), nullptr);
  }
  return wrong;
}

// args: dir, owner, ops. Exits with the number of wrong answers (at most
// 100).
VORNELIX_CHILD(unlocked_readd_writer) {
  FileTCList list(args.at(0).c_str());
  const int wrong = ChurnOwnEntries(
      list, args.at(1),
      static_cast<unsigned>(std::strtoul(args.at(2).c_str(), nullptr, 10)));
  return wrong > 100 ? 100 : wrong;
}

TEST(UnlockedReAddTest, AListedEntryIsAnsweredWhileAnotherThreadHoldsTheLock) {
  TempDir temp;
  FileTCList list(temp.path().c_str());
  testing::DataFileLockView view(temp.path());
  SKIP_WITHOUT_AREA(view);
  ASSERT_TRUE(list.Add("group", "cookie"));
  HoldingList holder(temp.path().c_str());
  std::promise<void> taken;
  std::promise<void> release;
  std::thread holding([&] {
    holder.Take();
    taken.set_value();
    release.get_future().wait();
    holder.Drop();
  });
  taken.get_future().wait();
  auto reAdd = std::async(std::launch::async,
                          [&] { return list.Add("GROUP", "Cookie"); });
  const bool answered = reAdd.wait_for(kHangGuard) == std::future_status::ready;
  release.set_value();
  holding.join();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(reAdd.get());
  // An entry that is not listed waits for the lock, and is added then.
  EXPECT_TRUE(list.Add("group", "another"));
}

// Readers re-add the stable entries over and over, and their own entries
// (added, re-added, removed), while two threads of the same list and two
// processes change the file: names stored and cleared in shared groups,
// groups removed whole, the file grown by long names. Every answer is the
// one its entry's history gives.
TEST(UnlockedReAddTest, ReAddsAnswerRightWhileThreadsAndProcessesWrite) {
  TempDir temp;
  FileTCList list(temp.path().c_str());
  testing::DataFileLockView view(temp.path());
  SKIP_WITHOUT_AREA(view);
  for (int k = 0; k < kStable; ++k) {
    ASSERT_TRUE(list.Add(StableGroup(k).c_str(), StableCookie(k).c_str()));
  }
  std::vector<ChildProcess> writers;
  for (int p = 0; p < 2; ++p) {
    writers.push_back(ChildProcess::Start(
        "unlocked_readd_writer",
        {temp.path(), "process" + std::to_string(p), "20000"}));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> stableReAdds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      wrong +=
          ChurnOwnEntries(list, "thread" + std::to_string(t), 1u << 30, &stop);
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      const std::string owner = "reader" + std::to_string(r);
      for (unsigned i = 0; !stop; ++i) {
        const int k = static_cast<int>(i % kStable);
        if (list.Add(StableGroup(k).c_str(), StableCookie(k).c_str())) ++wrong;
        ++stableReAdds;
        if (i % 16 == 0) {
          const std::string cookie = owner + "-" + std::to_string(i % 13);
          if (!list.Add(StableGroup(k).c_str(), cookie.c_str())) ++wrong;
          if (list.Add(StableGroup(k).c_str(), cookie.c_str())) ++wrong;
          list.Remove(StableGroup(k).c_str(), cookie.c_str());
        }
      }
    });
  }
  for (auto& writer : writers) EXPECT_EQ(writer.WaitAtMost(kHangGuard), 0);
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(stableReAdds.load(), 0);
  // A list that reads the file for the first time finds every stable entry.
  FileTCList fresh(temp.path().c_str());
  for (int k = 0; k < kStable; ++k) {
    EXPECT_FALSE(fresh.Add(StableGroup(k).c_str(), StableCookie(k).c_str()))
        << k;
  }
}

// Another list (of this process here; another process's changes come
// through the same journal) changes the file once, then a re-add of the
// target entry runs. A few changes that leave the entry, its pair and its
// names' slots alone are looked past without the lock; any that touches
// them or is more than the reader looks past (or grows the file) sends it
// to the lock, which answers as the file stands.
struct LaterCase {
  const char* label;
  void (*change)(FileTCList& writer);
  bool listed;       // the target is still listed after the change
  bool withoutLock;  // the re-add answers without the lock
};

const LaterCase kLaterCases[] = {
    {"anEntryOfNewNamesAdded",
     [](FileTCList& w) { w.Add("new group", "new cookie"); }, true, true},
    {"anotherPairOfItsGroupRemoved",
     [](FileTCList& w) { w.Remove("g", "other"); }, true, true},
    {"aFewUnrelatedChanges",
     [](FileTCList& w) {
       for (int k = 0; k < 5; ++k) {
         w.Add("h", ("y" + std::to_string(k)).c_str());
         w.Remove("h", ("y" + std::to_string(k)).c_str());
       }
     },
     true, true},
    {"theTargetRemoved", [](FileTCList& w) { w.Remove("g", "target"); }, false,
     false},
    {"theTargetRemovedAndAddedAgain",
     [](FileTCList& w) {
       w.Remove("g", "target");
       w.Add("g", "target");
     },
     true, false},
    {"itsGroupRemovedWhole", [](FileTCList& w) { w.Remove("g", nullptr); },
     false, false},
    {"moreChangesThanAReaderLooksPast",
     [](FileTCList& w) {
       for (int k = 0; k < 40; ++k)
         w.Add("h", ("z" + std::to_string(k)).c_str());
     },
     true, false},
    {"everythingRemoved", [](FileTCList& w) { w.Remove(nullptr, nullptr); },
     false, false},
};

TEST(UnlockedReAddTest, AReAddLooksPastAFewChangesThatLeaveItsEntryAlone) {
  for (const LaterCase& later : kLaterCases) {
    SCOPED_TRACE(later.label);
    TempDir temp;
    FileTCList reader(temp.path().c_str());
    testing::DataFileLockView view(temp.path());
    SKIP_WITHOUT_AREA(view);
    ASSERT_TRUE(reader.Add("g", "target"));
    ASSERT_TRUE(reader.Add("g", "other"));
    ASSERT_TRUE(reader.Add("h", "x"));
    FileTCList writer(temp.path().c_str());
    later.change(writer);
    WorkCount work;
    workcount::Watch(&work);
    EXPECT_EQ(reader.Add("G", "TARGET"), !later.listed);
    EXPECT_EQ(work.answeredWithoutLock, later.withoutLock ? 1u : 0u);
    workcount::Watch(nullptr);
    // Whichever way it went, the reader now agrees with a fresh list.
    EXPECT_FALSE(reader.Add("g", "target"));
    FileTCList fresh(temp.path().c_str());
    EXPECT_FALSE(fresh.Add("G", "target"));
  }
}

// Under the lock, as a writer does: a change begun in the journal, one pair
// of the file taken away (the last one, so that nothing moves), and the
// process ended at once, the change never ended and the lock abandoned.
// args: dir, begin only ("1": the change begun, nothing written).
VORNELIX_CHILD(die_inside_a_change) {
  platform::DataFileLock lock;
  DataFile data;
  if (!data.Open(args.at(0).c_str(), platform::FileAccess::kReadWrite,
                 platform::FileCreation::kOpenExisting, &lock)) {
    return 2;
  }
  DataFile::Look look;
  if (!data.MapAsItIs(lock, &look) || look != DataFile::Look::kMapped) return 3;
  ChangeJournal journal;
  if (!journal.Attach(lock.take)) return 4;
  journal.Begin();
  if (args.at(1) != "1") {
    const PairTable::PairArray pairs = data.Image().Pairs().Pairs();
    if (pairs.count == 0) return 5;
    data.Image().Pairs().RemoveUnique(pairs.count - 1,
                                      pairs.Group(pairs.count - 1),
                                      pairs.Cookie(pairs.count - 1));
  }
  std::_Exit(0);
}

// A writer killed inside a change leaves the journal's counters apart: the
// next re-add takes the lock, finds it abandoned, reads the file afresh and
// answers as the file says, and the re-adds after it answer without the
// lock again as the file stands.
TEST(UnlockedReAddTest, AWriterThatDiedInAChangeSendsReAddsToTheLockedWay) {
  for (const char* beginOnly : {"1", "0"}) {
    SCOPED_TRACE(beginOnly);
    TempDir temp;
    FileTCList list(temp.path().c_str());
    testing::DataFileLockView view(temp.path());
    SKIP_WITHOUT_AREA(view);
    ASSERT_TRUE(list.Add("g", "first"));
    ASSERT_TRUE(list.Add("g", "last"));
    ASSERT_FALSE(list.Add("g", "last"));
    ChildProcess writer =
        ChildProcess::Start("die_inside_a_change", {temp.path(), beginOnly});
    ASSERT_EQ(writer.WaitAtMost(kHangGuard), 0);
    const bool removed = std::string(beginOnly) == "0";
    // The dead writer took the last pair away; the list's indexes still
    // have it. The counters apart send the re-add to the lock.
    WorkCount work;
    workcount::Watch(&work);
    EXPECT_EQ(list.Add("g", "last"), removed);
    EXPECT_EQ(work.answeredWithoutLock, 0u);
    EXPECT_FALSE(list.Add("g", "last"));
    EXPECT_FALSE(list.Add("g", "first"));
    // Once the file has been read afresh, re-adds need the lock no more.
    EXPECT_EQ(work.answeredWithoutLock, 2u);
    workcount::Watch(nullptr);
    // The counters agree again after the abandoned take.
    const platform::CoordinationArea& area = view.Area();
    EXPECT_EQ(area.changesBegun->load(), area.changesEnded->load());
  }
}

}  // namespace
}  // namespace vornelix
