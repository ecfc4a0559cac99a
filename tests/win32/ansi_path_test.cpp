// Trailing separators in ANSI paths with double-byte characters: in
// Shift-JIS (code page 932) the second byte of many characters is 0x5C, the
// code of a backslash, and must not be taken for one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/ansi_path.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using platform::win32backend::EndsWithSeparatorInCodePage;
using testing::TempDir;

// "\x95\x5C" is one Shift-JIS character (a kanji); "\x81\x5C" another.
constexpr char kKanjiTrail5C[] = "\x95\x5C";

struct SeparatorCase {
  const char* label;
  const char* path;
  unsigned codePage;
  bool endsInSeparator;
};

class SeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorTest, OnlyAWholeCharacterCounts) {
  const SeparatorCase& c = GetParam();
  ASSERT_TRUE(IsValidCodePage(c.codePage)) << c.codePage;
  EXPECT_EQ(EndsWithSeparatorInCodePage(c.path, c.codePage), c.endsInSeparator);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeparatorTest,
    ::testing::Values(
        SeparatorCase{"backslash", "C:\\dir\\", 932, true},
        SeparatorCase{"slash", "C:\\dir/", 932, true},
        SeparatorCase{"none", "C:\\dir", 932, false},
        SeparatorCase{"empty", "", 932, false},
        SeparatorCase{"trailByte5C", "C:\\\x95\x5C", 932, false},
        SeparatorCase{"trailByte5CThenBackslash", "C:\\\x95\x5C\\", 932, true},
        SeparatorCase{"trailByte5CThenSlash", "\x81\x5C/", 932, true},
        SeparatorCase{"twoKanji", "\x95\x5C\x81\x5C", 932, false},
        // Only a walk from the start tells that the second 0x95 is a trail
        // byte, so that the 0x5C after it stands alone.
        SeparatorCase{"leadByteAsTrailThenBackslash", "\x95\x95\x5C", 932,
                      true},
        SeparatorCase{"cutOffLeadByte", "dir\\\x95", 932, false},
        SeparatorCase{"singleByteCodePage", "C:\\\x95\x5C", 1252, true}),
    [](const ::testing::TestParamInfo<SeparatorCase>& info) {
      return std::string(info.param.label);
    });

TEST(WindowsPathTest, BackslashSeparatesAndMaxPathLimits) {
  EXPECT_EQ(platform::PathSeparator(), '\\');
  EXPECT_TRUE(platform::EndsWithPathSeparator("C:\\"));
  EXPECT_TRUE(platform::EndsWithPathSeparator("dir\\"));
  EXPECT_FALSE(platform::EndsWithPathSeparator("C:"));
  EXPECT_FALSE(platform::EndsWithPathSeparator(nullptr));
  EXPECT_EQ(platform::MaxPathBytes(), static_cast<std::size_t>(MAX_PATH));
}

// Under the system's ANSI code page, which is Shift-JIS only when the test
// binary runs on a Japanese system, or under Wine with a Japanese locale
// (LC_ALL=ja_JP.UTF-8; a process started from the tests inherits the code
// page of its parent, so this cannot be arranged from inside).
class ShiftJisSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 932) {
      GTEST_SKIP() << "the ANSI code page is " << GetACP()
                   << ", not Shift-JIS (932)";
    }
    vornelixFinalize();
  }
  void TearDown() override { vornelixFinalize(); }
};

TEST_F(ShiftJisSystemTest, ATrailByte5CIsNoSeparator) {
  EXPECT_FALSE(platform::EndsWithPathSeparator(kKanjiTrail5C));
  EXPECT_TRUE(platform::EndsWithPathSeparator("\x95\x5C\\"));
}

TEST_F(ShiftJisSystemTest, TheDataFileLandsInsideADirectoryEndingInTheKanji) {
  TempDir temp;
  std::string dir = temp.path() + "\\" + kKanjiTrail5C;
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr))
      << dir << ": " << GetLastError();
  ASSERT_EQ(vornelixInitialize(dir.c_str()), TC_OK);
  ASSERT_EQ(vornelixFinalize(), TC_OK);
  // Inside, after a backslash of its own; not beside the directory with the
  // kanji glued to its name.
  std::string inside = dir + "\\vornelix.dat";
  EXPECT_NE(GetFileAttributesA(inside.c_str()), INVALID_FILE_ATTRIBUTES);
  std::string beside = dir + "vornelix.dat";
  EXPECT_EQ(GetFileAttributesA(beside.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vornelix
