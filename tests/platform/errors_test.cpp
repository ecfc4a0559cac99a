// The last error and the error texts of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace vornelix {
namespace {

// Starting and joining a thread may set the last error of the thread that
// does it, so the values are set and read only between the two, with the
// threads stepping through atomics alone.
TEST(LastErrorTest, EachThreadHasItsOwn) {
  std::atomic<int> step{0};
  std::uint32_t seenByOther = 1;
  std::uint32_t setByOther = 0;
  std::thread other([&] {
    while (step.load() != 1) std::this_thread::yield();
    seenByOther = platform::GetThreadLastError();
    platform::SetThreadLastError(win32::kErrorDiskFull);
    setByOther = platform::GetThreadLastError();
    step = 2;
  });
  platform::SetThreadLastError(win32::kErrorAccessDenied);
  step = 1;
  while (step.load() != 2) std::this_thread::yield();
  std::uint32_t keptByThis = platform::GetThreadLastError();
  other.join();
  EXPECT_EQ(seenByOther, win32::kErrorSuccess);
  EXPECT_EQ(setByOther, win32::kErrorDiskFull);
  EXPECT_EQ(keptByThis, win32::kErrorAccessDenied);
}

// Every code that the layer or the library sets has a text, so that the
// message of an error is never cut short for them.
class ErrorTextTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ErrorTextTest, IsALineEndingInCrLf) {
  std::string text = "left over";
  ASSERT_TRUE(platform::FormatErrorText(GetParam(), &text));
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only";
  EXPECT_NE(text.find_first_not_of("\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    SetCodes, ErrorTextTest,
    ::testing::Values(win32::kErrorSuccess, win32::kErrorFileNotFound,
                      win32::kErrorPathNotFound, win32::kErrorTooManyOpenFiles,
                      win32::kErrorAccessDenied, win32::kErrorInvalidHandle,
                      win32::kErrorNotEnoughMemory, win32::kErrorWriteProtect,
                      win32::kErrorGenFailure, win32::kErrorSharingViolation,
                      win32::kErrorLockViolation, win32::kErrorNotSupported,
                      win32::kErrorFileExists, win32::kErrorInvalidParameter,
                      win32::kErrorDiskFull, win32::kErrorNegativeSeek,
                      win32::kErrorBusy, win32::kErrorAlreadyExists,
                      win32::kErrorFilenameExcedRange, win32::kErrorNotOwner,
                      win32::kErrorTooManyPosts, win32::kErrorInvalidAddress,
                      win32::kErrorNoAccess, win32::kErrorFileInvalid,
                      win32::kErrorIoDevice, win32::kErrorPossibleDeadlock,
                      win32::kErrorTooManyLinks, win32::kErrorFileCorrupt,
                      win32::kErrorCantResolveFilename,
                      win32::kErrorCantAccessFile));

TEST(ErrorTextTest, DistinctCodesHaveDistinctTexts) {
  std::string pathText;
  std::string accessText;
  ASSERT_TRUE(platform::FormatErrorText(win32::kErrorPathNotFound, &pathText));
  ASSERT_TRUE(
      platform::FormatErrorText(win32::kErrorAccessDenied, &accessText));
  EXPECT_NE(pathText, accessText);
}

// Codes in the range reserved for applications and HRESULT-like values:
// no system has a text for them.
class UnknownCodeTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(UnknownCodeTest, HasNoText) {
  std::string text;
  platform::SetThreadLastError(win32::kErrorSuccess);
  EXPECT_FALSE(platform::FormatErrorText(GetParam(), &text));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorMrMidNotFound);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnknownCodeTest,
                         ::testing::Values(0x2FFFFFFFu, 0x2000FFFFu,
                                           0x80000000u, 0xFFFFFFFFu));

}  // namespace
}  // namespace vornelix
