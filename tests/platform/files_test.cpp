// Data files: opened for shared reading and writing, created when asked,
// told apart by identity, and sized in one step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::FileAccess;
using platform::FileCreation;
using platform::ScopedFile;
using testing::TempDir;

// The raw handle goes straight into a ScopedFile, so each test's handle is closed at scope end,
// even when an ASSERT returns early. A failed open comes back as an object whose IsValid() is
// false, which the tests check before using it.
ScopedFile Open(const std::string& path, FileAccess access,
                FileCreation creation, bool* created) {
  return ScopedFile(
      platform::OpenDataFile(path.c_str(), access, creation, created));
}

ScopedFile OpenOrCreate(const std::string& path, bool* created = nullptr) {
  // Stands in when the caller passes no flag, so OpenDataFile gets a real address to write to
  // either way.
  bool ignored = false;
  return Open(path, FileAccess::kReadWrite, FileCreation::kOpenOrCreate,
              created != nullptr ? created : &ignored);
}

std::uint64_t Length(const ScopedFile& file) {
  // Starts at the largest value, so a query that fails, or succeeds without writing, returns a
  // length that no test here expects. EXPECT_TRUE records the failure but still lets the function
  // return.
  std::uint64_t length = ~std::uint64_t{0};
  EXPECT_TRUE(platform::QueryFileLength(file.Get(), &length));
  return length;
}

TEST(OpenDataFileTest, TellsWhetherItCreatedTheFile) {
  TempDir temp;
  const std::string path = temp.File("data.bin");
  bool created = false;
  {
    ScopedFile first = OpenOrCreate(path, &created);
    ASSERT_TRUE(first.IsValid());
    EXPECT_TRUE(created);
    // A second handle while the first is open: the file is shared.
    ScopedFile again = OpenOrCreate(path, &created);
    ASSERT_TRUE(again.IsValid());
    // The flag still holds true from the first open, so false here shows that the second open
    // wrote it.
    EXPECT_FALSE(created);
  }
  // Both handles are closed by now. The file they leave behind exists and is empty, since opening
  // alone adds no bytes.
  EXPECT_EQ(testing::FileSize(path), 0u);
  ScopedFile reopened = OpenOrCreate(path, &created);
  ASSERT_TRUE(reopened.IsValid());
  EXPECT_FALSE(created);
}

TEST(OpenDataFileTest, OpensAnExistingFileReadOnlyWithoutChangingIt) {
  TempDir temp;
  const std::string path = temp.File("data.bin");
  const std::vector<unsigned char> bytes = {1, 2, 3, 4, 5};
  testing::WriteFileBytes(path, bytes);
  // Starts as the opposite of what is expected, so the check below fails if the call leaves the
  // flag untouched.
  bool created = true;
  ScopedFile file =
      Open(path, FileAccess::kReadOnly, FileCreation::kOpenExisting, &created);
  ASSERT_TRUE(file.IsValid());
  EXPECT_FALSE(created);
  EXPECT_EQ(Length(file), 5u);
  // Closed before the bytes are read back, so the comparison covers the open, the length query and
  // the close together.
  file.Reset();
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
}

struct OpenFailureCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // characters that GoogleTest accepts there.
  const char* label;
  // A function rather than a string, because the rows are built before any test runs, while the
  // directory exists only once the test body has made its TempDir.
  std::string (*path)(const TempDir& temp);
  FileAccess access;
  FileCreation creation;
  std::uint32_t error;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, GivesTheInvalidHandleTheCodeAndCreatesNothing) {
  TempDir temp;
  const std::string path = GetParam().path(temp);
  // Cleared first, so an error code left by an earlier call cannot pass for the one expected here.
  platform::SetThreadLastError(0);
  bool created = false;
  platform::FileHandle file = platform::OpenDataFile(
      path.c_str(), GetParam().access, GetParam().creation, &created);
  EXPECT_EQ(file, platform::InvalidFileHandle());
  EXPECT_EQ(platform::GetThreadLastError(), GetParam().error);
  // EXPECT_EQ does not stop the test, so a handle that was opened against expectation has to be
  // closed by hand.
  if (file != platform::InvalidFileHandle()) platform::CloseFile(file);
  // The row that expects access denied passes the temporary directory itself, which exists before
  // the call. The exemption goes by error code, so a new row with that code would skip this check
  // too.
  if (GetParam().error != win32::kErrorAccessDenied) {
    EXPECT_FALSE(testing::FileExists(path));
  }
}

// The "missing" directory is never made, so the parent of data.bin does not exist. With
// kOpenOrCreate this shows that a file may be created, but not the directories above it.
std::string MissingDirectory(const TempDir& temp) {
  return temp.File("missing") + platform::PathSeparator() + "data.bin";
}

