// Which files a list formats and which it refuses untouched: only a file
// that a list left before it was formatted (nothing, zeros, or a
// formatting cut short) becomes a data file; anything another program
// wrote, and anything too long to be a data file, stays byte for byte as
// it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "inspect/structure_check.h"
#include "platform/platform.h"
#include "support/data_file.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::FreshFileWords;
using testing::ReadWords;
using testing::TempDir;
using testing::Words;
using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kChunk = 5248;
constexpr std::uint32_t kChunkWords = kChunk / 4;

Bytes Text(std::size_t length) {
  const std::string line = "a line of another program's text\n";
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>(line[i % line.size()]);
  return bytes;
}

Bytes FromWords(const Words& words) {
  Bytes bytes(words.size() * 4);
  std::copy(reinterpret_cast<const unsigned char*>(words.data()),
            reinterpret_cast<const unsigned char*>(words.data()) + bytes.size(),
            bytes.begin());
  return bytes;
}

// The code of the TCList::Exception that opening a list raises, or 0.
std::uint32_t OpenCode(const TempDir& temp) {
  try {
    FileTCList list(temp.path().c_str());
    return 0;
  } catch (const TCList::Exception& error) {
    return error.Code();
  }
}

struct ForeignCase {
  const char* label;
  Bytes (*bytes)();
};

class ForeignFileTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFileTest, IsRefusedWithFileInvalidAndLeftAsItWas) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  const Bytes before = GetParam().bytes();
  testing::WriteFileBytes(path, before);
  EXPECT_EQ(OpenCode(temp), win32::kErrorFileInvalid);
  EXPECT_EQ(OpenCode(temp), win32::kErrorFileInvalid) << "refused again";
  EXPECT_EQ(testing::ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignFileTest,
    ::testing::Values(
        ForeignCase{"TextOfMoreThanAChunk", [] { return Text(6000); }},
        ForeignCase{"TextOfTwoChunks", [] { return Text(2 * kChunk); }},
        ForeignCase{"TextShorterThanAChunk", [] { return Text(100); }},
        ForeignCase{"OneNonZeroByteInTheFirstChunk",
                    [] {
                      Bytes bytes(kChunk, 0);
                      bytes[kChunk - 1] = 1;
                      return bytes;
                    }},
        ForeignCase{"AnotherMagicWord",
                    [] {
                      Words words = FreshFileWords();
                      words[0] = 0x4B4C4558u;  // "XELK"
                      return FromWords(words);
                    }},
        ForeignCase{"ADataFileCutShort",
                    [] {
                      Bytes bytes = FromWords(FreshFileWords());
                      bytes.resize(1000);
                      return bytes;
                    }}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) {
      return std::string(info.param.label);
    });

struct LeftCase {
  const char* label;
  Words (*words)();
};

class LeftByAListTest : public ::testing::TestWithParam<LeftCase> {};

// Each of these files holds nothing yet: a list made it and ended before
// the magic word was written. Formatting it loses nothing.
TEST_P(LeftByAListTest, IsFormattedIntoAFreshFile) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  testing::WriteWords(path, GetParam().words());
  ASSERT_EQ(OpenCode(temp), 0u);
  EXPECT_EQ(ReadWords(path), FreshFileWords());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftByAListTest,
    ::testing::Values(
        LeftCase{"ZerosOfOneChunk", [] { return Words(kChunkWords, 0); }},
        LeftCase{"ZerosShorterThanAChunk", [] { return Words(1024, 0); }},
        LeftCase{"FormattingCutShortAfterTheFreeSpace",
                 [] {
                   Words words(kChunkWords, 0);
                   words[0] = 0x004C4559u;  // "YEL" and a zero byte
                   words[2] = 9;
                   words[10] = kChunkWords - 9;
                   return words;
                 }},
        LeftCase{"FormattingCutShortBeforeTheZeros",
                 [] {
                   Words words = FreshFileWords();
                   words[0] = 0x004C4559u;
                   words[700] = 0xDEADBEEFu;
                   return words;
                 }}),
    [](const ::testing::TestParamInfo<LeftCase>& info) {
      return std::string(info.param.label);
    });

