// How the tool reports a failed system call. Every such report is one line
// on standard error of the same shape:
//
//   vornelix: COMMAND: OBJECT: OPERATION: FAILURE
//
// OBJECT is the file the call was about, OPERATION what the
// tool was doing with it ("opening the data file"), and FAILURE the error:
// for a call through the library, the system's own text first (strerror on
// Linux), then the Win32 code and its text in parentheses,
// "No such file or directory (Win32 error 3: The system cannot find the
// path specified.)"; for what the library refuses on its own (a link under
// the data file's name, a file that is no data file), the tool's words for
// it, then the code; on Windows, whose own text is the Win32 text, that
// text and "(Win32 error CODE)". For a call of the C library (reading
// import's input, writing the results): the C library's text for errno.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lists/win32_exception.h"

namespace vornelix {
namespace tool {

// FAILURE, as above, for an error raised by the list.
std::string FailureText(
    const Win32Exception<std::string, std::runtime_error>& error);
// The same for a Win32 code and the system's number behind it (0: none),
// as the inspection library reports a failure.
std::string FailureText(std::uint32_t code, int systemError);

// The C library's text for an errno value.
std::string ErrnoText(int error);

// Prints the report described above.
void ReportFailure(const std::string& command, const std::string& object,
                   const std::string& operation, const std::string& failure);

// The data file's path for `dir` as the list composes it, or `dir` itself
// when that path would be too long for the system.
std::string DataFilePath(const std::string& dir);

}  // namespace tool
}  // namespace vornelix
