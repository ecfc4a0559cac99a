// Mappings of whole files: every view shows the same bytes, whatever handle
// or mapping it came through, and a view outlives its mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedFile;
using platform::ScopedMapping;
using platform::ScopedView;
using platform::SeekOrigin;
using testing::TempDir;

constexpr std::uint32_t kLength = 5248;

ScopedFile OpenSized(const std::string& path, std::uint32_t length) {
  ScopedFile file(platform::OpenAlwaysFile(path.c_str()));
  if (file.IsValid() && length > 0) {
    platform::MoveFilePointer(file.Get(), static_cast<std::int32_t>(length),
                              SeekOrigin::kBegin);
    platform::SetEndOfFileAtPointer(file.Get());
  }
  return file;
}

TEST(MappingTest, AnEmptyFileCannotBeMapped) {
  TempDir temp;
  ScopedFile file = OpenSized(temp.File("empty.bin"), 0);
  ASSERT_TRUE(file.IsValid());
  platform::SetThreadLastError(0);
  ScopedMapping mapping(platform::CreateWholeFileMapping(file.Get()));
  EXPECT_FALSE(mapping.IsValid());
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorFileInvalid);
}

TEST(MappingTest, ViewsOfTwoMappingsShowTheSameBytes) {
  TempDir temp;
  std::string path = temp.File("shared.bin");
  ScopedFile firstFile = OpenSized(path, kLength);
  ScopedFile secondFile(platform::OpenAlwaysFile(path.c_str()));
  ASSERT_TRUE(firstFile.IsValid());
  ASSERT_TRUE(secondFile.IsValid());
  ScopedMapping firstMapping(platform::CreateWholeFileMapping(firstFile.Get()));
  ScopedMapping secondMapping(platform::CreateWholeFileMapping(secondFile.Get()));
  ASSERT_TRUE(firstMapping.IsValid());
  ASSERT_TRUE(secondMapping.IsValid());
  ScopedView first(platform::MapWholeView(firstMapping.Get()));
  ScopedView second(platform::MapWholeView(secondMapping.Get()));
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  ASSERT_NE(first.Get(), second.Get());

  auto* firstBytes = static_cast<unsigned char*>(first.Get());
  auto* secondBytes = static_cast<volatile unsigned char*>(second.Get());
  EXPECT_EQ(secondBytes[0], 0);
  firstBytes[0] = 0x5A;
  firstBytes[kLength - 1] = 0xA5;
  EXPECT_EQ(secondBytes[0], 0x5A);
  EXPECT_EQ(secondBytes[kLength - 1], 0xA5);
  secondBytes[100] = 7;
  EXPECT_EQ(firstBytes[100], 7);
}

TEST(MappingTest, AViewOutlivesItsMappingAndItsFile) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  ScopedView view;
  {
    ScopedFile file = OpenSized(path, kLength);
    ASSERT_TRUE(file.IsValid());
    ScopedMapping mapping(platform::CreateWholeFileMapping(file.Get()));
    ASSERT_TRUE(mapping.IsValid());
    view = ScopedView(platform::MapWholeView(mapping.Get()));
    ASSERT_TRUE(view.IsValid());
  }
  std::memcpy(static_cast<char*>(view.Get()) + 10, "vornelix", 8);
  ASSERT_TRUE(platform::UnmapWholeView(view.Release()));
  std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), kLength);
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 18), "vornelix");
}

TEST(MappingTest, UnmappingWhatIsNoViewFails) {
  int local = 0;
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::UnmapWholeView(&local));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorInvalidAddress);
}

}  // namespace
}  // namespace vornelix
