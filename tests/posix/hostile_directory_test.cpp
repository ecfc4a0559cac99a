// A data directory that another user or program has prepared: a link or a
// special file planted under the data file's name is refused before a byte
// of what it names is read or written, and a file that may only be read is
// still read by the read-only session.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "inspect/data_file_session.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using Bytes = std::vector<unsigned char>;

struct PlantCase {
  const char* label;
  // Plants the data file's name in `dir`, next to a file "victim".
  void (*plant)(const TempDir& dir, const std::string& dataFile);
  std::uint32_t error;
};

class PlantedNameTest : public ::testing::TestWithParam<PlantCase> {
 protected:
  void SetUp() override { vornelixFinalize(); }
  void TearDown() override { vornelixFinalize(); }
};

TEST_P(PlantedNameTest, IsRefusedAndWhatItNamesIsLeftAlone) {
  TempDir dir;
  const Bytes victim = {'k', 'e', 'e', 'p', '\n'};
  testing::WriteFileBytes(dir.File("victim"), victim);
  GetParam().plant(dir, dir.File(DataFile::kFileName));
  EXPECT_EQ(vornelixInitialize(dir.path().c_str()), TC_E_WIN32);
  EXPECT_EQ(platform::GetThreadLastError(), GetParam().error);
  EXPECT_EQ(testing::ReadFileBytes(dir.File("victim")), victim);
  EXPECT_FALSE(testing::FileExists(dir.File("elsewhere")));
  EXPECT_EQ(vornelixAddTrackingCookie("a", "b"), TC_E_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedNameTest,
    ::testing::Values(
        PlantCase{"LinkToAFileOfTheUser",
                  [](const TempDir& dir, const std::string& name) {
                    ASSERT_EQ(symlink(dir.File("victim").c_str(), name.c_str()),
                              0);
                  },
                  win32::kErrorCantAccessFile},
        PlantCase{"DanglingLink",
                  [](const TempDir& dir, const std::string& name) {
                    ASSERT_EQ(
                        symlink(dir.File("elsewhere").c_str(), name.c_str()),
                        0);
                  },
                  win32::kErrorCantAccessFile},
        PlantCase{"LinkToATerminalDevice",
                  [](const TempDir&, const std::string& name) {
                    ASSERT_EQ(symlink("/dev/ptmx", name.c_str()), 0);
                  },
                  win32::kErrorCantAccessFile},
        PlantCase{"Fifo",
                  [](const TempDir&, const std::string& name) {
                    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
                  },
                  win32::kErrorFileInvalid},
        PlantCase{"Directory",
                  [](const TempDir&, const std::string& name) {
                    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
                  },
                  win32::kErrorAccessDenied}),
    [](const ::testing::TestParamInfo<PlantCase>& info) {
      return std::string(info.param.label);
    });

// args: a directory with a data file. In a mount namespace of its own, the
// directory is mounted again read-only: the session reads the file there,
// and a list, which must write, is refused with the code of a read-only
// medium.
VORNELIX_CHILD(posix_read_only_mount) {
  const std::string dir = args.at(0);
  const testing::Remount remount = testing::RemountReadOnly(dir);
  if (remount == testing::Remount::kNoNamespace)
    return testing::kNoMountNamespaceExit;
  if (remount != testing::Remount::kDone) return 2;
  {
    DataFileSession session;
    if (session.Open(dir.c_str()) != DataFileSession::OpenResult::kOpened)
      return 5;
    if (!session.IsDataFile() || session.Pairs().Count() != 1) return 6;
  }
  try {
    FileTCList list(dir.c_str());
    return 7;
  } catch (const TCList::Exception& error) {
    return error.Code() == win32::kErrorWriteProtect ? 0 : 8;
  }
}

TEST(ReadOnlyFileTest, TheSessionReadsAFileOnAReadOnlyMount) {
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    ASSERT_TRUE(list.Add("example.com", "sid"));
  }
  const Bytes before = testing::ReadFileBytes(dir.File(DataFile::kFileName));
  ChildProcess child =
      ChildProcess::Start("posix_read_only_mount", {dir.path()});
  ASSERT_TRUE(child.IsStarted());
  const int code = child.Wait();
  if (code == testing::kNoMountNamespaceExit)
    GTEST_SKIP() << "needs a mount namespace of its own (root)";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::ReadFileBytes(dir.File(DataFile::kFileName)), before);
}

// A file that the user may only read (as root, permissions do not stop a
// writer, so the file's mode alone is tried where it does).
TEST(ReadOnlyFileTest, TheSessionOpensAFileItMayOnlyRead) {
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    ASSERT_TRUE(list.Add("example.com", "sid"));
  }
  ASSERT_EQ(chmod(dir.File(DataFile::kFileName).c_str(), 0400), 0);
  DataFileSession session;
  ASSERT_EQ(session.Open(dir.path().c_str()),
            DataFileSession::OpenResult::kOpened);
  EXPECT_TRUE(session.IsDataFile());
  EXPECT_EQ(session.Pairs().Count(), 1u);
}

}  // namespace
}  // namespace vornelix
