// printf into a std::string, for the one-line texts of the check and the
// repair; every such text is short.
#pragma once

#include <cstdio>
#include <string>

namespace vornelix {

template <typename... Args>
std::string Printed(const char* format, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

}  // namespace vornelix
