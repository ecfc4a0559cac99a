// A data file with holes on a full disk: a page of the mapping that lies
// over a hole gets its block only when it is first written, and a file
// system without room then raises SIGBUS in the writer. Holes come from a
// copy made sparse (cp --sparse=always) and from growth that a process
// began and never finished: the length set, the zeros of the new part
// never written, as a kill leaves it on a file system that cannot take
// blocks ahead (ext2). Every host must then fail cleanly with the code of
// a full disk, at initialisation or in the add that meets the hole, leave
// every byte as it was, and work again once there is room, with every
// entry kept and no hole left. A hole past the file size limit, which zeros
// cannot reach, is refused alike.
//
// Each case runs in a mount namespace of its own, on a small tmpfs (which
// takes blocks with fallocate) or ext2 on a loop device (which writes zeros
// over the holes instead).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "inspect/structure_check.h"
#include "store/file_layout.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/file_size_limit.h"
#include "support/holding_list.h"
#include "support/private_shm.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::DiskKind;

constexpr int kEntries = 1000;
// Chunks that the unfinished growth added: room for the tables that the
// adds of a running host move there.
constexpr std::uint64_t kHoleChunks = 40;

std::string Group(int i) { return "group " + std::to_string(i % 5); }
std::string Cookie(int i) {
  return "a cookie with a longer name, number " + std::to_string(i);
}

bool AddEntries(TCList& list) {
  for (int i = 0; i < kEntries; ++i) {
    if (!list.Add(Group(i).c_str(), Cookie(i).c_str())) return false;
  }
  return true;
}

// Where the first hole of the file begins; its length when it has none.
std::uint64_t FirstHole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  close(fd);
  return hole < 0 ? 0 : static_cast<std::uint64_t>(hole);
}

bool HasHole(const std::string& path) {
  return FirstHole(path) < testing::FileSize(path);
}

// args: dir, errno expected ("ENOSPC" or "EFBIG"), file size limit ("none"
// or bytes). A host that finds the hole at initialisation: it must be
// refused, with nothing else tried.
VORNELIX_CHILD(holes_host_refused) {
  const bool limited = args.at(2) != "none";
  testing::ScopedFileSizeLimit limit(
      limited ? std::strtoull(args.at(2).c_str(), nullptr, 10) : ~0ull);
  if (limited && !limit.IsSet()) return 2;
  const int expected = args.at(1) == "EFBIG" ? EFBIG : ENOSPC;
  errno = 0;
  const int result = vornelixInitialize(args.at(0).c_str());
  const int error = errno;
  if (result == TC_E_WIN32 && error == expected) return 0;
  limit.Lift();
  std::fprintf(stderr, "initialising gave %d, errno %d\n", result, error);
  if (result == TC_OK) {
    // Show what a host that went on would meet: writes into the holes.
    for (int i = 0; i < 4 * kEntries; ++i) {
      vornelixAddTrackingCookie("more", std::to_string(i).c_str());
    }
  }
  return 3;
}

// args: dir. With room: every entry is still there, new ones fit, and the
// file has no hole left.
VORNELIX_CHILD(holes_host_works) {
  const std::string dir = args.at(0);
  {
    FileTCList list(dir.c_str());
    for (int i = 0; i < kEntries; ++i) {
      if (list.Add(Group(i).c_str(), Cookie(i).c_str())) return 2;
    }
    if (!list.Add("after", "the hole")) return 3;
  }
  const std::string path = DataFile::ComposePath(dir.c_str());
  const testing::Words words = testing::ReadWords(path);
  if (!CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()))
           .empty()) {
    return 4;
  }
  return 0;
}

// args: dir. On a disk that is full again: writing anywhere inside the file
// needs no block that it lacks, and growth fails with the code of a full
// disk.
VORNELIX_CHILD(holes_host_backed) {
  FileTCList list(args.at(0).c_str());
  for (int i = 0;; ++i) {
    try {
      list.Add("backed", std::to_string(i).c_str());
    } catch (const TCList::Exception& error) {
      return error.Code() == win32::kErrorDiskFull ? 0 : 2;
    }
  }
}

