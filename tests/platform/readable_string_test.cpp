// IsReadableString: as strict as IsBadStringPtrA, and it never reads past
// the terminator or the limit, nor faults on memory it cannot read.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "support/guarded_page.h"

namespace vornelix {
namespace {

using testing::GuardedPages;

class ReadableStringTest
    : public ::testing::TestWithParam<GuardedPages::Guard> {
 protected:
  void SetUp() override { ASSERT_TRUE(pages.IsValid()); }

  // `length` bytes of 'a' that end where the guard page begins, with a
  // terminator as their last byte when `terminated`.
  const char* AtTheEdge(std::size_t length, bool terminated) {
    char* text = pages.End() - length;
    std::memset(text, 'a', length);
    if (terminated) text[length - 1] = '\0';
    return text;
  }

  GuardedPages pages{2, GetParam()};
};

TEST_P(ReadableStringTest, TerminatorAsTheLastReadableByte) {
  const char* text = AtTheEdge(100, true);
  EXPECT_TRUE(platform::IsReadableString(text, 100));
  EXPECT_TRUE(platform::IsReadableString(text, 101));
  // Nothing after the terminator is looked at, however high the limit.
  EXPECT_TRUE(platform::IsReadableString(text, 100000));
}

TEST_P(ReadableStringTest, UnterminatedUpToTheLimitAndOneOver) {
  const char* text = AtTheEdge(100, false);
  EXPECT_TRUE(platform::IsReadableString(text, 99));
  EXPECT_TRUE(platform::IsReadableString(text, 100));
  EXPECT_FALSE(platform::IsReadableString(text, 101));
  EXPECT_FALSE(platform::IsReadableString(text, 100000));
}

// The check tells whether the terminator lies among the bytes it found
// readable: the caller needs no search of its own.
TEST_P(ReadableStringTest, TellsWhetherTheTerminatorWasMet) {
  const struct {
    bool ended;
    std::size_t maxBytes;
    bool terminated;
  } cases[] = {{true, 100, true},
               {true, 99, false},
               {true, 5000, true},
               {false, 100, false},
               {false, 1, false}};
  for (const auto& c : cases) {
    const char* text = AtTheEdge(100, c.ended);
    bool terminated = !c.terminated;
    EXPECT_TRUE(
        platform::IsReadableString(text, c.maxBytes, nullptr, &terminated));
    EXPECT_EQ(terminated, c.terminated) << c.ended << " " << c.maxBytes;
  }
}

TEST_P(ReadableStringTest, AcrossAPageBoundaryIntoTheGuard) {
  std::size_t length = GuardedPages::PageBytes() + 10;
  const char* text = AtTheEdge(length, false);
  EXPECT_TRUE(platform::IsReadableString(text, length));
  EXPECT_FALSE(platform::IsReadableString(text, length + 1));
  const char* terminated = AtTheEdge(length, true);
  EXPECT_TRUE(platform::IsReadableString(terminated, length + 1));
}

TEST_P(ReadableStringTest, StartingInsideTheGuard) {
  EXPECT_FALSE(platform::IsReadableString(pages.End(), 1));
  EXPECT_FALSE(platform::IsReadableString(pages.End() + 10, 5));
  // A limit of 0 reads nothing, so nothing can fail.
  EXPECT_TRUE(platform::IsReadableString(pages.End(), 0));
}

TEST_P(ReadableStringTest, ATerminatorWithinTheLimitEndsTheScan) {
  char* text = pages.Begin();
  std::strcpy(text, "cookie");
  EXPECT_TRUE(platform::IsReadableString(text, 7));
  EXPECT_TRUE(platform::IsReadableString(text, 3));
  EXPECT_TRUE(platform::IsReadableString("", 1));
}

// A memo knows only pages that were found readable: a string of the same
// call that runs on into the guard, or starts in it, is still refused.
TEST_P(ReadableStringTest, AMemoCoversOnlyThePagesFoundReadable) {
  platform::StringCheckMemo memo;
  char* first = pages.End() - 20;
  std::strcpy(first, "group");
  ASSERT_TRUE(platform::IsReadableString(first, 257, &memo));
  const char* runsOn = AtTheEdge(10, false);
  EXPECT_FALSE(platform::IsReadableString(runsOn, 257, &memo));
  EXPECT_TRUE(platform::IsReadableString(runsOn, 10, &memo));
  EXPECT_FALSE(platform::IsReadableString(pages.End(), 1, &memo));
  // The first of the two pages, which the memo has not seen, is asked
  // about and found readable.
  std::strcpy(pages.Begin(), "cookie");
  EXPECT_TRUE(platform::IsReadableString(pages.Begin(), 257, &memo));
}

INSTANTIATE_TEST_SUITE_P(
    Guards, ReadableStringTest,
    ::testing::Values(GuardedPages::Guard::kNoAccess,
                      GuardedPages::Guard::kReleased),
    [](const ::testing::TestParamInfo<GuardedPages::Guard>& info) {
      return info.param == GuardedPages::Guard::kNoAccess
                 ? std::string("NoAccess")
                 : std::string("Released");
    });

TEST(ReadableStringEdgeTest, NullAndUnmappedAddressesAreNotReadable) {
  EXPECT_FALSE(platform::IsReadableString(nullptr, 1));
  EXPECT_FALSE(platform::IsReadableString(nullptr, 261));
  // The lowest page is never mapped on either system.
  EXPECT_FALSE(
      platform::IsReadableString(reinterpret_cast<const char*>(16), 4));
}

}  // namespace
}  // namespace vornelix
