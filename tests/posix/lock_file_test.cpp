// The lock file beside a data file: where and how it is made, which one is
// trusted, and what is refused, untouched, under its name; a data file of
// another user in a directory that everybody may write to; set-ups cut
// short, mutexes left held by threads that no longer exist, and many
// processes that come at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "platform/posix/lock/lock_file_layout.h"
#include "posix/host_steps.h"
#include "posix/other_user.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/file_lock.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using platform::posixbackend::kLockFileBytes;
using platform::posixbackend::LockFileCounters;
using platform::posixbackend::LockFileHeader;
using testing::ChildProcess;
using testing::TempDir;

std::string LockPath(const TempDir& dir) {
  return dir.File(DataFile::kLockFileName);
}
std::string DataPath(const TempDir& dir) {
  return dir.File(DataFile::kFileName);
}

// An independent mapping of a lock file, to look at it from outside.
class LockFileView {
 public:
  explicit LockFileView(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR);
    if (fd_ < 0) return;
    void* base = mmap(nullptr, kLockFileBytes, PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd_, 0);
    if (base != MAP_FAILED) base_ = static_cast<char*>(base);
  }
  ~LockFileView() {
    if (base_ != nullptr) munmap(base_, kLockFileBytes);
    if (fd_ >= 0) close(fd_);
  }
  LockFileView(const LockFileView&) = delete;
  LockFileView& operator=(const LockFileView&) = delete;

  bool IsValid() const { return base_ != nullptr; }
  LockFileHeader* Header() const {
    return reinterpret_cast<LockFileHeader*>(base_);
  }
  LockFileCounters* Counters() const {
    return reinterpret_cast<LockFileCounters*>(
        base_ + platform::posixbackend::kLockFileCountersOffset);
  }
  pthread_mutex_t* Mutex() const {
    return reinterpret_cast<pthread_mutex_t*>(
        base_ + platform::posixbackend::kLockFileMutexOffset);
  }

 private:
  int fd_ = -1;
  char* base_ = nullptr;
};

struct stat StatOf(const std::string& path) {
  struct stat status = {};
  lstat(path.c_str(), &status);
  return status;
}

TEST(LockFileTest, IsMadeBesideTheDataFileForIt) {
  TempDir dir;
  { FileTCList list(dir.path().c_str()); }
  const struct stat data = StatOf(DataPath(dir));
  const struct stat lock = StatOf(LockPath(dir));
  ASSERT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_size, static_cast<off_t>(kLockFileBytes));
  // Every block taken before it was mapped.
  EXPECT_GE(static_cast<std::uint64_t>(lock.st_blocks) * 512, kLockFileBytes);
  EXPECT_EQ(lock.st_uid, data.st_uid);
  EXPECT_EQ(lock.st_gid, data.st_gid);
  EXPECT_EQ(lock.st_mode & 07777, data.st_mode & 07777);
  LockFileView view(LockPath(dir));
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(view.Header()->magic, platform::posixbackend::kLockFileMagic);
  EXPECT_EQ(view.Header()->layoutVersion,
            platform::posixbackend::kLockFileLayoutVersion);
  EXPECT_EQ(view.Header()->mutexAbi, platform::posixbackend::kLockFileMutexAbi);
  EXPECT_EQ(view.Header()->state.load(),
            platform::posixbackend::kLockFileReady);
  EXPECT_EQ(view.Header()->dataDevice, static_cast<std::uint64_t>(data.st_dev));
  EXPECT_EQ(view.Header()->dataNode, static_cast<std::uint64_t>(data.st_ino));
  EXPECT_GE(view.Header()->generation, 1u);
  EXPECT_EQ(view.Counters()->changesBegun.load(),
            view.Counters()->changesEnded.load());
}

