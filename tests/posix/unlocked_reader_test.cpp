// Readers that may take no lock of the data file: on a read-only mount, or
// a user who may read but not write the lock file, or where there is no
// lock file and a reader creates nothing. They write neither file, never
// see half of a change of a host beside them (the counters of the lock
// file make a sequence lock), give up with ERROR_BUSY rather than wait for
// ever on a change that a killed writer left under way, and go on once the
// next take of the lock has put it right.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "inspect/data_file_session.h"
#include "posix/host_steps.h"
#include "posix/other_user.h"
#include "store/damage_exception.h"
#include "support/child_process.h"
#include "support/file_lock.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::Signals;
using testing::TempDir;

constexpr int kHostEntries = 300;
constexpr int kReads = 20;

std::string HostCookie(int i) { return "cookie-" + std::to_string(i); }

// args: dir, stop file. Adds kHostEntries entries in order, an entry every
// few hundred microseconds (a busy host, with moments between its
// operations for a reader to copy the file in), then adds and removes one
// more entry until it is told to stop.
VORNELIX_CHILD(reader_busy_host) {
  FileTCList list(args.at(0).c_str());
  for (int i = 0; !testing::FileExists(args.at(1)); ++i) {
    if (i < kHostEntries) {
      if (!list.Add("host", HostCookie(i).c_str())) return 1;
    } else if (i % 2 == 0) {
      list.Add("churn", "entry");
    } else {
      list.Remove("churn", "entry");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return 0;
}

// One read as a tool makes it: the entries in pair order, or -1 when what
// was read is not what the host had at one moment.
int ReadOnce(const std::string& dir) {
  DataFileSession session;
  if (session.Open(dir.c_str()) != DataFileSession::OpenResult::kOpened ||
      !session.IsDataFile()) {
    return -2;
  }
  try {
    const PairTable& pairs = session.Pairs();
    const std::uint32_t count = pairs.Count();
    int hostEntries = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::string group = reinterpret_cast<const char*>(
          session.Groups().SlotBytes(pairs.GroupAt(k)));
      const std::string cookie = reinterpret_cast<const char*>(
          session.Cookies().SlotBytes(pairs.CookieAt(k)));
      if (group == "churn" && k + 1 == count && hostEntries == kHostEntries) {
        continue;
      }
      if (group != "host" || cookie != HostCookie(hostEntries)) return -1;
      ++hostEntries;
    }
    return hostEntries;
  } catch (const DamageException&) {
    return -1;
  }
}

// args: dir, uid ("-": as it is), "read-only" to see the directory through
// a read-only mount of its own. Reads kReads times; each read is a moment
// of the host, and no read goes back.
VORNELIX_CHILD(reader_reads) {
  const std::string& dir = args.at(0);
  if (args.at(2) == "read-only") {
    if (testing::RemountReadOnly(dir) != testing::Remount::kDone) {
      return testing::kNoMountNamespaceExit;
    }
  }
  if (args.at(1) != "-" &&
      !testing::BecomeUser(std::stoul(args.at(1)), std::stoul(args.at(1)))) {
    return 90;
  }
  int seen = 0;
  for (int k = 0; k < kReads; ++k) {
    int entries;
    try {
      entries = ReadOnce(dir);
    } catch (const SystemError& error) {
      std::fprintf(stderr, "read %d: %s\n", k, error.what());
      return 2;
    }
    if (entries < seen) {
      std::fprintf(stderr, "read %d gave %d after %d\n", k, entries, seen);
      return 3;
    }
    seen = entries;
  }
  return 0;
}

struct ReaderCase {
  const char* label;
  bool readOnlyMount;
  bool stranger;
};

class UnlockedReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// The data file and its lock file are open to reading by all, so that a
// stranger may read them; the host is root.
TEST_P(UnlockedReaderTest, ReadsAMomentOfTheHostBesideIt) {
  SKIP_UNLESS_ROOT();
  const ReaderCase& c = GetParam();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  testing::WriteFileBytes(dir.File(DataFile::kFileName), {});
  chmod(dir.File(DataFile::kFileName).c_str(), 0644);
  const std::string stop = dir.File("stop");
  ChildProcess host =
      ChildProcess::Start("reader_busy_host", {dir.path(), stop});
  ASSERT_TRUE(testing::WaitForFile(dir.File(DataFile::kLockFileName)));
  const int reader =
      ChildProcess::Start(
          "reader_reads",
          {dir.path(), c.stranger ? std::to_string(testing::kStranger) : "-",
           c.readOnlyMount ? "read-only" : "-"})
          .Wait();
  testing::WriteFileBytes(stop, {});
  EXPECT_EQ(host.Wait(), 0);
  if (reader == testing::kNoMountNamespaceExit)
    GTEST_SKIP() << "no read-only mount of its own here";
  EXPECT_EQ(reader, 0) << "see the reader's messages above";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockedReaderTest,
    ::testing::Values(ReaderCase{"OnAReadOnlyMount", true, false},
                      ReaderCase{"AStrangerWhoMayOnlyReadTheLockFile", false,
                                 true}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
      return std::string(info.param.label);
    });

struct FileState {
  std::vector<unsigned char> bytes;
  bool present = false;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileState& other) const {
    return bytes == other.bytes && present == other.present &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return state;
  state.present = true;
  state.bytes = testing::ReadFileBytes(path);
  state.modified = status.st_mtim;
  state.changed = status.st_ctim;
  return state;
}

// With no host beside it, a reader that takes no lock reads the file as
// it is and writes neither file; one that finds no lock file makes none.
TEST(UnlockedReaderTest, ReadsAloneAndWritesNothing) {
  SKIP_UNLESS_ROOT();
  for (bool lockFile : {true, false}) {
    SCOPED_TRACE(lockFile ? "with a lock file" : "without one");
    TempDir dir;
    {
      FileTCList list(dir.path().c_str());
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(list.Add("host", HostCookie(i).c_str()));
    }
    const std::string lock = dir.File(DataFile::kLockFileName);
    if (!lockFile) {
      ASSERT_EQ(unlink(lock.c_str()), 0);
    }
    const FileState data = StateOf(dir.File(DataFile::kFileName));
    const FileState before = StateOf(lock);
    const int reader =
        ChildProcess::Start("reader_reads", {dir.path(), "-", "read-only"})
            .Wait();
    if (reader == testing::kNoMountNamespaceExit)
      GTEST_SKIP() << "no read-only mount of its own here";
    EXPECT_EQ(reader, 0);
    EXPECT_TRUE(StateOf(dir.File(DataFile::kFileName)) == data);
    EXPECT_TRUE(StateOf(lock) == before);
    // Where it could make one, a reader makes no lock file either.
    if (!lockFile) {
      EXPECT_EQ(ReadOnce(dir.path()), 10);
      EXPECT_FALSE(testing::FileExists(lock));
    }
  }
}

// --- A change that a killed writer left under way ------------------------

class HoldingList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
};

