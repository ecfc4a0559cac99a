// What the tool writes: results to standard output, errors to standard
// error, and the exit codes that its help documents.
#pragma once

#include <exception>
#include <string>

namespace vornelix {
namespace tool {

enum ExitCode {
  kExitOk = 0,
  // check: the file is not sound; import: a line was malformed; remove:
  // nothing that the names name was listed.
  kExitProblems = 1,
  // The data file is missing, empty, not a data file or (for a read-only
  // command) damaged, copy's destination holds a data file, or a system
  // call failed.
  kExitFailed = 2,
  // Wrong usage: an unknown command or option, a wrong number of operands,
  // a name that the list does not take.
  kExitUsage = 3,
};

// Writes the bytes as they are to standard output.
void Print(const std::string& text);

// Writes "vornelix: <text>" and a line break to standard error. Control
// bytes in `text` (from a path or a name) are escaped as in EscapedName, so
// that no message can move the cursor, retitle a terminal or forge a line;
// a message that quotes a name should still escape it itself, backslashes
// included, so that it reads back unambiguously.
void PrintError(const std::string& text);

// The message of an error on one line: the system's text ends with a line
// break, which is dropped.
std::string OneLine(const std::string& message);

// Flushes standard output; false, with *error set to the errno value of the
// first failed write (0 when the stream gave none), when the results could
// not all be written (a full disk, a closed pipe).
bool FinishOutput(int* error);

}  // namespace tool
}  // namespace vornelix