// Each time nobody has the file open, the next host sets the lock up afresh:
// the generation and the change counter only ever go on.
TEST(LockFileTest, ASetUpMovesTheGenerationAndTheCounterOn) {
  TempDir dir;
  std::uint64_t generation = 0;
  std::uint64_t begun = 0;
  for (int round = 0; round < 3; ++round) {
    {
      FileTCList list(dir.path().c_str());
      ASSERT_TRUE(list.Add("g", ("c" + std::to_string(round)).c_str()));
    }
    LockFileView view(LockPath(dir));
    ASSERT_TRUE(view.IsValid());
    EXPECT_GT(view.Header()->generation, generation);
    EXPECT_GT(view.Counters()->changesBegun.load(), begun);
    generation = view.Header()->generation;
    begun = view.Counters()->changesBegun.load();
  }
}

long MinorFaults() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The journal's pages are mapped in when the lock is opened: the first
// write to each of them costs no page fault inside an operation.
TEST(LockFileTest, TheFirstWritesToTheJournalTakeNoPageFaults) {
  TempDir dir;
  FileTCList list(dir.path().c_str());
  testing::DataFileLockView lock(dir.path());
  ASSERT_TRUE(lock.HasArea());
  const platform::CoordinationArea& area = lock.Area();
  std::size_t pages = 0;
  const long before = MinorFaults();
  for (std::size_t i = 0; i < area.journalBytes; i += 4096, ++pages)
    area.journal[i] = 0;
  // Without the pages mapped in, each page faults once; what remains are
  // the faults of other memory (a sanitizer's shadow of these pages, say).
  const long faults = MinorFaults() - before;
  EXPECT_LT(faults, static_cast<long>(pages / 4)) << pages << " pages written";
}

// The owner, group and read and write bits of the data file: root taking a
// user's file makes the lock file the user's, so that the user's hosts take
// it too.
TEST(LockFileTest, RootMakesItWithTheDataFilesOwnerGroupAndMode) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  testing::WriteWords(DataPath(dir), testing::FreshFileWords());
  ASSERT_TRUE(testing::Own(DataPath(dir), testing::kUserA,
                           testing::kSharedGroup, 0640));
  { FileTCList list(dir.path().c_str()); }
  const struct stat lock = StatOf(LockPath(dir));
  EXPECT_EQ(lock.st_uid, testing::kUserA);
  EXPECT_EQ(lock.st_gid, testing::kSharedGroup);
  EXPECT_EQ(lock.st_mode & 07777, 0640u);
}

// --- What is refused under the name --------------------------------------

struct RefusedCase {
  const char* label;
  bool needsRoot;
  // Puts something under the lock file's name of `dir`.
  std::function<void(const TempDir& dir)> plant;
  std::uint32_t error;
};

void PlantLink(const TempDir& dir) {
  testing::WriteFileBytes(dir.File("target"), {});
  symlink(dir.File("target").c_str(), LockPath(dir).c_str());
}
void PlantDanglingLink(const TempDir& dir) {
  symlink(dir.File("nowhere").c_str(), LockPath(dir).c_str());
}
void PlantDirectory(const TempDir& dir) { mkdir(LockPath(dir).c_str(), 0700); }
void PlantFifo(const TempDir& dir) { mkfifo(LockPath(dir).c_str(), 0600); }
void PlantForeign(const TempDir& dir) {
  testing::WriteFileBytes(LockPath(dir), std::vector<unsigned char>(100, 0xAB));
  chmod(LockPath(dir).c_str(), 0600);
}
void PlantOthersLockFile(const TempDir& dir) {
  testing::WriteFileBytes(LockPath(dir), {});
  testing::Own(LockPath(dir), testing::kStranger, testing::kStrangersGroup,
               0600);
}
void PlantWideLockFile(const TempDir& dir) {
  testing::WriteFileBytes(LockPath(dir), {});
  chmod(LockPath(dir).c_str(), 0666);
}
void PlantOtherGroupsLockFile(const TempDir& dir) {
  testing::Own(DataPath(dir), 0, testing::kSharedGroup, 0660);
  testing::WriteFileBytes(LockPath(dir), {});
  testing::Own(LockPath(dir), 0, testing::kStrangersGroup, 0660);
}

