// The version resource of the built DLL, read as Explorer or an installer
// reads it: version 1.2.1.0, language neutral, code page 1252.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/built_dll.h"

namespace vornelix {
namespace {

// Each test gets its own fixture, so the resource is loaded afresh into `block` before every test
// body. The assertions in SetUp are fatal: when one fails, the body does not run, so Query never
// sees an empty or half-filled block.
class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = testing::BuiltDllPath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    // A size of 0 is how the call reports failure, so GetLastError is read for the message before
    // anything else can change it.
    ASSERT_NE(size, 0u) << path << ": no version resource, error "
                        << GetLastError();
    block.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  }

  // The value at `subBlock`, and its length in the units VerQueryValueA
  // counts (bytes for binary values, characters for strings).
  bool Query(const char* subBlock, void** value, UINT* length) {
    // The pointer handed back points into `block` and is not a copy, so it holds only while the
    // vector is neither resized nor destroyed.
    return VerQueryValueA(block.data(), subBlock, value, length) != FALSE;
  }

  std::vector<char> block;
};

TEST_F(VersionResourceTest, FixedFileAndProductVersionAre1210) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query("\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two version parts, the upper one in the high word: 0x00010002 is 1.2 and
  // 0x00010000 is 1.0, which together read 1.2.1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // Only the flag bits that the mask marks as valid count, so a stray bit outside the mask does
  // not fail the test.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
}

TEST_F(VersionResourceTest, TheOnlyTranslationIsNeutralWithCodePage1252) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query("\\VarFileInfo\\Translation", &value, &length));
  // One translation is a language word and a code page word, 4 bytes. A second translation would
  // make the length 8 and fail here.
  ASSERT_EQ(length, 2 * sizeof(WORD));
  WORD pair[2];
  std::memcpy(pair, value, sizeof pair);
  EXPECT_EQ(pair[0], 0x0000);
  EXPECT_EQ(pair[1], 1252);
}

struct StringCase {
  const char* name;
  const char* expected;  // null: any non-empty text
};

class VersionStringTest : public VersionResourceTest,
                          public ::testing::WithParamInterface<StringCase> {};

TEST_P(VersionStringTest, StandsInTheTable000004e4) {
  const StringCase& c = GetParam();
  // The table's name is the translation pair in hex: language 0000, then code page 04e4, which is
  // 1252.
  std::string subBlock = std::string("\\StringFileInfo\\000004e4\\") + c.name;
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query(subBlock.c_str(), &value, &length)) << subBlock;
  std::string text(static_cast<const char*>(value));
  if (c.expected != nullptr) {
    EXPECT_EQ(text, c.expected);
  } else {
    EXPECT_FALSE(text.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, VersionStringTest,
    ::testing::Values(StringCase{"FileVersion", "1, 2, 1, 0"},
                      StringCase{"ProductVersion", "1, 2, 1, 0"},
                      StringCase{"OriginalFilename", "vornelix.dll"},
                      StringCase{"InternalName", "vornelix"},
                      StringCase{"ProductName", "vornelix"},
                      StringCase{"FileDescription",
                                 "vornelix tracking-cookie list"},
                      StringCase{"CompanyName", nullptr},
                      StringCase{"LegalCopyright", nullptr}),
    [](const ::testing::TestParamInfo<StringCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vornelix
