// For the tests of a host whose disk fills while it adds: adds of numbered
// cookies of one group through the exports until one is refused, and the
// check that every acknowledged one is still listed afterwards.
#pragma once

#include <cerrno>
#include <string>

#include "vornelix.h"

namespace vornelix {
namespace testing {

inline std::string FullDiskCookie(int i) {
  return "cookie-" + std::to_string(i);
}
constexpr const char* kFullDiskGroup = "group";

// How a run of adds ended: the number added, and the result and errno of
// the one that was not TC_ADDED.
struct AddsUntilRefused {
  int added = 0;
  int result = TC_ADDED;
  int error = 0;
};

// Adds FullDiskCookie(0), (1), ... to kFullDiskGroup until an add is not
// TC_ADDED, at most 100,000 of them.
inline AddsUntilRefused AddUntilRefused() {
  AddsUntilRefused run;
  for (; run.added < 100000; ++run.added) {
    const std::string cookie = FullDiskCookie(run.added);
    errno = 0;
    run.result = vornelixAddTrackingCookie(kFullDiskGroup, cookie.c_str());
    run.error = errno;
    if (run.result != TC_ADDED) break;
  }
  return run;
}

// Whether the first `added` cookies are all listed.
inline bool AllStillListed(int added) {
  for (int i = 0; i < added; ++i) {
    const std::string cookie = FullDiskCookie(i);
    if (vornelixAddTrackingCookie(kFullDiskGroup, cookie.c_str()) !=
        TC_ALREADY_LISTED) {
      return false;
    }
  }
  return true;
}

}  // namespace testing
}  // namespace vornelix