// args: dir, ready file, go file. A host that was attached before the
// hole came: it goes on adding until the disk refuses.
VORNELIX_CHILD(holes_host_running) {
  FileTCList list(args.at(0).c_str());
  if (!list.Add("running", "before")) return 2;
  testing::WriteFileBytes(args.at(1), {});
  if (!testing::WaitForFile(args.at(2))) return 3;
  for (int i = 0; i < 100000; ++i) {
    try {
      list.Add("running", std::to_string(i).c_str());
    } catch (const TCList::Exception& error) {
      std::fprintf(stderr, "the add gave %u\n", error.Code());
      return error.Code() == win32::kErrorDiskFull ? 0 : 4;
    }
  }
  return 5;
}

// args: dir. Holding the lock, lengthens the file by a few chunks and dies
// before it writes their zeros, as a process of this library killed there
// leaves it on a file system that takes no blocks ahead (or one of a build
// that never did): the lock is abandoned, the new chunks are holes.
VORNELIX_CHILD(holes_unfinished_growth) {
  const std::string path = DataFile::ComposePath(args.at(0).c_str());
  testing::HoldingList list(args.at(0).c_str());
  list.Take();
  const std::uint64_t length = testing::FileSize(path);
  if (truncate(path.c_str(),
               static_cast<off_t>(length + kHoleChunks * kFileChunkBytes)) !=
      0) {
    return 2;
  }
  std::_Exit(9);
}

enum class Origin { kSparseCopy, kUnfinishedGrowth };
enum class Meets { kAtInitialisation, kWhileRunning, kPastTheSizeLimit };

struct HoleCase {
  const char* label;
  DiskKind disk;
  Origin origin;
  Meets meets;
};

struct Scene {
  std::string scratch;
  std::string disk;
  std::string dir;
  std::string path;
  std::string filler;
};

int Run(const std::string& name, const std::vector<std::string>& args) {
  ChildProcess child = ChildProcess::Start(name, args);
  return child.IsStarted() ? child.Wait() : -2;
}

// Fails the scenario with a code that names the step.
#define STEP(code, condition)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "step %d failed: %s\n", code, #condition); \
      return code;                                                    \
    }                                                                 \
  } while (0)

// The data file of `scene.dir`, with holes as `origin` leaves them.
int MakeFileWithHoles(const Scene& scene, Origin origin) {
  if (origin == Origin::kSparseCopy) {
    const std::string source = scene.scratch + "/source";
    STEP(20, mkdir(source.c_str(), 0700) == 0);
    {
      FileTCList list(source.c_str());
      STEP(21, AddEntries(list));
    }
    STEP(22, testing::RunSystemProgram(
                 "cp", {"--sparse=always",
                        DataFile::ComposePath(source.c_str()), scene.path}));
  } else {
    {
      FileTCList list(scene.dir.c_str());
      STEP(23, AddEntries(list));
    }
    STEP(24, Run("holes_unfinished_growth", {scene.dir}) == 9);
  }
  STEP(25, HasHole(scene.path));
  return 0;
}

