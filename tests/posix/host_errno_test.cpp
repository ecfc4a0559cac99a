// What a Linux host reads in errno after TC_E_WIN32: the system's own error
// when a system call failed, and a fixed number for each refusal of the
// library's own, while the thread's last error keeps the Win32 code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/adds_until_full.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/private_shm.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::TempDir;

struct ReportCase {
  const char* label;
  std::uint32_t code;
  int systemError;    // what the failed system call left, or 0
  int expectedErrno;  // what the host reads
};

class ReportFailureTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportFailureTest, SetsErrnoAndKeepsTheLastError) {
  const ReportCase& c = GetParam();
  errno = 0;
  platform::ReportFailureToHost(c.code, c.systemError);
  EXPECT_EQ(errno, c.expectedErrno);
  EXPECT_EQ(platform::GetThreadLastError(), c.code);
  EXPECT_EQ(platform::SystemErrorBehind(c.code), c.systemError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFailureTest,
    ::testing::Values(
        // A failed system call: its errno, whatever the code.
        ReportCase{"missingDirectory", win32::kErrorPathNotFound, ENOENT,
                   ENOENT},
        ReportCase{"notADirectory", win32::kErrorPathNotFound, ENOTDIR,
                   ENOTDIR},
        ReportCase{"nameTooLongForTheSystem", win32::kErrorFilenameExcedRange,
                   ENAMETOOLONG, ENAMETOOLONG},
        ReportCase{"fullDisk", win32::kErrorDiskFull, EDQUOT, EDQUOT},
        // The library's own refusals: numbers above Linux's errno values...
        ReportCase{"notADataFile", win32::kErrorFileInvalid, 0, 1006},
        ReportCase{"damaged", win32::kErrorFileCorrupt, 0, 1392},
        ReportCase{"pathTooLong", win32::kErrorFilenameExcedRange, 0, 206},
        // ...or, for codes that would read as another errno, the errno of
        // the same condition.
        ReportCase{"outOfMemory", win32::kErrorNotEnoughMemory, 0, ENOMEM},
        ReportCase{"accessDenied", win32::kErrorAccessDenied, 0, EACCES},
        ReportCase{"pathNotFound", win32::kErrorPathNotFound, 0, ENOENT},
        ReportCase{"noCounterpart", win32::kErrorGenFailure, 0, EIO}),
    [](const ::testing::TestParamInfo<ReportCase>& info) {
      return std::string(info.param.label);
    });

// Through the export, on real directories and files.
struct InitCase {
  const char* label;
  // Prepares `temp` and gives the directory to initialise with.
  std::function<std::string(const TempDir& temp)> prepare;
  std::uint32_t lastError;
  int expectedErrno;
};

std::string WriteDataFile(const TempDir& temp,
                          const std::vector<unsigned char>& bytes) {
  testing::WriteFileBytes(temp.File("vornelix.dat"), bytes);
  return temp.path();
}

class InitializeErrnoTest : public ::testing::TestWithParam<InitCase> {
 protected:
  void SetUp() override { vornelixFinalize(); }
  void TearDown() override { vornelixFinalize(); }
};

TEST_P(InitializeErrnoTest, TellsTheCauseInErrno) {
  const InitCase& c = GetParam();
  TempDir temp;
  const std::string dir = c.prepare(temp);
  const bool hasFile = testing::FileExists(temp.File("vornelix.dat"));
  const std::vector<unsigned char> before =
      hasFile ? testing::ReadFileBytes(temp.File("vornelix.dat"))
              : std::vector<unsigned char>();
  errno = 0;
  ASSERT_EQ(vornelixInitialize(dir.c_str()), TC_E_WIN32);
  const int error = errno;
  EXPECT_EQ(error, c.expectedErrno);
  EXPECT_EQ(platform::GetThreadLastError(), c.lastError);
  EXPECT_EQ(vornelixFinalize(), TC_E_NOT_INITIALIZED);
  // A refused file stays as it was.
  if (hasFile) {
    EXPECT_EQ(testing::ReadFileBytes(temp.File("vornelix.dat")), before);
  }
}

std::vector<unsigned char> DamagedFileBytes() {
  testing::Words words = testing::FreshFileWords();
  words[3] = 4;  // the group table's root cell points into the header
  std::vector<unsigned char> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = (words[i] >> (8 * b)) & 0xFF;
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitializeErrnoTest,
    ::testing::Values(
        InitCase{"missingDirectory",
                 [](const TempDir& temp) { return temp.File("no-such-dir"); },
                 win32::kErrorPathNotFound, ENOENT},
        InitCase{"foreignShortFile",
                 [](const TempDir& temp) {
                   const std::string text = "a note, not a data file\n";
                   return WriteDataFile(temp, std::vector<unsigned char>(
                                                  text.begin(), text.end()));
                 },
                 win32::kErrorFileInvalid, 1006},
        InitCase{"damagedFile",
                 [](const TempDir& temp) {
                   return WriteDataFile(temp, DamagedFileBytes());
                 },
                 win32::kErrorFileCorrupt, 1392},
        // A relative directory of 256 bytes passes the argument check but
        // is a file name longer than the system takes, which the system
        // refuses itself.
        InitCase{"pathTooLong",
                 [](const TempDir&) { return std::string(256, 'd'); },
                 win32::kErrorFilenameExcedRange, ENAMETOOLONG}),
    [](const ::testing::TestParamInfo<InitCase>& info) {
      return std::string(info.param.label);
    });

// After TC_E_UNEXPECTED, errno holds the cause when a system call failed:
// a disk that fills while the data file grows leaves ENOSPC, as the header
// says. The list is gone, and every entry acknowledged before is in the
// file. Runs in a namespace of its own, whose small /dev/shm holds the data
// file too.
VORNELIX_CHILD(full_disk_add) {
  (void)args;
  const std::string dir = "/dev/shm/data";
  const std::string filler = "/dev/shm/filler";
  if (mkdir(dir.c_str(), 0700) != 0) return 2;
  if (vornelixInitialize(dir.c_str()) != TC_OK) return 3;
  if (!testing::FillDisk(filler)) return 4;
  const testing::AddsUntilRefused run = testing::AddUntilRefused();
  if (run.result != TC_E_UNEXPECTED || run.error != ENOSPC) {
    std::fprintf(stderr, "after %d adds: result %d, errno %d\n", run.added,
                 run.result, run.error);
    return 5;
  }
  if (vornelixAddTrackingCookie("group", "x") != TC_E_NOT_INITIALIZED) {
    return 6;
  }
  if (unlink(filler.c_str()) != 0) return 7;
  if (vornelixInitialize(dir.c_str()) != TC_OK) return 8;
  if (!testing::AllStillListed(run.added)) return 9;
  return vornelixFinalize() == TC_OK ? 0 : 10;
}

TEST(UnexpectedErrnoTest, AFullDiskDuringAnAddLeavesEnospc) {
  const testing::PrivateShmRun run =
      testing::RunWithPrivateShm(4u << 20, "full_disk_add", {});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace vornelix
