// Several real processes on one data file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using testing::WaitForFile;

// Starts child processes that add or look up numbered entries in one directory's data file, while
// the parent works on the same file through a list of its own. Add doubles as the lookup: true
// means that the entry was missing and is now stored, false that it was listed already. Parent and
// children build the same names from a prefix and a number, so each side can check the other's
// entries. Children report through their exit code, and the holder of the lock also through a
// signal file.
std::string EntryName(const std::string& prefix, int i) {
  return prefix + std::to_string(i);
}

// args: dir, prefix, first, count. Adds group "<prefix>g<i/10>" with cookie
// "<prefix>c<i>" for each i; exits 0 when every add returned true.
VORNELIX_CHILD(add_entries) {
  FileTCList list(args.at(0).c_str());
  int first = std::atoi(args.at(2).c_str());
  int count = std::atoi(args.at(3).c_str());
  for (int i = first; i < first + count; ++i) {
    // Ten consecutive numbers share a group: with prefix "p", entry 57 is cookie "pc57" in group
    // "pg5".
    std::string group = EntryName(args[1] + "g", i / 10);
    std::string cookie = EntryName(args[1] + "c", i);
    if (!list.Add(group.c_str(), cookie.c_str())) return 1;
  }
  return 0;
}

// args: dir, prefix, first, count. Exits 0 when every entry is listed.
VORNELIX_CHILD(expect_entries) {
  FileTCList list(args.at(0).c_str());
  int first = std::atoi(args.at(2).c_str());
  int count = std::atoi(args.at(3).c_str());
  for (int i = first; i < first + count; ++i) {
    std::string group = EntryName(args[1] + "G", i / 10);  // other case
    std::string cookie = EntryName(args[1] + "C", i);
    // True means that the entry was missing. The probe has then added it, so a failed check leaves
    // the file changed.
    if (list.Add(group.c_str(), cookie.c_str())) return 1;
  }
  return 0;
}

// Makes the list's lock reachable from outside and offers no way to release it, so that it is
// still held when the process is killed.
class HoldingFileList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
};

// args: dir, signal file. Takes the lock and waits to be killed.
VORNELIX_CHILD(hold_file_lock) {
  HoldingFileList list(args.at(0).c_str());
  list.Take();
  // Written only once Take has returned, so a parent that sees this file knows that the lock is
  // held.
  testing::WriteFileBytes(args.at(1), {});
  // The test never creates this file; the limit ends the child after ten minutes if nobody kills
  // it.
  WaitForFile(args.at(1) + ".never", std::chrono::seconds(600));
  return 0;
}

// Stops at the first missing entry, which its own Add has stored by then, so a second call would
// no longer report that one. A count of 0 gives true without touching the list.
bool AllListed(FileTCList& list, const std::string& prefix, int first,
               int count) {
  for (int i = first; i < first + count; ++i) {
    std::string group = EntryName(prefix + "g", i / 10);
    std::string cookie = EntryName(prefix + "c", i);
    if (list.Add(group.c_str(), cookie.c_str())) return false;
  }
  return true;
}

// Runs one child to its end. A child that could not start gives -2, which differs from the 0 and 1
// that the entry children return.
int RunChild(const std::string& name, const std::vector<std::string>& args,
             const std::string& executable = testing::SelfExecutable()) {
  ChildProcess child = ChildProcess::Start(name, args, executable);
  if (!child.IsStarted()) return -2;
  return child.Wait();
}

TEST(SharingTest, AnotherProcessSeesEntriesAlsoAfterGrowingPastOurMapping) {
  TempDir temp;
  FileTCList list(temp.path().c_str());
  ASSERT_TRUE(list.Add("mine", "first"));
  // Taken after the first Add, when this list has already worked with the file at its smaller
  // size.
  std::uint64_t sizeBefore = testing::FileSize(temp.File("vornelix.dat"));
  // Enough entries to grow the file several chunks past this mapping.
  ASSERT_EQ(RunChild("add_entries", {temp.path(), "p", "0", "200"}), 0);
  EXPECT_GT(testing::FileSize(temp.File("vornelix.dat")), sizeBefore);
  EXPECT_TRUE(AllListed(list, "p", 0, 200));
  // The parent's own entry must have survived the child's growth of the file, and the next Add
  // shows that the list can still write.
  EXPECT_FALSE(list.Add("MINE", "FIRST"));
  EXPECT_TRUE(list.Add("mine", "second"));
  ASSERT_EQ(RunChild("expect_entries", {temp.path(), "p", "0", "200"}), 0);
}

TEST(SharingTest, ConcurrentWritersOfDisjointEntriesLoseNothing) {
  TempDir temp;
  const int kWriters = 4;
  const int kEach = 150;
  std::vector<ChildProcess> children;
  for (int w = 0; w < kWriters; ++w) {
    // Every writer is started before the first is waited for, so that they can overlap. Prefixes
    // "w0_" to "w3_" keep their entries apart, 600 in all.
    children.push_back(ChildProcess::Start(
        "add_entries", {temp.path(), "w" + std::to_string(w) + "_", "0",
                        std::to_string(kEach)}));
    ASSERT_TRUE(children.back().IsStarted());
  }
  for (auto& child : children) EXPECT_EQ(child.Wait(), 0);
  // Growth by competing processes must still leave a whole number of chunks.
  EXPECT_EQ(testing::FileSize(temp.File("vornelix.dat")) % kFileChunkBytes, 0u);
  FileTCList list(temp.path().c_str());
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_TRUE(AllListed(list, "w" + std::to_string(w) + "_", 0, kEach));
  }
}

TEST(SharingTest, AHolderKilledInsideTheLockLeavesItAbandonedAndOthersGoOn) {
  TempDir temp;
  std::string held = temp.File("held");
  ChildProcess holder =
      ChildProcess::Start("hold_file_lock", {temp.path(), held});
  ASSERT_TRUE(holder.IsStarted());
  ASSERT_TRUE(WaitForFile(held));
  holder.Kill();
  FileTCList list(temp.path().c_str());
  // Succeeds only if the dead holder's lock can be taken over; the child below repeats that from
  // another process.
  EXPECT_TRUE(list.Add("after", "kill"));
  ASSERT_EQ(RunChild("add_entries", {temp.path(), "k", "0", "5"}), 0);
  EXPECT_TRUE(AllListed(list, "k", 0, 5));
}

TEST(SharingTest, The32BitAnd64BitBuildsShareOneFile) {
  const char* peer = std::getenv("VORNELIX_PEER_TESTS");
  if (peer == nullptr || *peer == '\0') {
    GTEST_SKIP() << "no test binary of the other build (VORNELIX_PEER_TESTS)";
  }
  TempDir temp;
  FileTCList list(temp.path().c_str());
  ASSERT_TRUE(list.Add("here", "1"));
  ASSERT_EQ(RunChild("add_entries", {temp.path(), "peer", "0", "120"}, peer),
            0);
  EXPECT_TRUE(AllListed(list, "peer", 0, 120));
  ASSERT_TRUE(AllListed(list, "self", 0, 0));
  // These 60 entries share one group and are written after the peer's, whose entries the peer then
  // has to find again.
  for (int i = 0; i < 60; ++i) {
    std::string cookie = EntryName("selfc", i);
    ASSERT_TRUE(list.Add("selfg", cookie.c_str()));
  }
  ASSERT_EQ(RunChild("expect_entries", {temp.path(), "peer", "0", "120"}, peer),
            0);
}

}  // namespace
}  // namespace vornelix
