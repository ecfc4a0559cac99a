// Where a lock cannot be given the room it needs, initialising fails
// cleanly with a code instead of leaving a host that dies of SIGBUS at the
// first write into a page the file system cannot supply, or of SIGXFSZ:
// the named mutex of memory lists on a full /dev/shm, and the lock file of
// a data file on a full disk or beyond RLIMIT_FSIZE. With room, every page
// of the lock file is taken before it is mapped.
//
// The cases that fill a file system run in a mount namespace of their own
// whose /dev/shm is a small tmpfs (the data directory lies in it too).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "platform/platform.h"
#include "platform/posix/lock/lock_file_layout.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/private_shm.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using platform::posixbackend::kLockFileBytes;

constexpr char kDataDir[] = "/dev/shm/data";

// Takes whatever room the tmpfs has left.
bool FillShm() {
  const int fd = open("/dev/shm/filler", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  return true;
}

// A data file with one entry, made where there is room (args: the words of
// a fresh file are enough to tell whether it was touched).
bool PlaceDataFile() {
  std::error_code error;
  std::filesystem::create_directory(kDataDir, error);
  const std::string path = std::string(kDataDir) + "/" + DataFile::kFileName;
  testing::WriteWords(path, testing::FreshFileWords());
  return testing::FileExists(path);
}

std::uint64_t BlocksOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0
             ? static_cast<std::uint64_t>(status.st_blocks) * 512
             : 0;
}

// A lock file of its full length that was never given its blocks, as
// `cp --sparse=always` leaves one.
bool PlaceSparseLockFile() {
  const std::string path =
      std::string(kDataDir) + "/" + DataFile::kLockFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const bool made = ftruncate(fd, kLockFileBytes) == 0;
  close(fd);
  return made && BlocksOf(path) < kLockFileBytes / 4;
}

bool Prepare(const std::string& setUp) {
  if (setUp == "full") return FillShm();
  if (setUp == "data-file-full") return PlaceDataFile() && FillShm();
  if (setUp == "sparse-lock-full")
    return PlaceDataFile() && PlaceSparseLockFile() && FillShm();
  if (setUp == "sparse-lock") return PlaceDataFile() && PlaceSparseLockFile();
  return false;
}

// Enough writing operations to touch every page of the journal.
int AddMany() {
  for (int i = 0; i < 3000; ++i) {
    const std::string cookie = "c" + std::to_string(i);
    if (vornelixAddTrackingCookie("group", cookie.c_str()) != TC_ADDED)
      return 1;
  }
  return 0;
}

bool IsDiskFull(int result) {
  return result == TC_E_WIN32 &&
         platform::GetThreadLastError() == win32::kErrorDiskFull;
}

// args: set-up, list ("memory" or "file"), "refused" or "works".
VORNELIX_CHILD(lock_room_initialize) {
  if (!Prepare(args.at(0))) return 2;
  const bool memory = args.at(1) == "memory";
  const char* dir = memory ? nullptr : kDataDir;
  const std::string dataFile =
      std::string(kDataDir) + "/" + DataFile::kFileName;
  const std::vector<unsigned char> before = testing::ReadFileBytes(dataFile);
  const int result = vornelixInitialize(dir);
  if (args.at(2) == "works") {
    if (result != TC_OK) return 3;
    if (AddMany() != 0) return 4;
    if (vornelixFinalize() != TC_OK) return 5;
    const std::string lock =
        std::string(kDataDir) + "/" + DataFile::kLockFileName;
    return memory || BlocksOf(lock) >= kLockFileBytes ? 0 : 6;
  }
  if (!IsDiskFull(result)) {
    std::fprintf(stderr, "initialising gave %d, last error %u\n", result,
                 platform::GetThreadLastError());
    // Show what a host that went on would meet.
    if (result == TC_OK) AddMany();
    return 8;
  }
  // Nothing is left half made: the next try fails alike, the library is
  // not initialised, and the data file is as it was.
  if (!IsDiskFull(vornelixInitialize(dir))) return 9;
  if (vornelixFinalize() != TC_E_NOT_INITIALIZED) return 10;
  return testing::ReadFileBytes(dataFile) == before ? 0 : 11;
}

struct RoomCase {
  const char* label;
  std::size_t tmpfsBytes;
  const char* setUp;
  const char* list;
  const char* outcome;
};

class LockRoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(LockRoomTest, InitialisingFailsCleanlyWithoutRoomForTheLock) {
  const RoomCase& c = GetParam();
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      c.tmpfsBytes, "lock_room_initialize", {c.setUp, c.list, c.outcome});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  // -1: the host died (SIGBUS).
  EXPECT_EQ(run.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockRoomTest,
    ::testing::Values(RoomCase{"MemoryListOnAFullShm", 64u << 10, "full",
                               "memory", "refused"},
                      RoomCase{"LockFileOnAFullDisk", 256u << 10,
                               "data-file-full", "file", "refused"},
                      // A lock file left sparse, on a file system without room
                      // for its pages.
                      RoomCase{"SparseLockFileOnAFullDisk", 256u << 10,
                               "sparse-lock-full", "file", "refused"},
                      RoomCase{"SparseLockFileWithRoom", 8u << 20,
                               "sparse-lock", "file", "works"}),
    [](const ::testing::TestParamInfo<RoomCase>& info) {
      return std::string(info.param.label);
    });

// args: dir. With SIGXFSZ as the system leaves it (it ends the process)
// and files limited below the lock file's length.
VORNELIX_CHILD(lock_room_file_size_limit) {
  signal(SIGXFSZ, SIG_DFL);
  const rlim_t limit = 64 * 1024;
  rlimit files{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &files) != 0) return 2;
  errno = 0;
  const int result = vornelixInitialize(args.at(0).c_str());
  const int error = errno;
  if (result != TC_E_WIN32 ||
      platform::GetThreadLastError() != win32::kErrorFileTooLarge ||
      error != EFBIG) {
    std::fprintf(stderr, "initialising gave %d, last error %u, errno %d\n",
                 result, platform::GetThreadLastError(), error);
    return 3;
  }
  return 0;
}

TEST(LockRoomTest, ALockFileLongerThanTheProcessMayMakeIsRefused) {
  testing::TempDir dir;
  const std::string file = dir.File(DataFile::kFileName);
  testing::WriteWords(file, testing::FreshFileWords());
  const std::vector<unsigned char> before = testing::ReadFileBytes(file);
  EXPECT_EQ(
      testing::ChildProcess::Start("lock_room_file_size_limit", {dir.path()})
          .Wait(),
      0);
  EXPECT_EQ(testing::ReadFileBytes(file), before);
}

// A memory list needs /dev/shm, a file list does not: with /dev/shm full a
// file list works.
VORNELIX_CHILD(lock_room_file_list_beside_a_full_shm) {
  if (!FillShm()) return 2;
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 3;
  if (AddMany() != 0) return 4;
  return vornelixFinalize() == TC_OK ? 0 : 5;
}

TEST(LockRoomTest, AFileListNeedsNoSharedMemory) {
  testing::TempDir dir;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      64u << 10, "lock_room_file_list_beside_a_full_shm", {dir.path()});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace vornelix
