// errno values give the codes that Windows reports for the same failure.
#include <gtest/gtest.h>

#include <cerrno>

#include <stdexcept>
#include <string>

#include "lists/win32_exception.h"
#include "platform/platform.h"
#include "platform/posix/errno_map.h"

namespace vornelix {
namespace {

// Feeds a table of errno values to the POSIX backend's conversion in two parameterized tests: one
// checks the returned code alone, the other stores it as the last error, reads it back and asks
// for its message text. A separate test follows ENOENT from the last error into an exception, then
// shows the link gone once the same code is set directly. The last error is shared state, so both
// tests that read it set it first.
struct ErrnoCase {
  int error;
  std::uint32_t code;
};

class ErrnoMapTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapTest, GivesTheWin32Code) {
  EXPECT_EQ(platform::posixbackend::Win32ErrorFromErrno(GetParam().error),
            GetParam().code);
}

TEST_P(ErrnoMapTest, SetsTheLastErrorAndTheCodeHasText) {
  platform::posixbackend::SetLastErrorFromErrno(GetParam().error);
  EXPECT_EQ(platform::GetThreadLastError(), GetParam().code);
  std::string text;
  // Checks only that a text is found, not its wording; the row for errno 0 needs one too.
  EXPECT_TRUE(platform::FormatErrorText(GetParam().code, &text));
}

// Each row runs through both parameterized tests. Several errno values share a code (ENOENT and
// ENOTDIR both give kErrorPathNotFound), so the errno cannot be worked out from the code and has
// to be kept beside it. Without a name generator the cases are numbered by position, so a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMapTest,
    ::testing::Values(ErrnoCase{0, win32::kErrorSuccess},
                      ErrnoCase{ENOENT, win32::kErrorPathNotFound},
                      ErrnoCase{ENOTDIR, win32::kErrorPathNotFound},
                      ErrnoCase{EACCES, win32::kErrorAccessDenied},
                      ErrnoCase{EPERM, win32::kErrorAccessDenied},
                      ErrnoCase{EISDIR, win32::kErrorAccessDenied},
                      ErrnoCase{ENOMEM, win32::kErrorNotEnoughMemory},
                      ErrnoCase{ENOSPC, win32::kErrorDiskFull},
                      ErrnoCase{EDQUOT, win32::kErrorDiskFull},
                      ErrnoCase{EFBIG, win32::kErrorFileTooLarge},
                      ErrnoCase{ENAMETOOLONG, win32::kErrorFilenameExcedRange},
                      ErrnoCase{EMFILE, win32::kErrorTooManyOpenFiles},
                      ErrnoCase{ENFILE, win32::kErrorTooManyOpenFiles},
                      ErrnoCase{EROFS, win32::kErrorWriteProtect},
                      ErrnoCase{EBADF, win32::kErrorInvalidHandle},
                      ErrnoCase{EINVAL, win32::kErrorInvalidParameter},
                      ErrnoCase{EOVERFLOW, win32::kErrorInvalidParameter},
                      ErrnoCase{EEXIST, win32::kErrorFileExists},
                      ErrnoCase{ELOOP, win32::kErrorCantResolveFilename},
                      ErrnoCase{EIO, win32::kErrorIoDevice},
                      ErrnoCase{EBUSY, win32::kErrorBusy},
                      ErrnoCase{ETXTBSY, win32::kErrorSharingViolation},
                      ErrnoCase{EAGAIN, win32::kErrorLockViolation},
                      ErrnoCase{EDEADLK, win32::kErrorPossibleDeadlock},
                      ErrnoCase{EMLINK, win32::kErrorTooManyLinks},
                      ErrnoCase{EFAULT, win32::kErrorNoAccess},
                      ErrnoCase{ENOSYS, win32::kErrorInvalidFunction},
                      ErrnoCase{EOPNOTSUPP, win32::kErrorNotSupported},
                      ErrnoCase{ENODEV, win32::kErrorNotSupported},
                      ErrnoCase{ENXIO, win32::kErrorFileNotFound},
                      ErrnoCase{EPIPE, win32::kErrorBrokenPipe},
                      // Anything else: a general failure, never success.
                      ErrnoCase{EXDEV, win32::kErrorGenFailure},
                      ErrnoCase{9999, win32::kErrorGenFailure}));

// The errno value stays known beside the code it gave, for as long as the
// code is the last error, and an exception built from the code keeps it.
TEST(SystemErrorTest, TheErrnoBehindTheLastErrorTravelsWithTheException) {
  platform::posixbackend::SetLastErrorFromErrno(ENOENT);
  const std::uint32_t code = platform::GetThreadLastError();
  EXPECT_EQ(platform::SystemErrorBehind(code), ENOENT);
  // A code other than the last error must give 0, meaning no errno, rather than the ENOENT still
  // held for the current one.
  EXPECT_EQ(platform::SystemErrorBehind(code + 1), 0);
  // The constructor receives only the code, so the exception must be built while that code is
  // still the last error.
  Win32Exception<std::string, std::runtime_error> error(code);
  EXPECT_EQ(error.SystemError(), ENOENT);
  EXPECT_FALSE(platform::SystemErrorText(ENOENT).empty());

  // A code that the library sets itself has no errno behind it.
  platform::SetThreadLastError(code);
  // The number is the same as before, so a match on the code alone would wrongly still give
  // ENOENT.
  EXPECT_EQ(platform::SystemErrorBehind(code), 0);
  using SystemError = Win32Exception<std::string, std::runtime_error>;
  EXPECT_EQ(SystemError(code).SystemError(), 0);
  EXPECT_TRUE(platform::SystemErrorText(0).empty());
}

}  // namespace
}  // namespace vornelix