// Only the first chunk decides, and only it is formatted: the words behind
// it are the free block's, whatever they hold.
TEST(LeftByAListTest, ZerosInTheFirstChunkOfALongerFileKeepItsTail) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  Words before(2 * kChunkWords, 0);
  for (std::uint32_t i = kChunkWords; i < before.size(); ++i) before[i] = i + 7;
  testing::WriteWords(path, before);
  ASSERT_EQ(OpenCode(temp), 0u);
  const Words after = ReadWords(path);
  ASSERT_EQ(after.size(), before.size());
  Words expected = FreshFileWords();
  expected[1296] = 1329;  // the free block reaches the end of the file
  EXPECT_EQ(Words(after.begin(), after.begin() + kChunkWords), expected);
  EXPECT_EQ(Words(after.begin() + kChunkWords, after.end()),
            Words(before.begin() + kChunkWords, before.end()));
}

// A length of 4 GiB or more does not fit the 32-bit words of the format:
// such a file is refused whole, never read as a shorter one. The files are
// sparse: nothing of their length is written.
class HugeFileTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HugeFileTest, IsRefusedAndKeepsItsLength) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  {
    bool created = false;
    platform::ScopedFile file(platform::OpenDataFile(
        path.c_str(), platform::FileAccess::kReadWrite,
        platform::FileCreation::kOpenOrCreate, &created));
    ASSERT_TRUE(file.IsValid());
    if (!platform::SetFileLength(file.Get(), GetParam())) {
      GTEST_SKIP() << "the file system takes no file of " << GetParam()
                   << " bytes";
    }
  }
  EXPECT_EQ(OpenCode(temp), win32::kErrorFileInvalid);
  EXPECT_EQ(testing::FileSize(path), GetParam());
  const Bytes head = testing::ReadFileBytes(path, kChunk);
  EXPECT_TRUE(std::all_of(head.begin(), head.end(),
                          [](unsigned char b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Lengths, HugeFileTest,
                         ::testing::Values(std::uint64_t{1} << 32,
                                           (std::uint64_t{1} << 32) + kChunk,
                                           (std::uint64_t{1} << 32) - 1));

// A process killed while it lengthened the file (as an older build could be,
// between two pages of its write) leaves a length that is no whole number
// of chunks; one killed between lengthening it and handing the words to
// the heap leaves words that nothing holds. The next list to attach puts
// both right: the file stays sound, its entries intact, and nothing leaks.
class CutGrowthTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CutGrowthTest, TheNextAttachMakesTheFileWholeAndSound) {
  TempDir temp;
  const std::string path = temp.File(DataFile::kFileName);
  {
    FileTCList list(temp.path().c_str());
    ASSERT_TRUE(list.Add("example.com", "sid"));
  }
  Bytes bytes = testing::ReadFileBytes(path);
  bytes.resize(bytes.size() + GetParam(), 0);
  testing::WriteFileBytes(path, bytes);
  {
    FileTCList list(temp.path().c_str());
    EXPECT_FALSE(list.Add("EXAMPLE.com", "SID"));
    EXPECT_TRUE(list.Add("example.com", "theme"));
  }
  const Words words = ReadWords(path);
  EXPECT_EQ(words.size() % kChunkWords, 0u);
  EXPECT_EQ(words.size(), (bytes.size() + kChunk - 1) / kChunk * kChunkWords);
  const std::vector<Problem> problems =
      CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()));
  for (const Problem& problem : problems) ADD_FAILURE() << problem.text;
}

INSTANTIATE_TEST_SUITE_P(Tails, CutGrowthTest,
                         ::testing::Values(4096u, 8u, kChunk, 3 * kChunk));

}  // namespace
}  // namespace vornelix
