// The seam's calls for a file that grows under its mapping: the view grows
// and keeps what it showed, the size is the file's length, and two handles
// of one file tell the same identity.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedFile;
using platform::SeekOrigin;
using testing::TempDir;

// Grows a scratch file chunk by chunk while it is mapped, then compares what was written through
// the view with the bytes read back from the file. A second test opens one path twice and another
// path once and compares the identities that the handles report. The first test follows a fixed
// order: extend the file, remap it, use the new view, and unmap and close before reading the file.
constexpr std::uint32_t kChunk = 5248;

// Seeks past the current end, then makes that position the new end, so calls add up. The count is
// cast to a signed 32-bit distance and must stay below 2^31.
bool Extend(platform::FileHandle file, std::uint32_t bytes) {
  return platform::MoveFilePointer(file, static_cast<std::int32_t>(bytes),
                                   SeekOrigin::kEnd) != platform::kInvalidFilePointer &&
         platform::SetEndOfFileAtPointer(file);
}

TEST(RemapTest, AGrownFileIsMappedWholeWithWhatTheViewHeld) {
  TempDir temp;
  const std::string path = temp.File("grows.bin");
  ScopedFile file(platform::OpenAlwaysFile(path.c_str()));
  ASSERT_TRUE(file.IsValid());
  ASSERT_TRUE(Extend(file.Get(), kChunk));
  platform::MappingHandle mapping = platform::CreateWholeFileMapping(file.Get());
  ASSERT_NE(mapping, nullptr);
  void* view = platform::MapWholeView(mapping);
  ASSERT_NE(view, nullptr);
  std::memcpy(view, "first", 5);
  for (std::uint32_t chunks = 2; chunks <= 4; ++chunks) {
    ASSERT_TRUE(Extend(file.Get(), kChunk));
    EXPECT_EQ(platform::QueryFileSize(file.Get()), chunks * kChunk);
    // The handle and the view go in by address because the call may replace both, so the byte
    // pointer is taken again from the view in each round.
    ASSERT_TRUE(platform::RemapWholeFile(file.Get(), &mapping, &view));
    auto* bytes = static_cast<unsigned char*>(view);
    EXPECT_EQ(std::memcmp(bytes, "first", 5), 0);
    // Marks the last byte of the grown file, which only a view of the full length reaches: offset
    // 10495 for two chunks, 20991 for four.
    bytes[chunks * kChunk - 1] = static_cast<unsigned char>(chunks);
  }
  ASSERT_TRUE(platform::UnmapWholeView(view));
  ASSERT_TRUE(platform::CloseMapping(mapping));
  file.Reset();
  const std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 4u * kChunk);
  EXPECT_EQ(std::memcmp(bytes.data(), "first", 5), 0);
  // This mark was written two remaps before the last view, so it shows that later growth kept
  // earlier writes.
  EXPECT_EQ(bytes[2 * kChunk - 1], 2);
  EXPECT_EQ(bytes[4 * kChunk - 1], 4);
}

TEST(RemapTest, HandlesOfOneFileShareAnIdentityThatOthersLack) {
  TempDir temp;
  ScopedFile one(platform::OpenAlwaysFile(temp.File("one.bin").c_str()));
  ScopedFile again(platform::OpenAlwaysFile(temp.File("one.bin").c_str()));
  ScopedFile other(platform::OpenAlwaysFile(temp.File("other.bin").c_str()));
  platform::FileIdentity a{}, b{}, c{};
  ASSERT_TRUE(platform::QueryFileIdentity(one.Get(), &a));
  ASSERT_TRUE(platform::QueryFileIdentity(again.Get(), &b));
  ASSERT_TRUE(platform::QueryFileIdentity(other.Get(), &c));
  EXPECT_TRUE(a.device == b.device && a.node == b.node);
  // Device and node are compared as a pair, since two files in one directory may well share the
  // device.
  EXPECT_FALSE(a.device == c.device && a.node == c.node);
}

}  // namespace
}  // namespace vornelix
