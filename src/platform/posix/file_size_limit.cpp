/*
 * Compares a length with the soft RLIMIT_FSIZE, read afresh on each call, so a changed limit
 * counts from the next check.
 */
#include "platform/posix/file_size_limit.h"

#include <sys/resource.h>

#include <cerrno>

#include "platform/posix/errno_map.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

bool FileSizeLimitAllows(std::uint64_t length) {
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
  // A length equal to the limit passes: under 4096, 4096 is allowed and 4097 refused.
  return limit.rlim_cur == RLIM_INFINITY ||
         static_cast<std::uint64_t>(limit.rlim_cur) >= length;
}

bool CheckFileSizeLimit(std::uint64_t length) {
  return FileSizeLimitAllows(length) || FailWithErrno(EFBIG);
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
