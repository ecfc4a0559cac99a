// Linux hosts and Windows hosts (under Wine) must not both have one data
// file open: their locks do not exclude each other. Wine holds a Windows
// host's LockFileEx locks as POSIX record locks of its wineserver; these
// tests take such record locks themselves, where a Windows host of another
// kind would, and look at the data file as a Windows host's tests do.
// tests/host_kinds.sh runs real Windows hosts under Wine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "inspect/data_file_session.h"
#include "platform/lock_bytes.h"
#include "posix/host_steps.h"
#include "posix/other_user.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

namespace lockbytes = platform::lockbytes;
using testing::ChildProcess;
using testing::Signals;
using testing::TempDir;

std::string DataPath(const TempDir& dir) {
  return dir.File(DataFile::kFileName);
}

// A POSIX record lock (as Wine's wineserver takes them) on a range of the
// data file; `shared` or exclusive. True when the kernel gave it.
bool RecordLock(int fd, bool shared, std::uint64_t start, std::uint64_t bytes) {
  struct flock range = {};
  range.l_type = shared ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(bytes);
  return fcntl(fd, F_SETLK, &range) == 0;
}

// args: data file, signals. As a Windows host of some prefix: holds a
// shared lock on that prefix's byte of the Windows range.
VORNELIX_CHILD(kind_windows_host) {
  const Signals signals(args.at(1));
  const int fd = open(args.at(0).c_str(), O_RDWR);
  if (fd < 0 ||
      !RecordLock(fd, true, lockbytes::kWindowsRangeStart + 123456789u, 1)) {
    return 2;
  }
  signals.Raise("windows-host");
  signals.Await("never");
  return 0;
}

// args: data file, "read-write" or "read-only". As a Windows host's test for
// Linux hosts: 0 when it finds one (its exclusive lock over the Linux range
// is refused), 1 when it finds none. Wine turns the exclusive lock of a
// read-only handle into a shared one, which only the writers' bytes refuse.
VORNELIX_CHILD(kind_test_for_linux) {
  const bool writable = args.at(1) == "read-write";
  const int fd = open(args.at(0).c_str(), writable ? O_RDWR : O_RDONLY);
  if (fd < 0) return 2;
  const bool got = RecordLock(fd, !writable, lockbytes::kLinuxRangeStart,
                              lockbytes::kLinuxRangeBytes);
  if (!got && errno != EAGAIN && errno != EACCES) return 3;
  return got ? 1 : 0;
}

TEST(HostKindTest, AWindowsHostKeepsLinuxHostsAndReadersOut) {
  TempDir dir;
  TempDir signals;
  testing::WriteWords(DataPath(dir), testing::FreshFileWords());
  ChildProcess windows =
      ChildProcess::Start("kind_windows_host", {DataPath(dir), signals.path()});
  ASSERT_TRUE(Signals(signals.path()).Await("windows-host"));
  vornelixFinalize();
  EXPECT_TRUE(testing::IsRefusedAsShared(dir.path()));
  DataFileSession reader;
  try {
    reader.Open(dir.path().c_str());
    ADD_FAILURE() << "a reader read beside a Windows host";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.Code(), win32::kErrorSharingViolation);
  }
  windows.Kill();
  FileTCList list(dir.path().c_str());
  EXPECT_TRUE(list.Add("after", "windows"));
}

TEST(HostKindTest, WindowsHostsFindLinuxHostsAndWriters) {
  TempDir dir;
  for (const char* access : {"read-write", "read-only"}) {
    SCOPED_TRACE(access);
    {
      FileTCList list(dir.path().c_str());
      EXPECT_EQ(
          ChildProcess::Start("kind_test_for_linux", {DataPath(dir), access})
              .Wait(),
          0);
    }
    EXPECT_EQ(
        ChildProcess::Start("kind_test_for_linux", {DataPath(dir), access})
            .Wait(),
        1);
  }
}

// args: dir, signals. As a stranger who may not write the lock file: reads
// and, while the session lasts, keeps its readers' byte.
VORNELIX_CHILD(kind_stranger_reader) {
  const Signals signals(args.at(1));
  if (!testing::BecomeUser(testing::kStranger, testing::kStranger)) return 90;
  DataFileSession session;
  if (session.Open(args.at(0).c_str()) != DataFileSession::OpenResult::kOpened)
    return 2;
  signals.Raise("reading");
  signals.Await("never");
  return 0;
}

// A reader that takes no lock holds the readers' byte, so that a Windows
// host that comes while it reads refuses.
TEST(HostKindTest, WindowsHostsFindLinuxReadersThatTakeNoLock) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  TempDir signals;
  chmod(dir.path().c_str(), 0755);
  chmod(signals.path().c_str(), 0777);
  testing::WriteWords(DataPath(dir), testing::FreshFileWords());
  chmod(DataPath(dir).c_str(), 0644);
  { FileTCList list(dir.path().c_str()); }
  ChildProcess reader =
      ChildProcess::Start("kind_stranger_reader", {dir.path(), signals.path()});
  ASSERT_TRUE(Signals(signals.path()).Await("reading"));
  EXPECT_EQ(
      ChildProcess::Start("kind_test_for_linux", {DataPath(dir), "read-write"})
          .Wait(),
      0);
  reader.Kill();
}

}  // namespace
}  // namespace vornelix
