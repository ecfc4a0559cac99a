// Views of whole files: every view shows the same bytes, whatever handle it
// came through; a view outlives its file's handle, follows the file as it
// grows, and a read-only view of a file is no writable one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::FileAccess;
using platform::FileCreation;
using platform::FileView;
using platform::ScopedFile;
using testing::TempDir;

// Not a multiple of the common 4096-byte page: it ends 1152 bytes into the second one, so checks
// on the last byte reach a page that the file only partly fills.
constexpr std::uint32_t kLength = 5248;

// A length of 0 leaves the size alone. That gives a new file that stays empty, or a further handle
// to an existing file without resizing it.
ScopedFile OpenSized(const std::string& path, std::uint64_t length) {
  bool created = false;
  ScopedFile file(platform::OpenDataFile(path.c_str(), FileAccess::kReadWrite,
                                         FileCreation::kOpenOrCreate,
                                         &created));
  if (file.IsValid() && length > 0) platform::SetFileLength(file.Get(), length);
  return file;
}

TEST(FileViewTest, AnEmptyFileCannotBeMapped) {
  TempDir temp;
  ScopedFile file = OpenSized(temp.File("empty.bin"), 0);
  ASSERT_TRUE(file.IsValid());
  platform::SetThreadLastError(0);
  FileView view;
  EXPECT_FALSE(view.Map(file.Get(), FileAccess::kReadWrite));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorFileInvalid);
  // A failed Map must leave the view unmapped, not half set up.
  EXPECT_FALSE(view.IsMapped());
}

TEST(FileViewTest, ViewsThroughTwoHandlesShowTheSameBytes) {
  TempDir temp;
  const std::string path = temp.File("shared.bin");
  ScopedFile firstFile = OpenSized(path, kLength);
  // Passing 0 keeps the 5248 bytes that the first open has just set.
  ScopedFile secondFile = OpenSized(path, 0);
  FileView first, second;
  ASSERT_TRUE(first.Map(firstFile.Get(), FileAccess::kReadWrite));
  ASSERT_TRUE(second.Map(secondFile.Get(), FileAccess::kReadWrite));
  // Were both views at one address, the checks below would only compare memory with itself.
  ASSERT_NE(first.Base(), second.Base());
  EXPECT_EQ(first.Length(), kLength);

  auto* firstBytes = static_cast<unsigned char*>(first.Base());
  // Volatile makes each check a real load from memory, made after the write through the other
  // address.
  auto* secondBytes = static_cast<volatile unsigned char*>(second.Base());
  EXPECT_EQ(secondBytes[0], 0);
  firstBytes[0] = 0x5A;
  firstBytes[kLength - 1] = 0xA5;
  EXPECT_EQ(secondBytes[0], 0x5A);
  EXPECT_EQ(secondBytes[kLength - 1], 0xA5);
  // The same again in the other direction, from the second view to the first.
  secondBytes[100] = 7;
  EXPECT_EQ(firstBytes[100], 7);
}

TEST(FileViewTest, AReadOnlyViewShowsWhatAWritableOneWrote) {
  TempDir temp;
  const std::string path = temp.File("data.bin");
  ScopedFile writable = OpenSized(path, kLength);
  bool created = true;
  ScopedFile readable(
      platform::OpenDataFile(path.c_str(), FileAccess::kReadOnly,
                             FileCreation::kOpenExisting, &created));
  ASSERT_TRUE(readable.IsValid());
  FileView writer, reader;
  // Both views are mapped before the write, so the reader has to show a later change and not just
  // the contents at the time of mapping.
  ASSERT_TRUE(writer.Map(writable.Get(), FileAccess::kReadWrite));
  ASSERT_TRUE(reader.Map(readable.Get(), FileAccess::kReadOnly));
  std::memcpy(static_cast<char*>(writer.Base()) + 8, "seen", 4);
  EXPECT_EQ(std::memcmp(static_cast<const char*>(reader.Base()) + 8, "seen", 4),
            0);
}

TEST(FileViewTest, AViewOutlivesTheHandleOfItsFile) {
  TempDir temp;
  const std::string path = temp.File("data.bin");
  FileView view;
  {
    // The handle is closed at the end of this block, so the write below goes through a view whose
    // file handle is gone.
    ScopedFile file = OpenSized(path, kLength);
    ASSERT_TRUE(view.Map(file.Get(), FileAccess::kReadWrite));
  }
  std::memcpy(static_cast<char*>(view.Base()) + 10, "vornelix", 8);
  view.Unmap();
  EXPECT_FALSE(view.IsMapped());
  const std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
  // Must stop the test on a wrong size, because the next line reads up to offset 17.
  ASSERT_EQ(bytes.size(), kLength);
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 18), "vornelix");
}

TEST(FileViewTest, FollowsAGrowingFileKeepingWhatItHeld) {
  TempDir temp;
  const std::string path = temp.File("grows.bin");
  ScopedFile file = OpenSized(path, kLength);
  FileView view;
  ASSERT_TRUE(view.Map(file.Get(), FileAccess::kReadWrite));
  std::memcpy(view.Base(), "first", 5);
  // Moved into another owner on the way: a view is move-only.
  FileView moved = std::move(view);
  // The source must give up its mapping in the move, or two objects would own the same one.
  EXPECT_FALSE(view.IsMapped());
  for (std::uint32_t chunks = 2; chunks <= 4; ++chunks) {
    // The file has to grow before Extend, which is given no length and takes the new one from the
    // file: 10496, 15744, then 20992 bytes.
    ASSERT_TRUE(
        platform::SetFileLength(file.Get(), std::uint64_t{chunks} * kLength));
    ASSERT_TRUE(moved.Extend(file.Get()));
    EXPECT_EQ(moved.Length(), chunks * kLength);
    // Base() is asked anew each round, so the test does not rely on the view keeping its address.
    auto* bytes = static_cast<unsigned char*>(moved.Base());
    EXPECT_EQ(std::memcmp(bytes, "first", 5), 0);
    // Marks the last byte of the newly added part with the round's number: 2 at offset 10495, 3 at
    // 15743, 4 at 20991.
    bytes[chunks * kLength - 1] = static_cast<unsigned char>(chunks);
  }
  moved.Unmap();
  file.Reset();
  const std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 4u * kLength);
  EXPECT_EQ(std::memcmp(bytes.data(), "first", 5), 0);
  // Written in the first round, so it has come through two further extensions.
  EXPECT_EQ(bytes[2 * kLength - 1], 2);
  EXPECT_EQ(bytes[4 * kLength - 1], 4);
}

TEST(FileViewTest, ExtendingNothingFails) {
  TempDir temp;
  // The file is valid and has a length, which leaves the unmapped view as the reason for the
  // failure.
  ScopedFile file = OpenSized(temp.File("data.bin"), kLength);
  FileView view;
  platform::SetThreadLastError(0);
  EXPECT_FALSE(view.Extend(file.Get()));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidAddress);
}

}  // namespace
}  // namespace vornelix
