// A list that attaches to an existing file builds its indexes without
// holding the lock while other lists change the file, and catches up
// through the journal under the lock afterwards: whatever changed during the
// build (a few changes, more than the journal holds, growth of the file, a
// writer killed in the middle of a change), the attached list answers and
// writes as a list that reads the file afresh with plain scans.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "file_list/change_journal.h"
#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "file_list/list_variant.h"
#include "support/child_process.h"
#include "support/file_lock.h"
#include "support/list_variants.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

std::string Group(unsigned i) { return "grp" + std::to_string(i % 41); }
std::string Cookie(unsigned i) {
  return "ck" + std::to_string(i) + std::string(i % 3 * 40, 'z');
}

void Prefill(FileTCList& list, unsigned entries) {
  for (unsigned i = 0; i < entries; ++i) {
    list.Add(Group(i).c_str(), Cookie(i).c_str());
  }
}

// One operation of a mixed run: adds, single removals, group removals.
void MixedOp(FileTCList& list, unsigned i) {
  const std::string group = Group(i * 7);
  const std::string cookie = Cookie(i * 13 % 1500);
  switch (i % 9) {
    case 3:
    case 6:
      list.Remove(group.c_str(), cookie.c_str());
      break;
    case 8:
      list.Remove(Group(i).c_str(), nullptr);
      break;
    default:
      list.Add(group.c_str(), cookie.c_str());
  }
}

// The list under test against a list made with plain scans on a copy of
// the file: the same answers to a mixed run, and the same bytes after it.
void ExpectAnswersOfAFreshScan(FileTCList& attached, const TempDir& dir) {
  TempDir copy;
  const std::string file = dir.File(DataFile::kFileName);
  testing::WriteFileBytes(copy.File(DataFile::kFileName),
                          testing::ReadFileBytes(file));
  std::unique_ptr<FileTCList> fresh;
  {
    testing::ScopedListVariant scans(true, false);
    fresh = std::make_unique<FileTCList>(copy.path().c_str());
  }
  for (unsigned i = 0; i < 1200; ++i) {
    const std::string group = Group(i * 5 + 1);
    const std::string cookie = Cookie(i * 11 % 1700);
    if (i % 6 == 5) {
      attached.Remove(group.c_str(), cookie.c_str());
      fresh->Remove(group.c_str(), cookie.c_str());
    } else {
      ASSERT_EQ(attached.Add(group.c_str(), cookie.c_str()),
                fresh->Add(group.c_str(), cookie.c_str()))
          << i;
    }
  }
  fresh.reset();
  EXPECT_EQ(testing::ReadFileBytes(file),
            testing::ReadFileBytes(copy.File(DataFile::kFileName)));
}

