// Texts for the Win32 error codes that this backend or the library sets.
// FormatMessageA has a text for every code; this layer has one for each
// code that can arise here and none for the rest, and a caller must treat a
// missing text exactly as a failed FormatMessageA.
#include "platform/platform.h"

namespace vornelix {
namespace platform {

namespace {

// One row pairs a code with its text. The texts are string literals, so the pointers stay valid
// for the life of the program and nobody frees them.
struct ErrorText {
  std::uint32_t code;
  const char* text;
};

// Every text ends in "\r\n", as FormatMessageA ends its system texts.
constexpr ErrorText kErrorTexts[] = {
    {win32::kErrorSuccess, "The operation succeeded.\r\n"},
    {win32::kErrorInvalidFunction,
     "The function is not available for this object.\r\n"},
    {win32::kErrorFileNotFound, "The file does not exist.\r\n"},
    {win32::kErrorPathNotFound,
     "The system cannot find the path specified.\r\n"},
    {win32::kErrorTooManyOpenFiles, "The process has too many files open.\r\n"},
    {win32::kErrorAccessDenied, "Access to the object is denied.\r\n"},
    {win32::kErrorInvalidHandle, "The handle is not valid.\r\n"},
    {win32::kErrorNotEnoughMemory,
     "There is not enough memory to complete the operation.\r\n"},
    {win32::kErrorWriteProtect, "The medium is write-protected.\r\n"},
    {win32::kErrorGenFailure,
     "The system could not carry out the operation.\r\n"},
    {win32::kErrorSharingViolation,
     "The file is in use by another process.\r\n"},
    {win32::kErrorLockViolation,
     "Another process has locked the file or a part of it.\r\n"},
    {win32::kErrorHandleDiskFull, "The disk is full.\r\n"},
    {win32::kErrorNotSupported, "The request is not supported.\r\n"},
    {win32::kErrorFileExists, "The file exists already.\r\n"},
    {win32::kErrorInvalidParameter, "A parameter is not valid.\r\n"},
    {win32::kErrorBrokenPipe, "The other end of the pipe has been closed.\r\n"},
    {win32::kErrorDiskFull, "There is not enough space on the disk.\r\n"},
    {win32::kErrorNegativeSeek,
     "The file pointer cannot be moved before the start of the file.\r\n"},
    {win32::kErrorBusy, "The resource is busy.\r\n"},
    {win32::kErrorFileTooLarge,
     "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {win32::kErrorAlreadyExists,
     "The object cannot be created because it exists already.\r\n"},
    {win32::kErrorFilenameExcedRange, "The file name is too long.\r\n"},
    {win32::kErrorDirectory, "The directory name is not valid.\r\n"},
    {win32::kErrorNotOwner, "The calling thread does not own the mutex.\r\n"},
    {win32::kErrorTooManyPosts,
     "The mutex has been taken too many times by its owner.\r\n"},
    {win32::kErrorMrMidNotFound, "There is no text for the error code.\r\n"},
    {win32::kErrorInvalidAddress, "The address is not valid.\r\n"},
    {win32::kErrorNoAccess, "The memory at the address cannot be read.\r\n"},
    {win32::kErrorFileInvalid,
     "The file cannot be used for this operation.\r\n"},
    {win32::kErrorIoDevice,
     "The request failed because of an input or output error on the "
     "device.\r\n"},
    {win32::kErrorPossibleDeadlock,
     "Waiting for the resource would deadlock.\r\n"},
    {win32::kErrorTooManyLinks, "The file has too many links.\r\n"},
    {win32::kErrorFileCorrupt,
     "The file or directory is damaged and cannot be read.\r\n"},
    {win32::kErrorCantAccessFile,
     "The file cannot be accessed by the system.\r\n"},
    {win32::kErrorCantResolveFilename,
     "The name of the file cannot be resolved.\r\n"},
};

// Walks the table from the top and stops at the first match, so the rows need no order, but a
// second row for the same code would never be reached. Zero is a code like the others:
// kErrorSuccess has a row, so null means only that no row matched.
const char* FindErrorText(std::uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

// Copies the text that FindErrorText gives into the caller's string, line ending included: 1392
// (ERROR_FILE_CORRUPT) gives "The file or directory is damaged and cannot be read.\r\n". Success
// leaves the thread's last error as it was. Every failure replaces it through SetThreadLastError,
// which also clears the errno value kept beside it, so a caller who still needs either must read
// it before calling.
bool FormatErrorText(std::uint32_t code, std::string* text) {
  if (text == nullptr) {
    SetThreadLastError(win32::kErrorInvalidParameter);
    return false;
  }
  const char* found = FindErrorText(code);
  if (found == nullptr) {
    // The string keeps its old content here. This code has a row of its own, so asking next for
    // the text of the new last error finds one.
    SetThreadLastError(win32::kErrorMrMidNotFound);
    return false;
  }
  // The copy may have to allocate, and an exception from that must not leave this function, whose
  // callers look for false and a last error. When assign throws, the string keeps what it held
  // before.
  try {
    text->assign(found);
  } catch (...) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace vornelix
