// Files opened always (created when missing), sized through the file
// pointer and the end of file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedFile;
using platform::SeekOrigin;
using testing::TempDir;

ScopedFile OpenAlways(const std::string& path) {
  return ScopedFile(platform::OpenAlwaysFile(path.c_str()));
}

TEST(OpenAlwaysFileTest, TellsWhetherTheFileExisted) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  {
    ScopedFile created = OpenAlways(path);
    ASSERT_TRUE(created.IsValid());
    EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorSuccess);
    // A second handle while the first is open: the file is shared.
    ScopedFile again = OpenAlways(path);
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorAlreadyExists);
  }
  EXPECT_TRUE(testing::FileExists(path));
  EXPECT_EQ(testing::FileSize(path), 0u);
  ScopedFile reopened = OpenAlways(path);
  ASSERT_TRUE(reopened.IsValid());
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorAlreadyExists);
}

TEST(OpenAlwaysFileTest, KeepsTheContentOfAnExistingFile) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  std::vector<unsigned char> bytes = {1, 2, 3, 4, 5};
  testing::WriteFileBytes(path, bytes);
  ScopedFile file = OpenAlways(path);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 5u);
  file.Reset();
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
}

TEST(RemoveFileTest, RemovesAFileAndFailsOnAMissingOne) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  testing::WriteFileBytes(path, {1, 2, 3});
  EXPECT_TRUE(platform::RemoveFileAtPath(path.c_str()));
  EXPECT_FALSE(testing::FileExists(path));
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::RemoveFileAtPath(path.c_str()));
  EXPECT_NE(platform::GetThreadLastError(), 0u);
}

struct OpenFailureCase {
  const char* label;
  std::string (*path)(const TempDir& temp);
  std::uint32_t error;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, GivesTheInvalidHandleAndTheCode) {
  TempDir temp;
  platform::SetThreadLastError(0);
  platform::FileHandle file = platform::OpenAlwaysFile(GetParam().path(temp).c_str());
  EXPECT_EQ(file, platform::InvalidFileHandle());
  EXPECT_EQ(platform::GetThreadLastError(), GetParam().error);
  if (file != platform::InvalidFileHandle()) platform::CloseFile(file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingDirectory",
                        [](const TempDir& temp) {
                          return temp.File("missing") +
                                 platform::PathSeparator() + "data.bin";
                        },
                        win32::kErrorPathNotFound},
        OpenFailureCase{"ADirectory",
                        [](const TempDir& temp) { return temp.path(); },
                        win32::kErrorAccessDenied}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) {
      return std::string(info.param.label);
    });

TEST(FileSizeTest, PointerAndEndOfFileSetTheLength) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  ScopedFile file = OpenAlways(path);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 0u);

  ASSERT_EQ(platform::MoveFilePointer(file.Get(), 5248, SeekOrigin::kBegin), 5248u);
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 0u) << "moving alone sizes nothing";
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 5248u);

  // Growth from the end, as a full data file grows.
  ASSERT_EQ(platform::MoveFilePointer(file.Get(), 5248, SeekOrigin::kEnd), 10496u);
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 10496u);

  ASSERT_EQ(platform::MoveFilePointer(file.Get(), -496, SeekOrigin::kEnd), 10000u);
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 10000u);
  file.Reset();
  EXPECT_EQ(testing::ReadFileBytes(path), std::vector<unsigned char>(10000, 0));
}

TEST(FileSizeTest, APointerBeforeTheStartIsRefusedAndNothingMoves) {
  TempDir temp;
  ScopedFile file = OpenAlways(temp.File("data.bin"));
  ASSERT_TRUE(file.IsValid());
  ASSERT_EQ(platform::MoveFilePointer(file.Get(), 100, SeekOrigin::kBegin), 100u);
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));

  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::MoveFilePointer(file.Get(), -1, SeekOrigin::kBegin),
            platform::kInvalidFilePointer);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorNegativeSeek);
  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::MoveFilePointer(file.Get(), -101, SeekOrigin::kEnd),
            platform::kInvalidFilePointer);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorNegativeSeek);
  // The pointer stayed at 100: the end stays where it is.
  ASSERT_TRUE(platform::SetEndOfFileAtPointer(file.Get()));
  EXPECT_EQ(platform::QueryFileSize(file.Get()), 100u);
}

TEST(FileSizeTest, TheInvalidHandleFails) {
  platform::FileHandle invalid = platform::InvalidFileHandle();
  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::QueryFileSize(invalid), 0xFFFFFFFFu);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::MoveFilePointer(invalid, 0, SeekOrigin::kBegin),
            platform::kInvalidFilePointer);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::SetEndOfFileAtPointer(invalid));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
}

TEST(PathTest, ASlashEndsAPath) {
  EXPECT_TRUE(platform::EndsWithPathSeparator("dir/"));
  EXPECT_TRUE(platform::EndsWithPathSeparator("/"));
  EXPECT_FALSE(platform::EndsWithPathSeparator("dir"));
  EXPECT_FALSE(platform::EndsWithPathSeparator("dir/x"));
  EXPECT_FALSE(platform::EndsWithPathSeparator(""));
  std::string joined = std::string("dir") + platform::PathSeparator();
  EXPECT_TRUE(platform::EndsWithPathSeparator(joined.c_str()));
  EXPECT_GE(platform::MaxPathBytes(), 260u);
}

}  // namespace
}  // namespace vornelix
