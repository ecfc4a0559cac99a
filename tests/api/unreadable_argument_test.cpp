// Strings that run into an unreadable page are refused without a fault, and
// without a byte beyond the checked limit being read.
#include <gtest/gtest.h>

#include <cstring>

#include "support/guarded_page.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::GuardedPages;

class UnreadableArgumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vornelixFinalize();
    ASSERT_TRUE(pages.IsValid());
  }
  void TearDown() override { vornelixFinalize(); }

  // `length` non-zero bytes that end right before the guard page.
  const char* RunIntoGuard(std::size_t length) {
    char* text = pages.End() - length;
    std::memset(text, 'x', length);
    return text;
  }
  // A string of `length` bytes whose terminator is the last readable byte.
  const char* EndAtGuard(std::size_t length) {
    char* text = pages.End() - length - 1;
    std::memset(text, 'x', length);
    text[length] = '\0';
    return text;
  }

  GuardedPages pages;
};

TEST_F(UnreadableArgumentTest, NamesWithoutTerminatorBeforeTheLimitAreRefused) {
  // 257 bytes without a zero: the check reads exactly those and stops.
  EXPECT_EQ(vornelixAddTrackingCookie(RunIntoGuard(257), "c"),
            TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixAddTrackingCookie("g", RunIntoGuard(257)),
            TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixRemoveTrackingCookie(RunIntoGuard(257), nullptr),
            TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixRemoveTrackingCookie(nullptr, RunIntoGuard(257)),
            TC_E_INVALID_ARG);
  // Fewer bytes before the unreadable page: the string is unreadable.
  EXPECT_EQ(vornelixAddTrackingCookie(RunIntoGuard(10), "c"), TC_E_INVALID_ARG);
}

TEST_F(UnreadableArgumentTest,
       ANameSharingAPageWithAReadableOneIsStillChecked) {
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  // Both names in the last readable page; the second one runs into the
  // guard, so knowing the page readable for the first must not pass it.
  char* group = pages.End() - 40;
  std::strcpy(group, "group");
  const char* cookie = RunIntoGuard(10);
  EXPECT_EQ(vornelixAddTrackingCookie(group, cookie), TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixRemoveTrackingCookie(group, cookie), TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixAddTrackingCookie(group, EndAtGuard(10)), TC_ADDED);
}

TEST_F(UnreadableArgumentTest,
       DirectoryWithoutTerminatorBeforeTheLimitIsRefused) {
  EXPECT_EQ(vornelixInitialize(RunIntoGuard(261)), TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixInitialize(RunIntoGuard(5)), TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixAddTrackingCookie("g", "c"), TC_E_NOT_INITIALIZED);
}

TEST_F(UnreadableArgumentTest, StringsEndingAtTheLastReadableByteAreTaken) {
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie(EndAtGuard(256), "c"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("g", EndAtGuard(1)), TC_ADDED);
  EXPECT_EQ(vornelixRemoveTrackingCookie(EndAtGuard(256), EndAtGuard(3)),
            TC_OK);
}

}  // namespace
}  // namespace vornelix
