// Path conventions of POSIX: '/' is the only separator; a backslash is an
// ordinary character of a file name.
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace vornelix {
namespace platform {

char PathSeparator() { return '/'; }

bool EndsWithPathSeparator(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return path[std::strlen(path) - 1] == '/';
}

std::size_t MaxPathBytes() { return PATH_MAX; }

}  // namespace platform
}  // namespace vornelix
