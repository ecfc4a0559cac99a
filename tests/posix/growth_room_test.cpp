// Growth takes blocks ahead of the new length where the disk has room for
// them, and only what the length needs where it has not: a disk with room
// for the next chunks but not for the blocks ahead still lets the adds that
// need those chunks succeed, the one after them fails with ENOSPC, and the
// file keeps whole chunks and every acknowledged entry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "store/file_layout.h"
#include "support/adds_until_full.h"
#include "support/child_process.h"
#include "support/private_shm.h"
#include "support/small_disk.h"
#include "vornelix.h"

namespace vornelix {
namespace {

std::uint64_t LengthOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0
             ? static_cast<std::uint64_t>(status.st_size)
             : 0;
}

// Runs in a namespace of its own, whose small /dev/shm holds the data file.
VORNELIX_CHILD(growth_without_room_ahead) {
  (void)args;
  const std::string dir = "/dev/shm/data";
  const std::string file = dir + "/vornelix.dat";
  const std::string filler = "/dev/shm/filler";
  if (mkdir(dir.c_str(), 0700) != 0) return 2;
  if (vornelixInitialize(dir.c_str()) != TC_OK) return 3;
  if (!testing::FillDisk(filler)) return 4;
  // Room for three chunks' pages, far less than the blocks taken ahead.
  const std::uint64_t filled = LengthOf(filler);
  if (filled < 16 * 4096 ||
      truncate(filler.c_str(), static_cast<off_t>(filled - 16 * 4096)) != 0) {
    return 5;
  }
  const std::uint64_t before = LengthOf(file);
  const testing::AddsUntilRefused run = testing::AddUntilRefused();
  const std::uint64_t after = LengthOf(file);
  if (after <= before || after % kFileChunkBytes != 0) {
    std::fprintf(stderr, "length %llu, then %llu\n",
                 static_cast<unsigned long long>(before),
                 static_cast<unsigned long long>(after));
    return 6;
  }
  if (run.result != TC_E_UNEXPECTED || run.error != ENOSPC) {
    std::fprintf(stderr, "after %d adds: result %d, errno %d\n", run.added,
                 run.result, run.error);
    return 7;
  }
  if (unlink(filler.c_str()) != 0) return 8;
  if (vornelixInitialize(dir.c_str()) != TC_OK) return 9;
  if (!testing::AllStillListed(run.added)) return 10;
  if (vornelixAddTrackingCookie("group", "more") != TC_ADDED) return 11;
  return vornelixFinalize() == TC_OK ? 0 : 12;
}

TEST(GrowthRoomTest, ADiskWithoutRoomAheadStillGivesTheChunksItHas) {
  const testing::PrivateShmRun run =
      testing::RunWithPrivateShm(4u << 20, "growth_without_room_ahead", {});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace vornelix
