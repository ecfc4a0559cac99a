// What only the POSIX backend does with files, paths and strings: the mode
// of new files, names that are no regular files, limits of 32-bit
// positions, a full disk, and the null string.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedFile;
using platform::SeekOrigin;
using testing::ChildProcess;
using testing::TempDir;

ScopedFile OpenAlways(const std::string& path) {
  return ScopedFile(platform::OpenAlwaysFile(path.c_str()));
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

class NewFileModeTest : public ::testing::TestWithParam<mode_t> {};

TEST_P(NewFileModeTest, IsReadWriteForAllLessTheUmask) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  {
    ScopedUmask mask(GetParam());
    ASSERT_TRUE(OpenAlways(path).IsValid());
  }
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileModeTest,
                         ::testing::Values(mode_t{0}, mode_t{022}, mode_t{077}));

TEST(OpenAlwaysPosixTest, CreatesTheTargetOfADanglingLink) {
  TempDir temp;
  std::string target = temp.File("target.bin");
  std::string link = temp.File("link.bin");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  ScopedFile file = OpenAlways(link);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorSuccess);
  EXPECT_TRUE(testing::FileExists(target));
}

struct OpenFailureCase {
  const char* label;
  // Prepares the directory and gives the path to open.
  std::string (*prepare)(const TempDir& temp);
  std::uint32_t error;
};

class OpenFailurePosixTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailurePosixTest, GivesTheWindowsCode) {
  TempDir temp;
  std::string path = GetParam().prepare(temp);
  platform::SetThreadLastError(0);
  platform::FileHandle file = platform::OpenAlwaysFile(path.c_str());
  EXPECT_EQ(file, platform::InvalidFileHandle());
  EXPECT_EQ(platform::GetThreadLastError(), GetParam().error);
  if (file != platform::InvalidFileHandle()) platform::CloseFile(file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailurePosixTest,
    ::testing::Values(
        OpenFailureCase{"Fifo",
                        [](const TempDir& temp) {
                          std::string path = temp.File("fifo");
                          mkfifo(path.c_str(), 0600);
                          return path;
                        },
                        win32::kErrorAccessDenied},
        OpenFailureCase{"LinkLoop",
                        [](const TempDir& temp) {
                          symlink(temp.File("b").c_str(), temp.File("a").c_str());
                          symlink(temp.File("a").c_str(), temp.File("b").c_str());
                          return temp.File("a");
                        },
                        win32::kErrorCantResolveFilename},
        OpenFailureCase{"FileAsDirectory",
                        [](const TempDir& temp) {
                          testing::WriteFileBytes(temp.File("plain"), {1});
                          return temp.File("plain") + "/data.bin";
                        },
                        win32::kErrorPathNotFound},
        OpenFailureCase{"NameTooLong",
                        [](const TempDir& temp) {
                          return temp.File(std::string(NAME_MAX + 1, 'n'));
                        },
                        win32::kErrorFilenameExcedRange},
        OpenFailureCase{"EmptyPath", [](const TempDir&) { return std::string(); },
                        win32::kErrorPathNotFound}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) {
      return std::string(info.param.label);
    });

// Positions past 32 bits, on a sparse file longer than 4 GiB.
class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = temp.File("large.bin");
    file = OpenAlways(path);
    ASSERT_TRUE(file.IsValid());
  }
  void SetLength(off_t length) { ASSERT_EQ(truncate(path.c_str(), length), 0); }

  TempDir temp;
  std::string path;
  ScopedFile file;
};

TEST_F(LargeFileTest, APositionMustFitIn32Bits) {
  SetLength(0xFFFFFFF0);
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  // 0xFFFFFFFF is a position: the last error tells it from a failure.
  EXPECT_EQ(platform::MoveFilePointer(file.Get(), 0xF, SeekOrigin::kEnd), 0xFFFFFFFFu);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorSuccess);
  EXPECT_EQ(platform::MoveFilePointer(file.Get(), 0x10, SeekOrigin::kEnd),
            platform::kInvalidFilePointer);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidParameter);
}