// The rows keep two errors apart: a missing parent directory gives path-not-found, while a missing
// file in an existing directory gives file-not-found. Asking to create with read-only access is
// refused as a bad parameter, although the path itself could be used.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingDirectory", MissingDirectory,
                        FileAccess::kReadWrite, FileCreation::kOpenOrCreate,
                        win32::kErrorPathNotFound},
        OpenFailureCase{"MissingDirectoryOfAnExistingFile", MissingDirectory,
                        FileAccess::kReadOnly, FileCreation::kOpenExisting,
                        win32::kErrorPathNotFound},
        OpenFailureCase{
            "MissingFile",
            [](const TempDir& temp) { return temp.File("data.bin"); },
            FileAccess::kReadOnly, FileCreation::kOpenExisting,
            win32::kErrorFileNotFound},
        OpenFailureCase{
            "MissingFileForWriting",
            [](const TempDir& temp) { return temp.File("data.bin"); },
            FileAccess::kReadWrite, FileCreation::kOpenExisting,
            win32::kErrorFileNotFound},
        OpenFailureCase{
            "ReadOnlyCreation",
            [](const TempDir& temp) { return temp.File("data.bin"); },
            FileAccess::kReadOnly, FileCreation::kOpenOrCreate,
            win32::kErrorInvalidParameter},
        OpenFailureCase{"ADirectory",
                        [](const TempDir& temp) { return temp.path(); },
                        FileAccess::kReadWrite, FileCreation::kOpenOrCreate,
                        win32::kErrorAccessDenied}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) {
      return std::string(info.param.label);
    });

TEST(FileLengthTest, IsSetInWholeStepsAndTheNewBytesAreZero) {
  TempDir temp;
  const std::string path = temp.File("data.bin");
  ScopedFile file = OpenOrCreate(path);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(Length(file), 0u);
  // Grows to 5248 and 10496, shrinks to 10000, then grows to 15744, so setting a length is tried
  // in both directions.
  for (std::uint64_t length : {5248u, 10496u, 10000u, 15744u}) {
    ASSERT_TRUE(platform::SetFileLength(file.Get(), length));
    EXPECT_EQ(Length(file), length);
  }
  file.Reset();
  // Nothing was written, so every byte must be zero, including those from 10000 to 10495 that were
  // cut off and then regained.
  EXPECT_EQ(testing::ReadFileBytes(path), std::vector<unsigned char>(15744, 0));
}

TEST(FileLengthTest, TheInvalidHandleFails) {
  const platform::FileHandle invalid = platform::InvalidFileHandle();
  std::uint64_t length = 0;
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::QueryFileLength(invalid, &length));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
  // Cleared again, so the second check sees the code set by SetFileLength and not the one left by
  // the query.
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::SetFileLength(invalid, 5248));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidHandle);
}

TEST(FileIdentityTest, HandlesOfOneFileShareAnIdentityThatOthersLack) {
  TempDir temp;
  ScopedFile one = OpenOrCreate(temp.File("one.bin"));
  ScopedFile again = OpenOrCreate(temp.File("one.bin"));
  ScopedFile other = OpenOrCreate(temp.File("other.bin"));
  platform::FileIdentity a{}, b{}, c{};
  ASSERT_TRUE(platform::QueryFileIdentity(one.Get(), &a));
  ASSERT_TRUE(platform::QueryFileIdentity(again.Get(), &b));
  ASSERT_TRUE(platform::QueryFileIdentity(other.Get(), &c));
  // Device and node must both match, because a node number tells files apart only within one
  // device.
  EXPECT_TRUE(a.device == b.device && a.node == b.node);
  EXPECT_FALSE(a.device == c.device && a.node == c.node);
}

TEST(PathTest, ASlashEndsAPath) {
  EXPECT_TRUE(platform::EndsWithPathSeparator("dir/"));
  EXPECT_TRUE(platform::EndsWithPathSeparator("/"));
  EXPECT_FALSE(platform::EndsWithPathSeparator("dir"));
  EXPECT_FALSE(platform::EndsWithPathSeparator("dir/x"));
  EXPECT_FALSE(platform::EndsWithPathSeparator(""));
  // Ties the two functions together: whatever separator PathSeparator gives must be one that
  // EndsWithPathSeparator recognises.
  std::string joined = std::string("dir") + platform::PathSeparator();
  EXPECT_TRUE(platform::EndsWithPathSeparator(joined.c_str()));
  // Only a lower bound, so a platform may allow longer paths.
  EXPECT_GE(platform::MaxPathBytes(), 260u);
}

}  // namespace
}  // namespace vornelix