// args: disk kind, scratch dir, case index.
int RunHoleCase(const HoleCase& c, const std::string& scratch) {
  Scene scene;
  scene.scratch = scratch;
  scene.disk = scratch + "/disk";
  scene.dir = scene.disk + "/list";
  scene.path = DataFile::ComposePath(scene.dir.c_str());
  scene.filler = scene.disk + "/filler";
  STEP(10, mkdir(scene.disk.c_str(), 0700) == 0);
  if (!testing::MountSmallDisk(c.disk, 2u << 20, scene.disk,
                               scratch + "/disk.img")) {
    return testing::kNoSmallDisk;
  }
  STEP(11, mkdir(scene.dir.c_str(), 0700) == 0);

  if (c.meets == Meets::kWhileRunning) {
    {
      FileTCList list(scene.dir.c_str());
      STEP(12, AddEntries(list));
    }
    ChildProcess host = ChildProcess::Start(
        "holes_host_running", {scene.dir, scratch + "/ready", scratch + "/go"});
    STEP(13, host.IsStarted() && testing::WaitForFile(scratch + "/ready"));
    STEP(14, Run("holes_unfinished_growth", {scene.dir}) == 9);
    STEP(15, HasHole(scene.path));
    STEP(16, testing::FillDisk(scene.filler));
    testing::WriteFileBytes(scratch + "/go", {});
    const int code = host.Wait();
    // -1: the host died of SIGBUS.
    if (code != 0) std::fprintf(stderr, "the host ended with %d\n", code);
    STEP(17, code == 0);
  } else {
    const int made = MakeFileWithHoles(scene, c.origin);
    if (made != 0) return made;
    const std::vector<unsigned char> before =
        testing::ReadFileBytes(scene.path);
    const bool limited = c.meets == Meets::kPastTheSizeLimit;
    if (!limited) STEP(30, testing::FillDisk(scene.filler));
    // The limit ends where the hole begins.
    const std::string limit =
        limited ? std::to_string(FirstHole(scene.path)) : "none";
    const std::string expected = limited ? "EFBIG" : "ENOSPC";
    // Every host is refused, not just the first; nothing changes.
    for (int host = 0; host < 2; ++host) {
      const int code = Run("holes_host_refused", {scene.dir, expected, limit});
      // -1: the host died of SIGBUS.
      if (code != 0)
        std::fprintf(stderr, "host %d ended with %d\n", host, code);
      STEP(31, code == 0);
    }
    STEP(32, testing::ReadFileBytes(scene.path) == before);
    if (!limited) STEP(33, unlink(scene.filler.c_str()) == 0);
  }

  STEP(40, unlink(scene.filler.c_str()) == 0 || errno == ENOENT);
  STEP(41, Run("holes_host_works", {scene.dir}) == 0);
  STEP(42, testing::FillDisk(scene.filler));
  STEP(43, Run("holes_host_backed", {scene.dir}) == 0);
  return 0;
}

const HoleCase kHoleCases[] = {
    {"SparseCopyOnTmpfs", DiskKind::kTmpfs, Origin::kSparseCopy,
     Meets::kAtInitialisation},
    {"SparseCopyOnExt2", DiskKind::kExt2, Origin::kSparseCopy,
     Meets::kAtInitialisation},
    {"UnfinishedGrowthOnTmpfs", DiskKind::kTmpfs, Origin::kUnfinishedGrowth,
     Meets::kAtInitialisation},
    {"UnfinishedGrowthOnExt2", DiskKind::kExt2, Origin::kUnfinishedGrowth,
     Meets::kAtInitialisation},
    {"UnfinishedGrowthBesideARunningHostOnTmpfs", DiskKind::kTmpfs,
     Origin::kUnfinishedGrowth, Meets::kWhileRunning},
    {"UnfinishedGrowthBesideARunningHostOnExt2", DiskKind::kExt2,
     Origin::kUnfinishedGrowth, Meets::kWhileRunning},
    // Zeros would have to be written past the limit: refused, no SIGXFSZ.
    {"HolePastTheFileSizeLimitOnExt2", DiskKind::kExt2,
     Origin::kUnfinishedGrowth, Meets::kPastTheSizeLimit},
};

// args: scratch dir, case index.
VORNELIX_CHILD(holes_scenario) {
  const std::size_t index = std::strtoul(args.at(1).c_str(), nullptr, 10);
  return RunHoleCase(kHoleCases[index], args.at(0));
}

class FileHolesTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileHolesTest, EveryHostFailsCleanlyAndWorksAgainWithRoom) {
  testing::TempDir scratch;
  const testing::PrivateShmRun run = testing::RunWithPrivateShm(
      8u << 20, "holes_scenario", {scratch.path(), std::to_string(GetParam())});
  if (run.skipped) GTEST_SKIP() << run.whySkipped;
  if (run.exitCode == testing::kNoSmallDisk) {
    GTEST_SKIP() << "no small "
                 << testing::DiskKindName(kHoleCases[GetParam()].disk)
                 << " could be mounted here (see the message above)";
  }
  EXPECT_EQ(run.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileHolesTest,
    ::testing::Range(std::size_t{0}, sizeof kHoleCases / sizeof kHoleCases[0]),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
      return std::string(kHoleCases[info.param].label);
    });

}  // namespace
}  // namespace vornelix
