#include "system_failure.h"

#include <cstring>

#include "file_list/data_file.h"
#include "output.h"
#include "platform/platform.h"
#include "platform/win32_errors.h"

namespace vornelix {
namespace tool {

namespace {

// What the library refuses on its own, without a system error behind the
// code, said as the tool's operator needs it.
const char* OwnRefusalText(std::uint32_t code) {
  switch (code) {
    case win32::kErrorCantAccessFile:
      return "a symbolic link stands under the data file's name, and no "
             "command follows one";
    case win32::kErrorFileInvalid:
      return "not a regular file, or not a vornelix data file (left as it "
             "is)";
    case win32::kErrorFileCorrupt:
      return "the data file is damaged (\"vornelix check\" shows where)";
    case win32::kErrorFilenameExcedRange:
      return "the path is too long";
    default:
      return nullptr;
  }
}

}  // namespace

std::string FailureText(
    const Win32Exception<std::string, std::runtime_error>& error) {
  return FailureText(error.Code(), error.SystemError());
}

std::string FailureText(std::uint32_t code, int systemError) {
  std::string win32Text;
  if (!platform::FormatErrorText(code, &win32Text)) win32Text.clear();
  win32Text = OneLine(win32Text);
  const std::string number = "Win32 error " + std::to_string(code);
  const std::string detail =
      win32Text.empty() ? number : number + ": " + win32Text;
  // The system's own text leads where the system numbers its errors
  // itself (strerror on Linux); the Win32 code follows for those who
  // compare it with what a host reads.
  const std::string systemText = platform::SystemErrorText(systemError);
  if (!systemText.empty()) return systemText + " (" + detail + ")";
  if (const char* own = OwnRefusalText(code)) {
    return std::string(own) + " (" + detail + ")";
  }
  if (win32Text.empty()) return number;
  return win32Text + " (" + number + ")";
}

std::string ErrnoText(int error) {
  // A stream may fail without an errno value of its own.
  return error != 0 ? std::strerror(error) : "an error without a number";
}

void ReportFailure(const std::string& command, const std::string& object,
                   const std::string& operation, const std::string& failure) {
  PrintError(command + ": " + object + ": " + operation + ": " + failure);
}

std::string DataFilePath(const std::string& dir) {
  std::string path = DataFile::ComposePath(dir.c_str());
  return path.empty() ? dir : path;
}

}  // namespace tool
}  // namespace vornelix