class RefusedLockFileTest : public ::testing::TestWithParam<RefusedCase> {};

// Refused with a code, and neither the data file nor what stands under the
// lock file's name is touched.
TEST_P(RefusedLockFileTest, IsRefusedAndNothingIsTouched) {
  const RefusedCase& c = GetParam();
  if (c.needsRoot && !testing::IsRoot()) {
    GTEST_SKIP() << "needs root, to make files of other users";
  }
  TempDir dir;
  testing::WriteWords(DataPath(dir), testing::FreshFileWords());
  chmod(DataPath(dir).c_str(), 0600);
  c.plant(dir);
  const std::vector<unsigned char> data = testing::ReadFileBytes(DataPath(dir));
  const struct stat before = StatOf(LockPath(dir));
  const std::vector<unsigned char> planted =
      S_ISREG(before.st_mode) ? testing::ReadFileBytes(LockPath(dir))
                              : std::vector<unsigned char>();
  vornelixFinalize();
  EXPECT_EQ(vornelixInitialize(dir.path().c_str()), TC_E_WIN32);
  EXPECT_EQ(platform::GetThreadLastError(), c.error);
  EXPECT_EQ(vornelixFinalize(), TC_E_NOT_INITIALIZED);
  EXPECT_EQ(testing::ReadFileBytes(DataPath(dir)), data);
  const struct stat after = StatOf(LockPath(dir));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_size, before.st_size);
  if (S_ISREG(before.st_mode)) {
    EXPECT_EQ(testing::ReadFileBytes(LockPath(dir)), planted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLockFileTest,
    ::testing::Values(
        RefusedCase{"ALink", false, PlantLink, win32::kErrorCantAccessFile},
        RefusedCase{"ADanglingLink", false, PlantDanglingLink,
                    win32::kErrorCantAccessFile},
        RefusedCase{"ADirectory", false, PlantDirectory,
                    win32::kErrorFileInvalid},
        RefusedCase{"AFifo", false, PlantFifo, win32::kErrorFileInvalid},
        RefusedCase{"AnotherProgramsFile", false, PlantForeign,
                    win32::kErrorFileInvalid},
        RefusedCase{"AnotherUsersLockFile", true, PlantOthersLockFile,
                    win32::kErrorAccessDenied},
        RefusedCase{"WritableByOthersBesideAPrivateDataFile", false,
                    PlantWideLockFile, win32::kErrorAccessDenied},
        RefusedCase{"WritableByAnotherGroup", true, PlantOtherGroupsLockFile,
                    win32::kErrorAccessDenied}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      return std::string(info.param.label);
    });

// --- Data files of other users -------------------------------------------

// args: dir, uid. 0 when initialising as that user is refused with
// ERROR_ACCESS_DENIED and nothing is made or changed; 1 when it works.
VORNELIX_CHILD(lock_file_other_users_file) {
  if (!testing::BecomeUser(std::stoul(args.at(1)), std::stoul(args.at(1)))) {
    return 90;
  }
  const std::string data = args.at(0) + "/" + DataFile::kFileName;
  const std::vector<unsigned char> before = testing::ReadFileBytes(data);
  const int result = vornelixInitialize(args.at(0).c_str());
  if (result == TC_OK) {
    const std::string cookie = "c" + args.at(1);
    const bool added =
        vornelixAddTrackingCookie("g", cookie.c_str()) == TC_ADDED;
    vornelixFinalize();
    return added ? 1 : 3;
  }
  if (result != TC_E_WIN32 ||
      platform::GetThreadLastError() != win32::kErrorAccessDenied) {
    return 4;
  }
  return testing::ReadFileBytes(data) == before ? 0 : 5;
}

// A file that another user put, open to all, in a directory that everybody
// may write to (a sticky /tmp) is refused: its owner would read the list.
// In a directory that only its owner may write to it is the owner's file
// shared on purpose, and root may open any user's file.
TEST(OtherUsersDataFileTest, IsRefusedOnlyInADirectoryWritableByOthers) {
  SKIP_UNLESS_ROOT();
  for (mode_t directory : {01777, 0777, 0755}) {
    SCOPED_TRACE(directory);
    TempDir dir;
    ASSERT_TRUE(
        testing::Own(dir.path(), testing::kUserA, testing::kUserA, directory));
    testing::WriteWords(DataPath(dir), testing::FreshFileWords());
    ASSERT_TRUE(
        testing::Own(DataPath(dir), testing::kUserA, testing::kUserA, 0666));
    // The owner's own host made the lock file, open to all as the file is.
    ASSERT_EQ(ChildProcess::Start("lock_file_other_users_file",
                                  {dir.path(), std::to_string(testing::kUserA)})
                  .Wait(),
              1);
    const bool open = (directory & S_IWOTH) != 0;
    EXPECT_EQ(ChildProcess::Start("lock_file_other_users_file",
                                  {dir.path(), std::to_string(testing::kUserB)})
                  .Wait(),
              open ? 0 : 1);
    FileTCList root(dir.path().c_str());
    EXPECT_FALSE(
        root.Add("g", ("c" + std::to_string(testing::kUserA)).c_str()));
  }
}

// --- Set-ups cut short and mutexes left held -----------------------------

// args: lock file. Holds the lock file's mutex while the kernel knows
// nothing of it (as the owner of a mutex in a file from before a reboot,
// which no robust list names), then waits to be killed.
VORNELIX_CHILD(lock_file_hold_unknown_to_the_kernel) {
  LockFileView view(args.at(0));
  if (!view.IsValid()) return 2;
  // A null list head: the kernel then walks no list when the process ends.
  if (syscall(SYS_set_robust_list, nullptr, sizeof(robust_list_head)) != 0) {
    return 4;
  }
  if (pthread_mutex_lock(view.Mutex()) != 0) return 3;
  testing::WriteFileBytes(args.at(0) + ".held", {});
  testing::WaitForFile(args.at(0) + ".never");
  return 0;
}

// args: dir. A host that must get the lock and add.
VORNELIX_CHILD(lock_file_next_host) {
  testing::Host host("next");
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  host.Add("next", "entry", TC_ADDED);
  host.Add("first", "entry", TC_ALREADY_LISTED);
  vornelixFinalize();
  return host.ExitCode();
}

// What the next host finds in the lock file that a process left.
struct LeftCase {
  const char* label;
  void (*leave)(const TempDir& dir);
};

// A mutex held by a thread that no longer exists and that no robust list
// names would stop everyone: the next host, with nobody else attached,
// sets up a fresh one.
void LeaveHeldMutex(const TempDir& dir) {
  ChildProcess holder = ChildProcess::Start(
      "lock_file_hold_unknown_to_the_kernel", {LockPath(dir)});
  testing::WaitForFile(LockPath(dir) + ".held");
  holder.Kill();
}
// A set-up killed half-way: neither the state nor the mutex are whole.
void LeaveSetUpCutShort(const TempDir& dir) {
  LockFileView view(LockPath(dir));
  if (!view.IsValid()) return;
  LockFileHeader* header = view.Header();
  header->state.store(0);
  std::memset(reinterpret_cast<char*>(header) +
                  platform::posixbackend::kLockFileMutexOffset,
              0xA5, platform::posixbackend::kLockFileMutexBytes);
}
// Zeros, as a set-up killed before it wrote anything leaves.
void LeaveZeros(const TempDir& dir) {
  testing::WriteFileBytes(LockPath(dir),
                          std::vector<unsigned char>(kLockFileBytes, 0));
}
// An empty file, as a kill between creating and lengthening leaves.
void LeaveEmpty(const TempDir& dir) {
  testing::WriteFileBytes(LockPath(dir), {});
}

class LeftLockFileTest : public ::testing::TestWithParam<LeftCase> {};

TEST_P(LeftLockFileTest, TheNextHostSetsItUpAfresh) {
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    ASSERT_TRUE(list.Add("first", "entry"));
  }
  GetParam().leave(dir);
  // A host stuck on the mutex would never end; the child's guard is the
  // test's own hang guard.
  EXPECT_EQ(ChildProcess::Start("lock_file_next_host", {dir.path()}).Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftLockFileTest,
    ::testing::Values(LeftCase{"AMutexHeldByAThreadThatIsGone", LeaveHeldMutex},
                      LeftCase{"ASetUpCutShort", LeaveSetUpCutShort},
                      LeftCase{"Zeros", LeaveZeros},
                      LeftCase{"AnEmptyFile", LeaveEmpty}),
    [](const ::testing::TestParamInfo<LeftCase>& info) {
      return std::string(info.param.label);
    });

// --- The lock of another data file ----------------------------------------

// A lock file linked here from beside another data file, while that one's
// hosts use it, is theirs: refused. Once nobody uses it, it is set up
// afresh for this data file.
TEST(LockFileTest, AnotherDataFilesLockIsNeverTaken) {
  TempDir mine;
  TempDir theirs;
  testing::WriteWords(DataPath(mine), testing::FreshFileWords());
  {
    FileTCList other(theirs.path().c_str());
    ASSERT_EQ(link(LockPath(theirs).c_str(), LockPath(mine).c_str()), 0);
    vornelixFinalize();
    EXPECT_EQ(vornelixInitialize(mine.path().c_str()), TC_E_WIN32);
    EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorSharingViolation);
    EXPECT_TRUE(other.Add("theirs", "entry"));
  }
  FileTCList list(mine.path().c_str());
  EXPECT_TRUE(list.Add("mine", "entry"));
  LockFileView view(LockPath(mine));
  EXPECT_EQ(view.Header()->dataNode,
            static_cast<std::uint64_t>(StatOf(DataPath(mine)).st_ino));
}

