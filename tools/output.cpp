#include "output.h"

#include <cstdio>

namespace vornelix {
namespace tool {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintError(const std::string& text) {
  std::string line = "vornelix: " + text + "\n";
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

bool FinishOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace tool
}  // namespace vornelix
