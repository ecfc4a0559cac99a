#include "system_failure.h"

#include <cstring>

#include "file_list/data_file.h"
#include "output.h"
#include "platform/platform.h"

namespace vornelix {
namespace tool {

std::string FailureText(const SystemError& error) {
  std::string text = OneLine(error.what());
  std::string systemText = platform::SystemErrorText(error.SystemError());
  if (!systemText.empty()) text += " (" + systemText + ")";
  return text;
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

bool OpenSession(const std::string& command, const std::string& dir,
                 DataFileSession* session, DataFileSession::OpenResult* result,
                 DataFileSession::Access access) {
  try {
    *result = session->Open(dir.c_str(), access);
  } catch (const SystemError& error) {
    ReportFailure(command, DataFilePath(dir),
                  access == DataFileSession::Access::kRead
                      ? "opening the data file"
                      : "opening the data file for writing",
                  FailureText(error));
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace vornelix
