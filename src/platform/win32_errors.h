// Win32 error codes that the library sets or reports itself. They are the
// same numbers on every system: the POSIX backend maps errno values onto
// them, and the format over words, the file-backed list and the other lists
// set them before raising.
#pragma once

#include <cstdint>

namespace vornelix {
namespace win32 {

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorHandleDiskFull = 39;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorBrokenPipe = 109;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorNegativeSeek = 131;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorFileTooLarge = 223;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorFilenameExcedRange = 206;
constexpr std::uint32_t kErrorDirectory = 267;
constexpr std::uint32_t kErrorNoAccess = 998;
constexpr std::uint32_t kErrorFileInvalid = 1006;
constexpr std::uint32_t kErrorPossibleDeadlock = 1131;
constexpr std::uint32_t kErrorTooManyLinks = 1142;
constexpr std::uint32_t kErrorFileCorrupt = 1392;
constexpr std::uint32_t kErrorNotOwner = 288;
constexpr std::uint32_t kErrorCantAccessFile = 1920;
constexpr std::uint32_t kErrorCantResolveFilename = 1921;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorTooManyPosts = 298;
constexpr std::uint32_t kErrorMrMidNotFound = 317;
constexpr std::uint32_t kErrorInvalidAddress = 487;

}  // namespace win32
}  // namespace vornelix
