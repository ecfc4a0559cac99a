// A shared-memory directory without room for the lock object: initialising
// fails cleanly with ERROR_DISK_FULL instead of leaving a host that dies of
// SIGBUS at the first write into a page that the file system cannot supply;
// with room, the object's pages are all reserved before use.
//
// Each case runs in a mount namespace of its own whose /dev/shm is a small
// tmpfs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lists/list_limits.h"
#include "platform/platform.h"
#include "platform/posix/shared_lock.h"
#include "platform/posix/shared_lock_layout.h"
#include "support/child_process.h"
#include "support/private_shm.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using platform::posix::kSharedLockExtendedObjectBytes;
using platform::posix::kSharedLockObjectBytes;

std::string LockObjectPath() {
  return "/dev/shm" + platform::posix::SharedLockObjectName(kLockName);
}

// An object of the least length, set up, as a build that knows no journal
// extension leaves it: this build makes one so where it may not make
// longer files.
bool MakeEarlierObject() {
  rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
  rlimit limited = saved;
  limited.rlim_cur = kSharedLockObjectBytes;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return false;
  platform::MutexHandle mutex = platform::OpenNamedMutex(kLockName);
  const bool made = mutex != nullptr && platform::CloseMutex(mutex);
  setrlimit(RLIMIT_FSIZE, &saved);
  struct stat status;
  return made && stat(LockObjectPath().c_str(), &status) == 0 &&
         status.st_size == static_cast<off_t>(kSharedLockObjectBytes);
}

// An object of full length whose pages were never reserved, as earlier
// builds of this library made it.
bool MakeSparseObject() {
  const int fd =
      open(LockObjectPath().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const bool made = ftruncate(fd, kSharedLockExtendedObjectBytes) == 0;
  close(fd);
  return made;
}

// Takes whatever room the tmpfs has left.
bool FillDirectory() {
  const int fd = open("/dev/shm/filler", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  return true;
}

bool Prepare(const std::string& setUp) {
  if (setUp == "none") return true;
  if (setUp == "earlier-and-full")
    return MakeEarlierObject() && FillDirectory();
  if (setUp == "sparse") return MakeSparseObject();
  return false;
}

// Enough writing operations to touch every page of the journal.
int AddMany() {
  for (int i = 0; i < 6000; ++i) {
    const std::string cookie = "c" + std::to_string(i);
    if (vornelixAddTrackingCookie("group", cookie.c_str()) != TC_ADDED)
      return 1;
  }
  return 0;
}

// args: set-up, data dir, "refused" or "works".
VORNELIX_CHILD(full_shm_initialize) {
  if (!Prepare(args.at(0))) return 2;
  const int result = vornelixInitialize(args.at(1).c_str());
  if (args.at(2) == "works") {
    if (result != TC_OK) return 3;
    if (AddMany() != 0) return 4;
    struct stat status;
    if (stat(LockObjectPath().c_str(), &status) != 0) return 5;
    if (static_cast<std::uint64_t>(status.st_blocks) * 512 <
        kSharedLockExtendedObjectBytes) {
      return 6;
    }
    return vornelixFinalize() == TC_OK ? 0 : 7;
  }
  if (result != TC_E_WIN32 ||
      platform::GetThreadLastError() != win32::kErrorDiskFull) {
    std::fprintf(stderr, "initialising gave %d, last error %u\n", result,
                 platform::GetThreadLastError());
    // Show what a host that went on would meet.
    if (result == TC_OK) AddMany();
    return 8;
  }
  // Nothing is left half made: the next try fails alike, and the library
  // is not initialised.
  if (vornelixInitialize(args.at(1).c_str()) != TC_E_WIN32 ||
      platform::GetThreadLastError() != win32::kErrorDiskFull) {
    return 9;
  }
  return vornelixFinalize() == TC_E_NOT_INITIALIZED ? 0 : 10;
}

struct FullShmCase {
  const char* label;
  std::size_t tmpfsBytes;
  const char* setUp;
  const char* outcome;
};

class FullShmTest : public ::testing::TestWithParam<FullShmCase> {};

TEST_P(FullShmTest, InitialisingFailsCleanlyWithoutRoomForTheLock) {
  const FullShmCase& c = GetParam();
  testing::TempDir data;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      c.tmpfsBytes, "full_shm_initialize", {c.setUp, data.path(), c.outcome});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  // -1: the host died (SIGBUS).
  EXPECT_EQ(run.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullShmTest,
    ::testing::Values(
        FullShmCase{"SmallerThanTheObject", 1u << 20, "none", "refused"},
        // An earlier build's object of the least length, and no room to
        // lengthen it.
        FullShmCase{"EarlierObjectNoRoomToGrow", 1u << 20, "earlier-and-full",
                    "refused"},
        // A full-length object left sparse, on a tmpfs too small for its
        // pages.
        FullShmCase{"SparseObjectTooLarge", 1u << 20, "sparse", "refused"},
        FullShmCase{"RoomEnough", 8u << 20, "none", "works"},
        FullShmCase{"SparseObjectWithRoom", 8u << 20, "sparse", "works"}),
    [](const ::testing::TestParamInfo<FullShmCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vornelix