// args: dir, start file, worker. Opens the list once the start file
// exists, so that every child attaches at once, and adds entries of its own.
VORNELIX_CHILD(lock_file_attach_at_once) {
  if (!testing::WaitForFile(args.at(1))) return 2;
  FileTCList list(args.at(0).c_str());
  for (int i = 0; i < 50; ++i) {
    const std::string cookie = "c" + std::to_string(i);
    if (!list.Add(("w" + args.at(2)).c_str(), cookie.c_str())) return 3;
  }
  return 0;
}

TEST(LockFileTest, ProcessesThatComeAtOnceShareOneLock) {
  TempDir dir;
  TempDir signals;
  const std::string start = signals.File("start");
  constexpr int kChildren = 8;
  std::vector<ChildProcess> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(ChildProcess::Start(
        "lock_file_attach_at_once", {dir.path(), start, std::to_string(i)}));
  }
  testing::WriteFileBytes(start, {});
  testing::reliability::EntrySet expected;
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_EQ(children[i].Wait(), 0) << i;
    for (int k = 0; k < 50; ++k)
      expected.insert({"w" + std::to_string(i), "c" + std::to_string(k)});
  }
  EXPECT_TRUE(testing::ListsExactly(dir.path(), expected));
}

// A lock in use by processes whose mutex is laid out otherwise (a 32-bit
// host beside 64-bit ones) is refused: the two could not exclude each other.
TEST(LockFileTest, ALockOfAnotherMutexLayoutInUseIsRefused) {
  TempDir dir;
  FileTCList list(dir.path().c_str());
  LockFileView view(LockPath(dir));
  view.Header()->mutexAbi ^= 0x00080000u;
  EXPECT_EQ(ChildProcess::Start("lock_file_next_host", {dir.path()}).Wait(), 2);
  view.Header()->mutexAbi ^= 0x00080000u;
}

}  // namespace
}  // namespace vornelix