// Sets one of ListVariant's hooks of the build apart from the lock for a
// scope: SetApartReadHook (after every read) or SetApartLetGoHook (once the
// lock is let go).
class ScopedHook {
 public:
  using Setter = void (*)(ListVariant::ApartReadHook, void*);
  ScopedHook(Setter set, ListVariant::ApartReadHook hook, void* context)
      : set(set) {
    set(hook, context);
  }
  ~ScopedHook() { set(nullptr, nullptr); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  Setter set;
};

// Runs for a scope: `hook` after every read of a build apart from the lock.
class ScopedApartHook : public ScopedHook {
 public:
  ScopedApartHook(ListVariant::ApartReadHook hook, void* context)
      : ScopedHook(ListVariant::SetApartReadHook, hook, context) {}
};

struct ChangeCase {
  const char* label;
  // The reads after which the other list changes the file (counted from
  // 1), or every read from `firstRead` on when `everyRead`.
  unsigned firstRead;
  bool everyRead;
  // What it does then.
  enum Kind { kMixed, kOverflow, kGrowth, kRemoveAll } kind;
  unsigned ops;
};

struct HookState {
  const ChangeCase* change;
  FileTCList* other;
  unsigned reads = 0;
  unsigned next = 0;  // the other list's next operation
};

void ChangeBetweenReads(void* context) {
  auto* state = static_cast<HookState*>(context);
  const ChangeCase& change = *state->change;
  ++state->reads;
  if (state->reads < change.firstRead) return;
  if (state->reads > change.firstRead && !change.everyRead) return;
  for (unsigned k = 0; k < change.ops; ++k, ++state->next) {
    const unsigned i = state->next;
    switch (change.kind) {
      case ChangeCase::kMixed:
        MixedOp(*state->other, i);
        break;
      case ChangeCase::kOverflow:
        // One entry of the journal per operation.
        if (i % 2 == 0) {
          state->other->Add("overflow", Cookie(i / 2 % 50).c_str());
        } else {
          state->other->Remove("overflow", Cookie(i / 2 % 50).c_str());
        }
        break;
      case ChangeCase::kGrowth:
        state->other->Add(("new" + Group(i)).c_str(),
                          ("new" + Cookie(i) + std::string(150, 'q')).c_str());
        break;
      case ChangeCase::kRemoveAll:
        state->other->Remove(nullptr, nullptr);
        state->other->Add("after", "all");
        break;
    }
  }
}

bool HasArea(const TempDir& dir) {
  testing::DataFileLockView view(dir.path());
  return view.HasArea();
}

// The journal holds 1,024 entries; more operations than that between the
// build's start and its end leave it unable to tell them all.
TEST(ApartAttachTest, ChangesMadeDuringTheBuildAreCaughtUp) {
  static_assert(ChangeJournal::kEntries == 1024, "the overflow cases below");
  const ChangeCase cases[] = {
      {"aFewChangesReplayed", 1, false, ChangeCase::kMixed, 12},
      {"changesAfterEveryRead", 1, true, ChangeCase::kMixed, 3},
      {"theJournalOverflowsOnce", 2, false, ChangeCase::kOverflow, 1100},
      {"theJournalOverflowsAtEveryBuild", 1, true, ChangeCase::kOverflow, 1100},
      {"theFileGrowsPastTheView", 1, false, ChangeCase::kGrowth, 300},
      {"theFileGrowsAfterEveryRead", 1, true, ChangeCase::kGrowth, 20},
      {"everythingIsRemoved", 3, false, ChangeCase::kRemoveAll, 1},
  };
  for (const ChangeCase& change : cases) {
    SCOPED_TRACE(change.label);
    TempDir dir;
    FileTCList other(dir.path().c_str());
    if (!HasArea(dir)) {
      GTEST_SKIP() << "no coordination area here: the build holds the lock";
    }
    Prefill(other, 1500);
    HookState state{&change, &other};
    std::unique_ptr<FileTCList> attached;
    {
      ScopedApartHook hook(ChangeBetweenReads, &state);
      attached = std::make_unique<FileTCList>(dir.path().c_str());
    }
    // Names in runs of slots and the pairs: more than one read each.
    EXPECT_GE(state.reads, 4u);
    ExpectAnswersOfAFreshScan(*attached, dir);
  }
}

// Runs for a scope: `hook` once a build apart from the lock has let it go,
// before it takes it again.
class ScopedLetGoHook : public ScopedHook {
 public:
  ScopedLetGoHook(ListVariant::ApartReadHook hook, void* context)
      : ScopedHook(ListVariant::SetApartLetGoHook, hook, context) {}
};

struct WaitCase {
  const char* label;
  unsigned prefill;  // entries before the attach
  unsigned added;    // entries of new names added while it waits
};

struct WaitState {
  const WaitCase* change;
  FileTCList* other;
};

void AddNewNamesWhileTheLockIsAwaited(void* context) {
  auto* state = static_cast<WaitState*>(context);
  for (unsigned i = 0; i < state->change->added; ++i) {
    state->other->Add(("waited" + Group(i)).c_str(),
                      ("waited" + Cookie(i)).c_str());
  }
}

// Another list writes between the moment the attaching list learns the
// tables' counts and the moment it takes the lock again, which the journal
// it then reads from does not tell: the tables are read at the length they
// have then, from no slots at all in a file that held nothing (such a list
// once missed every name stored meanwhile and let its next new name
// overwrite one of them).
TEST(ApartAttachTest, NamesStoredWhileTheBuildAwaitsTheLockAreRead) {
  const WaitCase cases[] = {
      {"tablesOfNoSlots", 0, 40},
      {"aFewSlots", 3, 40},
      {"tablesThatMoveAsTheyGrow", 1500, 600},
  };
  for (const WaitCase& change : cases) {
    SCOPED_TRACE(change.label);
    TempDir dir;
    FileTCList other(dir.path().c_str());
    if (!HasArea(dir)) {
      GTEST_SKIP() << "no coordination area here: the build holds the lock";
    }
    Prefill(other, change.prefill);
    WaitState state{&change, &other};
    std::unique_ptr<FileTCList> attached;
    {
      ScopedLetGoHook hook(AddNewNamesWhileTheLockIsAwaited, &state);
      attached = std::make_unique<FileTCList>(dir.path().c_str());
    }
    for (unsigned i = 0; i < change.added; ++i) {
      EXPECT_FALSE(attached->Add(("WAITED" + Group(i)).c_str(),
                                 ("WAITED" + Cookie(i)).c_str()))
          << i;
    }
    ExpectAnswersOfAFreshScan(*attached, dir);
  }
}

void NothingBetweenReads(void* context) { ++*static_cast<unsigned*>(context); }

// A writer that makes more changes during the build than the journal holds,
// a few hundred after each read: the build takes the journal's entries as
// they come and ends apart, in as many reads as a build beside nobody.
TEST(ApartAttachTest, ABuildOutlastingTheJournalTakesItsEntriesAsTheyCome) {
  TempDir dir;
  FileTCList other(dir.path().c_str());
  if (!HasArea(dir)) {
    GTEST_SKIP() << "no coordination area here: the build holds the lock";
  }
  Prefill(other, 1500);
  for (int i = 0; i < 50; ++i) other.Add("overflow", Cookie(i).c_str());
  unsigned quietReads = 0;
  {
    ScopedApartHook hook(NothingBetweenReads, &quietReads);
    FileTCList attached(dir.path().c_str());
  }
  const ChangeCase busy{"busy", 1, true, ChangeCase::kOverflow, 300};
  HookState state{&busy, &other};
  std::unique_ptr<FileTCList> attached;
  {
    ScopedApartHook hook(ChangeBetweenReads, &state);
    attached = std::make_unique<FileTCList>(dir.path().c_str());
  }
  EXPECT_GT(state.next, ChangeJournal::kEntries);
  EXPECT_EQ(state.reads, quietReads);
  ExpectAnswersOfAFreshScan(*attached, dir);
}

// args: dir, signal file. Opens the list, begins a change under the lock
// without ending it, signals, and waits to be killed in the middle of it.
VORNELIX_CHILD(apart_begin_and_wait) {
  platform::DataFileLock lock;
  DataFile data;
  if (!data.Open(args.at(0).c_str(), platform::FileAccess::kReadWrite,
                 platform::FileCreation::kOpenExisting, &lock)) {
    return 2;
  }
  UntoldChange change(lock.take);
  testing::WriteFileBytes(args.at(1), {});
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct KillState {
  std::string dir;
  std::string signal;
  unsigned reads = 0;
};

void KillAWriterInItsChange(void* context) {
  auto* state = static_cast<KillState*>(context);
  if (++state->reads != 2) return;
  ChildProcess writer =
      ChildProcess::Start("apart_begin_and_wait", {state->dir, state->signal});
  ASSERT_TRUE(testing::WaitForFile(state->signal));
  writer.Kill();
  writer.Wait();
}

// A writer that dies inside its change leaves the counters saying that a
// change is under way until the next take of the lock finds it abandoned:
// the build stops reading apart, takes the lock for its next read, and
// builds again from what the file then holds.
TEST(ApartAttachTest, AWriterKilledInItsChangeDuringTheBuild) {
  TempDir dir;
  TempDir signals;
  FileTCList other(dir.path().c_str());
  if (!HasArea(dir)) {
    GTEST_SKIP() << "no coordination area here: the build holds the lock";
  }
  Prefill(other, 1500);
  KillState state{dir.path(), signals.File("begun")};
  std::unique_ptr<FileTCList> attached;
  {
    ScopedApartHook hook(KillAWriterInItsChange, &state);
    attached = std::make_unique<FileTCList>(dir.path().c_str());
  }
  EXPECT_GE(state.reads, 2u);
  ExpectAnswersOfAFreshScan(*attached, dir);
}

// args: dir, signal file. Adds, removes and removes groups until killed.
VORNELIX_CHILD(apart_writer_until_killed) {
  FileTCList list(args.at(0).c_str());
  testing::WriteFileBytes(args.at(1), {});
  for (unsigned i = 0;; ++i) MixedOp(list, i + 100000);
}

// Real processes: lists attach while another process writes without
// pausing and is killed at any moment, also in the middle of a change.
TEST(ApartAttachTest, AttachesBesideAWriterThatNeverPauses) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    TempDir signals;
    {
      FileTCList list(dir.path().c_str());
      Prefill(list, 2000);
    }
    ChildProcess writer = ChildProcess::Start(
        "apart_writer_until_killed", {dir.path(), signals.File("started")});
    ASSERT_TRUE(testing::WaitForFile(signals.File("started")));
    std::unique_ptr<FileTCList> attached;
    for (int attach = 0; attach <= round; ++attach) {
      attached = std::make_unique<FileTCList>(dir.path().c_str());
    }
    writer.Kill();
    writer.Wait();
    ExpectAnswersOfAFreshScan(*attached, dir);
  }
}

}  // namespace
}  // namespace vornelix