// args: dir, signals. Takes the lock, marks a change begun as a writer
// does before its first write, and waits to be killed there.
VORNELIX_CHILD(reader_killed_writer) {
  const Signals signals(args.at(1));
  HoldingList list(args.at(0).c_str());
  list.Take();
  testing::DataFileLockView lock(args.at(0));
  if (!lock.HasArea()) return 2;
  lock.Area().changesBegun->fetch_add(1);
  signals.Raise("begun");
  signals.Await("never");
  return 0;
}

// args: dir, signals. Stays attached, and makes one add when told to.
VORNELIX_CHILD(reader_idle_host) {
  const Signals signals(args.at(1));
  FileTCList list(args.at(0).c_str());
  signals.Raise("attached");
  if (!signals.Await("add")) return 2;
  if (!list.Add("idle", "entry")) return 3;
  signals.Raise("added");
  return signals.Await("stop") ? 0 : 4;
}

// args: dir. As a stranger: 0 when the read gives up with ERROR_BUSY, 1
// when it reads, 2 otherwise.
VORNELIX_CHILD(reader_busy_or_not) {
  if (!testing::BecomeUser(testing::kStranger, testing::kStranger)) return 90;
  try {
    DataFileSession session;
    session.Open(args.at(0).c_str());
    return session.IsDataFile() ? 1 : 2;
  } catch (const SystemError& error) {
    if (error.Code() == win32::kErrorBusy) return 0;
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}

TEST(UnlockedReaderTest, AChangeLeftUnderWayKeepsReadersOutUntilTheNextTake) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  TempDir signals;
  const Signals say(signals.path());
  chmod(dir.path().c_str(), 0755);
  testing::WriteFileBytes(dir.File(DataFile::kFileName), {});
  chmod(dir.File(DataFile::kFileName).c_str(), 0644);
  ChildProcess idle =
      ChildProcess::Start("reader_idle_host", {dir.path(), signals.path()});
  ASSERT_TRUE(say.Await("attached"));
  ChildProcess writer =
      ChildProcess::Start("reader_killed_writer", {dir.path(), signals.path()});
  ASSERT_TRUE(say.Await("begun"));
  writer.Kill();
  EXPECT_EQ(ChildProcess::Start("reader_busy_or_not", {dir.path()}).Wait(), 0);
  say.Raise("add");
  ASSERT_TRUE(say.Await("added"));
  EXPECT_EQ(ChildProcess::Start("reader_busy_or_not", {dir.path()}).Wait(), 1);
  say.Raise("stop");
  EXPECT_EQ(idle.Wait(), 0);
}

}  // namespace
}  // namespace vornelix