TEST_F(LargeFileTest, TheSizeIsItsLow32Bits) {
  SetLength(0x100000005);
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 5u);
  SetLength(0xFFFFFFFF);
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 0xFFFFFFFFu);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorSuccess);
}

// args: file path. Runs with a file size limit below the extension, which
// the kernel enforces as a full disk would stop it: the extension must fail
// at once with the disk-full code and leave the file as it was.
VORNELIX_CHILD(posix_extend_past_the_limit) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{4096, 4096};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  ScopedFile file = OpenAlways(args.at(0));
  if (!file.IsValid()) return 3;
  if (platform::MoveFilePointer(file.Get(), 5248, SeekOrigin::kBegin) != 5248u) return 4;
  if (platform::SetEndOfFileAtPointer(file.Get())) return 5;
  if (platform::GetThreadLastError() != win32::kErrorDiskFull) return 6;
  return platform::QueryFileSize(file.Get()) == 0 ? 0 : 7;
}

TEST(EndOfFilePosixTest, NoRoomForTheExtensionFailsWithDiskFull) {
  TempDir temp;
  ChildProcess child =
      ChildProcess::Start("posix_extend_past_the_limit", {temp.File("data.bin")});
  ASSERT_TRUE(child.IsStarted());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(testing::FileSize(temp.File("data.bin")), 0u);
}

TEST(EndOfFilePosixTest, TheExtensionIsBackedByBlocks) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  ScopedFile file = OpenAlways(path);
  ASSERT_TRUE(file.IsValid());
  ASSERT_EQ(platform::MoveFilePointer(file.Get(), 1 << 20, SeekOrigin::kBegin), 1u << 20);
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 1 << 20);
  EXPECT_GE(status.st_blocks * 512, 1 << 20) << "the blocks are reserved, not sparse";
}

// Blocks reserved ahead of the length must never show in it: each growth by
// one data-file chunk gives exactly the length asked for, backed by blocks.
TEST(EndOfFilePosixTest, GrowingChunkByChunkKeepsTheExactLength) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  ScopedFile file = OpenAlways(path);
  ASSERT_TRUE(file.IsValid());
  for (std::uint32_t length = 5248; length <= 40 * 5248; length += 5248) {
    ASSERT_EQ(platform::MoveFilePointer(file.Get(), 5248, SeekOrigin::kEnd), length);
    ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, static_cast<off_t>(length));
    ASSERT_EQ(platform::QueryFileSize(file.Get()), length);
    ASSERT_GE(status.st_blocks * 512, static_cast<blkcnt_t>(length) / 4096 * 4096);
  }
  // Cut back and grown again: the length is still exactly the one set.
  ASSERT_EQ(platform::MoveFilePointer(file.Get(), 5248, SeekOrigin::kBegin), 5248u);
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  ASSERT_EQ(platform::MoveFilePointer(file.Get(), 5248, SeekOrigin::kEnd), 2 * 5248u);
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  EXPECT_EQ(testing::FileSize(path), 2 * 5248u);
}

TEST(PathPosixTest, OnlyASlashSeparates) {
  EXPECT_EQ(platform::PathSeparator(), '/');
  EXPECT_FALSE(platform::EndsWithPathSeparator("dir\\"));
  EXPECT_FALSE(platform::EndsWithPathSeparator(nullptr));
  EXPECT_EQ(platform::MaxPathBytes(), static_cast<std::size_t>(PATH_MAX));
}

TEST(ReadableStringPosixTest, NullWithALimitOfZeroIsReadable) {
  EXPECT_TRUE(platform::IsReadableString(nullptr, 0));
  EXPECT_FALSE(platform::IsReadableString(nullptr, 1));
}

}  // namespace
}  // namespace vornelix
