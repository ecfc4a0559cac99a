// How the tool reports a failed system call. Every such report is one line
// on standard error of the same shape:
//
//   vornelix: COMMAND: OBJECT: OPERATION: FAILURE
//
// OBJECT is the file the call was about, OPERATION what the
// tool was doing with it ("opening the data file"), and FAILURE the error:
// for a call through the library "Error: CODE: TEXT" with the Win32 code and
// its text, followed, where the system numbers its errors itself (Linux), by
// the system's own text for the number behind the code in parentheses; for
// a call of the C library (reading import's input, writing the results) the
// C library's text for errno.
#pragma once

#include <string>

#include "inspect/data_file_session.h"

namespace vornelix {
namespace tool {

// "Error: CODE: TEXT (SYSTEM TEXT)" for an error raised by the library or
// the session; " (SYSTEM TEXT)" only when a system number lies behind it.
std::string FailureText(const SystemError& error);

// The C library's text for an errno value.
std::string ErrnoText(int error);

// Prints the report described above.
void ReportFailure(const std::string& command, const std::string& object,
                   const std::string& operation, const std::string& failure);

// The data file's path for `dir` as the list composes it, or `dir` itself
// when that path would be too long for the system.
std::string DataFilePath(const std::string& dir);

// Opens `session` on the data file of `dir`, as `command`. When a system
// call fails or the file's lock cannot be had, reports it, naming the file,
// and returns false.
bool OpenSession(
    const std::string& command, const std::string& dir,
    DataFileSession* session, DataFileSession::OpenResult* result,
    DataFileSession::Access access = DataFileSession::Access::kRead);

}  // namespace tool
}  // namespace vornelix
