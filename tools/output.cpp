#include "output.h"

#include <cerrno>
#include <cstdio>

#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {
// The errno value of the first write to standard output that failed; the
// later writes of a run may fail for the same reason or none.
int firstWriteError = 0;
bool writeFailed = false;

void NoteWriteFailure() {
  if (writeFailed) return;
  writeFailed = true;
  firstWriteError = errno;
}
}  // namespace

void Print(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    NoteWriteFailure();
  }
}

void PrintError(const std::string& text) {
  std::string line = "vornelix: " + WithoutControlBytes(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string OneLine(const std::string& message) {
  std::string line = message;
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool FinishOutput(int* error) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteWriteFailure();
  *error = firstWriteError;
  return !writeFailed;
}

}  // namespace tool
}  // namespace vornelix
