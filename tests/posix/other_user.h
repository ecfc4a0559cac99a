// For the tests that need users other than the one running them (CI runs
// the suite as root): a child process drops to another user and group, and
// the test makes directories and files of theirs.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vornelix {
namespace testing {

// Users and a group that no account of the system needs to have.
constexpr uid_t kUserA = 64001;
constexpr uid_t kUserB = 64002;
constexpr uid_t kStranger = 64003;
constexpr gid_t kSharedGroup = 64000;
constexpr gid_t kStrangersGroup = 64009;

inline bool IsRoot() { return geteuid() == 0; }

// Drops the calling process to `uid` and `gid` with the supplementary
// groups `groups`, for good. False when the system refuses.
inline bool BecomeUser(uid_t uid, gid_t gid,
                       const std::vector<gid_t>& groups = {}) {
  return setgroups(groups.size(), groups.data()) == 0 && setgid(gid) == 0 &&
         setuid(uid) == 0;
}

// Gives a path to an owner and a mode (as root).
inline bool Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
}

#define SKIP_UNLESS_ROOT() \
  if (!testing::IsRoot())  \
  GTEST_SKIP() << "needs root, to act as other users (CI runs as root)"

}  // namespace testing
}  // namespace vornelix
