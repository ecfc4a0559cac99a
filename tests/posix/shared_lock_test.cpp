// The shared-memory object behind a named mutex: its name and mode, its
// layout, and its creation when several processes come at once or one dies
// while setting it up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/shared_lock.h"
#include "platform/posix/shared_lock_layout.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedMutex;
using platform::WaitResult;
using platform::posix::SharedLockHeader;
using platform::posix::SharedLockObjectName;
using testing::ChildProcess;
using testing::TempDir;
using testing::WaitForFile;

// A lock name of this test alone, whose object is removed at the end.
class FreshLockName {
 public:
  explicit FreshLockName(const char* purpose) {
    std::random_device random;
    name_ = std::string("vornelix-test-posix-") + purpose + "-" +
            std::to_string(getpid()) + "-" + std::to_string(random());
    shm_unlink(ObjectName().c_str());
  }
  ~FreshLockName() { shm_unlink(ObjectName().c_str()); }
  FreshLockName(const FreshLockName&) = delete;
  FreshLockName& operator=(const FreshLockName&) = delete;

  const std::string& Name() const { return name_; }
  std::string ObjectName() const { return SharedLockObjectName(name_); }
  // The object's file in the shared-memory directory.
  std::string ObjectPath() const { return "/dev/shm" + ObjectName(); }

 private:
  std::string name_;
};

ScopedMutex Open(const std::string& name) {
  return ScopedMutex(platform::OpenNamedMutex(name.c_str()));
}

// An independent mapping of a lock's object, to look at it from outside.
class ObjectView {
 public:
  explicit ObjectView(const std::string& objectName, int flags = O_RDWR) {
    fd_ = shm_open(objectName.c_str(), flags, 0600);
    if (fd_ < 0) return;
    if ((flags & O_CREAT) != 0 &&
        ftruncate(fd_, platform::posix::kSharedLockObjectBytes) != 0) {
      return;
    }
    void* base = mmap(nullptr, platform::posix::kSharedLockObjectBytes,
                      PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (base != MAP_FAILED) base_ = static_cast<char*>(base);
  }
  ~ObjectView() {
    if (base_ != nullptr)
      munmap(base_, platform::posix::kSharedLockObjectBytes);
    if (fd_ >= 0) close(fd_);
  }
  ObjectView(const ObjectView&) = delete;
  ObjectView& operator=(const ObjectView&) = delete;

  bool IsValid() const { return base_ != nullptr; }
  int Fd() const { return fd_; }
  char* Base() const { return base_; }
  SharedLockHeader* Header() const {
    return reinterpret_cast<SharedLockHeader*>(base_);
  }
  pthread_mutex_t* Mutex() const {
    return reinterpret_cast<pthread_mutex_t*>(
        base_ + platform::posix::kSharedLockMutexOffset);
  }

 private:
  int fd_ = -1;
  char* base_ = nullptr;
};

TEST(SharedLockNameTest, HoldsTheUserAndEscapesSlashes) {
  std::string uid = std::to_string(geteuid());
  EXPECT_EQ(SharedLockObjectName("__QOZ_Vornelix_Mutex"),
            "/vornelix-" + uid + "-__QOZ_Vornelix_Mutex");
  EXPECT_EQ(SharedLockObjectName("a/b"), "/vornelix-" + uid + "-a%2Fb");
  // Escaping keeps distinct names distinct.
  EXPECT_NE(SharedLockObjectName("a/b"), SharedLockObjectName("a%2Fb"));
  EXPECT_NE(SharedLockObjectName("a/b"), SharedLockObjectName("a_b"));
}

// How the object may already be there when the lock is opened.
struct ModeCase {
  const char* label;
  mode_t umask;
  mode_t existingMode;  // 0: no object yet
};

class SharedLockModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SharedLockModeTest, IsPrivateToTheUserWhateverTheUmask) {
  const ModeCase& c = GetParam();
  FreshLockName lock("mode");
  if (c.existingMode != 0) {
    int fd =
        shm_open(lock.ObjectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, c.existingMode), 0);
    close(fd);
  }
  mode_t old = umask(c.umask);
  ScopedMutex mutex = Open(lock.Name());
  umask(old);
  ASSERT_TRUE(mutex.IsValid());
  struct stat status;
  ASSERT_EQ(stat(lock.ObjectPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(
      status.st_size,
      static_cast<off_t>(platform::posix::kSharedLockExtendedObjectBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLockModeTest,
    ::testing::Values(ModeCase{"NoUmask", 0, 0},
                      // Would leave the creator's own other processes
                      // without write access.
                      ModeCase{"OwnerReadOnlyUmask", 0277, 0},
                      ModeCase{"ExistingOpenToAll", 022, 0666}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
      return std::string(info.param.label);
    });

// An object of the least length, as an earlier build sets it up, is
// lengthened for the journal extension, which then reads as unused; the
// parts that the earlier build knows stay where they are.
TEST(SharedLockObjectTest, AnObjectOfTheLeastLengthGainsTheExtension) {
  FreshLockName lock("extension");
  {
    ObjectView earlier(lock.ObjectName(), O_RDWR | O_CREAT);
    ASSERT_TRUE(earlier.IsValid());
  }
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  struct stat status;
  ASSERT_EQ(stat(lock.ObjectPath().c_str(), &status), 0);
  EXPECT_EQ(
      status.st_size,
      static_cast<off_t>(platform::posix::kSharedLockExtendedObjectBytes));
  platform::CoordinationArea area{};
  ASSERT_TRUE(platform::FindCoordinationArea(mutex.Get(), &area));
  ASSERT_NE(area.journalExtension, nullptr);
  EXPECT_EQ(area.journalExtensionBytes,
            platform::posix::kSharedLockJournalExtensionBytes);
  EXPECT_EQ(area.journalExtension - area.journal,
            static_cast<std::ptrdiff_t>(
                platform::posix::kSharedLockJournalExtensionOffset -
                platform::posix::kSharedLockJournalOffset));
  for (std::size_t i = 0; i < area.journalExtensionBytes; i += 4096) {
    ASSERT_EQ(area.journalExtension[i], 0) << i;
  }
}

// args: lock name. With files limited to the least length, the object
// cannot be lengthened: the lock works all the same, without an extension.
VORNELIX_CHILD(posix_lock_without_extension) {
  signal(SIGXFSZ, SIG_IGN);
  const rlim_t least = platform::posix::kSharedLockObjectBytes;
  rlimit limit{least, least};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  ScopedMutex mutex(platform::OpenNamedMutex(args.at(0).c_str()));
  if (!mutex.IsValid()) return 3;
  platform::CoordinationArea area{};
  if (!platform::FindCoordinationArea(mutex.Get(), &area)) return 4;
  if (area.journalExtension != nullptr || area.journalExtensionBytes != 0)
    return 5;
  if (platform::WaitForMutex(mutex.Get()) != WaitResult::kAcquired) return 6;
  return platform::ReleaseMutexTake(mutex.Get()) ? 0 : 7;
}

TEST(SharedLockObjectTest, WithoutRoomForTheExtensionTheLockStillWorks) {
  FreshLockName lock("no-extension");
  ChildProcess child =
      ChildProcess::Start("posix_lock_without_extension", {lock.Name()});
  ASSERT_TRUE(child.IsStarted());
  EXPECT_EQ(child.Wait(), 0);
  struct stat status;
  ASSERT_EQ(stat(lock.ObjectPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_size,
            static_cast<off_t>(platform::posix::kSharedLockObjectBytes));
}

TEST(SharedLockObjectTest, ANameWithSlashesIsOneObject) {
  FreshLockName lock("slash/in/name");
  ScopedMutex first = Open(lock.Name());
  ScopedMutex second = Open(lock.Name());
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  EXPECT_TRUE(testing::FileExists(lock.ObjectPath()));
  ASSERT_EQ(platform::WaitForMutex(first.Get()), WaitResult::kAcquired);
  EXPECT_TRUE(platform::ReleaseMutexTake(second.Get()));
}

TEST(SharedLockObjectTest, HeaderAndMutexLieWhereTheLayoutSays) {
  FreshLockName lock("layout");
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  ObjectView object(lock.ObjectName());
  ASSERT_TRUE(object.IsValid());
  EXPECT_EQ(object.Header()->magic, platform::posix::kSharedLockMagic);
  EXPECT_EQ(object.Header()->layoutVersion,
            platform::posix::kSharedLockLayoutVersion);
  EXPECT_EQ(object.Header()->initialised.load(),
            platform::posix::kSharedLockReady);
  EXPECT_EQ(object.Header()->mutexAbi, platform::posix::kSharedLockMutexAbi);
  for (std::size_t i = platform::posix::kSharedLockReservedOffset;
       i < platform::posix::kSharedLockObjectBytes; ++i) {
    ASSERT_EQ(object.Base()[i], 0) << "reserved byte " << i;
  }
  // The mutex at its fixed offset is the one the handle takes.
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  int whileHeld = 0;
  std::thread([&] {
    whileHeld = pthread_mutex_trylock(object.Mutex());
  }).join();
  EXPECT_EQ(whileHeld, EBUSY);
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  int afterRelease = -1;
  std::thread([&] {
    afterRelease = pthread_mutex_trylock(object.Mutex());
    if (afterRelease == 0) pthread_mutex_unlock(object.Mutex());
  }).join();
  EXPECT_EQ(afterRelease, 0);
}

// Objects that are marked set up but that this process must not use, and
// one of a later layout version that it may use.
struct MarkedObjectCase {
  const char* label;
  std::uint32_t magic;
  std::uint32_t layoutVersion;
  std::uint32_t mutexAbi;
  std::uint32_t error;  // 0: opens and works
};

class MarkedObjectTest : public ::testing::TestWithParam<MarkedObjectCase> {};

TEST_P(MarkedObjectTest, IsUsedOnlyWhenItsLayoutIsKnown) {
  const MarkedObjectCase& c = GetParam();
  FreshLockName lock("marked");
  {
    // A well set-up object first, then its header changed.
    ScopedMutex mutex = Open(lock.Name());
    ASSERT_TRUE(mutex.IsValid());
  }
  ObjectView object(lock.ObjectName());
  ASSERT_TRUE(object.IsValid());
  object.Header()->magic = c.magic;
  object.Header()->layoutVersion = c.layoutVersion;
  object.Header()->mutexAbi = c.mutexAbi;
  platform::SetThreadLastError(0);
  ScopedMutex mutex = Open(lock.Name());
  if (c.error == 0) {
    ASSERT_TRUE(mutex.IsValid());
    EXPECT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
    EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  } else {
    EXPECT_FALSE(mutex.IsValid());
    EXPECT_EQ(platform::GetThreadLastError(), c.error);
    // Nothing was set up again over it.
    EXPECT_EQ(object.Header()->magic, c.magic);
  }
}

using platform::posix::kSharedLockMagic;
using platform::posix::kSharedLockMutexAbi;
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkedObjectTest,
    ::testing::Values(MarkedObjectCase{"LaterVersion", kSharedLockMagic, 2,
                                       kSharedLockMutexAbi, 0},
                      MarkedObjectCase{"OtherMagic", 0x12345678u, 1,
                                       kSharedLockMutexAbi,
                                       win32::kErrorFileCorrupt},
                      MarkedObjectCase{"VersionZero", kSharedLockMagic, 0,
                                       kSharedLockMutexAbi,
                                       win32::kErrorFileCorrupt},
                      MarkedObjectCase{"OtherMutexLayout", kSharedLockMagic, 1,
                                       kSharedLockMutexAbi ^ 0x00080000u,
                                       win32::kErrorNotSupported}),
    [](const ::testing::TestParamInfo<MarkedObjectCase>& info) {
      return std::string(info.param.label);
    });

TEST(SharedLockObjectTest, AnotherUsersObjectUnderThisUsersNameIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make an object of another user";
  FreshLockName lock("foreign");
  int fd = shm_open(lock.ObjectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  platform::SetThreadLastError(0);
  ScopedMutex mutex = Open(lock.Name());
  EXPECT_FALSE(mutex.IsValid());
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorAccessDenied);
}

// --- Creation by several processes ---------------------------------------

int ReadCounter(const std::string& path) {
  std::ifstream in(path);
  int value = 0;
  in >> value;
  return value;
}

// args: lock name, counter file, rounds, start file. Opens the lock only
// once the start file exists, so that every child opens it at once.
VORNELIX_CHILD(posix_open_at_once_and_count) {
  if (!WaitForFile(args.at(3))) return 2;
  ScopedMutex mutex = Open(args.at(0));
  if (!mutex.IsValid()) return 3;
  int rounds = std::stoi(args.at(2));
  for (int round = 0; round < rounds; ++round) {
    if (platform::WaitForMutex(mutex.Get()) != WaitResult::kAcquired) return 4;
    int value = ReadCounter(args.at(1));
    std::this_thread::yield();
    std::ofstream(args.at(1), std::ios::trunc) << value + 1;
    if (!platform::ReleaseMutexTake(mutex.Get())) return 5;
  }
  return 0;
}

TEST(SharedLockCreationTest, ProcessesThatCreateItAtOnceAllShareOneLock) {
  FreshLockName lock("at-once");
  TempDir temp;
  std::string counter = temp.File("counter");
  std::string start = temp.File("start");
  std::ofstream(counter) << 0;
  const int kChildren = 8;
  const int kRounds = 50;
  std::vector<ChildProcess> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(ChildProcess::Start(
        "posix_open_at_once_and_count",
        {lock.Name(), counter, std::to_string(kRounds), start}));
    ASSERT_TRUE(children.back().IsStarted());
  }
  testing::WriteFileBytes(start, {});
  for (ChildProcess& child : children) EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadCounter(counter), kChildren * kRounds);
}

// args: lock name, file to create once it is "setting up". Leaves the
// object exactly as a process killed in the middle of setting it up would:
// created, flock held, length set, header and mutex room half written (here:
// garbage), no ready mark. Then waits to be killed.
VORNELIX_CHILD(posix_stop_while_setting_up) {
  ObjectView object(SharedLockObjectName(args.at(0)),
                    O_RDWR | O_CREAT | O_EXCL);
  if (!object.IsValid()) return 2;
  if (flock(object.Fd(), LOCK_EX) != 0) return 3;
  std::memset(object.Base(), 0xA5, platform::posix::kSharedLockReservedOffset);
  testing::WriteFileBytes(args.at(1), {});
  WaitForFile(args.at(1) + ".never");
  return 0;
}

TEST(SharedLockCreationTest, ASetUpCutShortByAKillIsDoneAgainByTheNext) {
  FreshLockName lock("killed-setup");
  TempDir temp;
  std::string settingUp = temp.File("setting-up");
  ChildProcess child = ChildProcess::Start("posix_stop_while_setting_up",
                                           {lock.Name(), settingUp});
  ASSERT_TRUE(child.IsStarted());
  ASSERT_TRUE(WaitForFile(settingUp));

  // An opener that comes while the set-up is under way waits for it.
  std::atomic<bool> killed{false};
  bool openedBeforeKill = true;
  ScopedMutex mutex;
  std::thread opener([&] {
    mutex = Open(lock.Name());
    openedBeforeKill = !killed;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  killed = true;
  child.Kill();
  opener.join();
  EXPECT_FALSE(openedBeforeKill);
  ASSERT_TRUE(mutex.IsValid());
  EXPECT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  ObjectView object(lock.ObjectName());
  ASSERT_TRUE(object.IsValid());
  EXPECT_EQ(object.Header()->magic, platform::posix::kSharedLockMagic);
  EXPECT_EQ(object.Header()->initialised.load(),
            platform::posix::kSharedLockReady);
}

// A handle closed while its thread holds the lock must not take the
// mapping away: the kernel still needs it to report the owner's death.
TEST(SharedLockObjectTest,
     ClosingTheLastHandleWhileHoldingKeepsTheLockWorking) {
  FreshLockName lock("close-held");
  std::thread holder([&] {
    ScopedMutex mutex = Open(lock.Name());
    ASSERT_TRUE(mutex.IsValid());
    ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  });
  holder.join();
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  EXPECT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAbandoned);
  EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
}

// --- Pages ---------------------------------------------------------------

std::uint64_t ReservedBytes(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// What an earlier build may have left under the name before this one opens
// it: nothing, or an object with pages that were never reserved.
struct ReserveCase {
  const char* label;
  off_t sparseLength;  // 0: no object yet
};

class ReservedPagesTest : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReservedPagesTest, EveryPageOfTheObjectIsReservedBeforeUse) {
  FreshLockName lock("reserved");
  if (GetParam().sparseLength != 0) {
    int fd =
        shm_open(lock.ObjectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, GetParam().sparseLength), 0);
    close(fd);
    ASSERT_LT(ReservedBytes(lock.ObjectPath()), 4096u * 4);
  }
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  EXPECT_GE(ReservedBytes(lock.ObjectPath()),
            platform::posix::kSharedLockExtendedObjectBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedPagesTest,
    ::testing::Values(
        ReserveCase{"NewObject", 0},
        ReserveCase{
            "SparseOfTheLeastLength",
            static_cast<off_t>(platform::posix::kSharedLockObjectBytes)},
        ReserveCase{"SparseOfFullLength",
                    static_cast<off_t>(
                        platform::posix::kSharedLockExtendedObjectBytes)}),
    [](const ::testing::TestParamInfo<ReserveCase>& info) {
      return std::string(info.param.label);
    });

long MinorFaults() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The journal's pages are mapped in when the lock is opened: the first
// write to each of them costs no page fault inside an operation.
TEST(SharedLockObjectTest, TheFirstWritesToTheJournalTakeNoPageFaults) {
  FreshLockName lock("populated");
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  platform::CoordinationArea area{};
  ASSERT_TRUE(platform::FindCoordinationArea(mutex.Get(), &area));
  ASSERT_NE(area.journalExtension, nullptr);
  std::size_t pages = 0;
  const long before = MinorFaults();
  for (std::size_t i = 0; i < area.journalBytes; i += 4096, ++pages)
    area.journal[i] = 0;
  for (std::size_t i = 0; i < area.journalExtensionBytes; i += 4096, ++pages) {
    area.journalExtension[i] = 0;
  }
  // Without the pages mapped in, each page faults once; what remains are
  // the faults of other memory (a sanitizer's shadow of these pages, say).
  const long faults = MinorFaults() - before;
  EXPECT_LT(faults, static_cast<long>(pages / 4)) << pages << " pages written";
}

// --- A removed object ----------------------------------------------------

// Tries the mutex of a mapping from another thread: EBUSY while someone
// holds it.
int TryFromOtherThread(pthread_mutex_t* mutex) {
  int result = -1;
  std::thread([&] {
    result = pthread_mutex_trylock(mutex);
    if (result == 0) pthread_mutex_unlock(mutex);
  }).join();
  return result;
}

ino_t NodeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// How many takes the holder has when it finds the object removed, and
// through which handle it releases them afterwards.
struct MoveCase {
  const char* label;
  int takes;
  bool releaseThroughOther;
};

class MovedLockTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovedLockTest, TheHolderMovesItsTakesToTheObjectNowUnderTheName) {
  const MoveCase& c = GetParam();
  FreshLockName lock("moved");
  ScopedMutex first = Open(lock.Name());
  ScopedMutex second = Open(lock.Name());
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(second.IsValid());
  ObjectView old(lock.ObjectName());
  ASSERT_TRUE(old.IsValid());
  const ino_t oldNode = NodeOf(lock.ObjectPath());
  for (int i = 0; i < c.takes; ++i) {
    ASSERT_EQ(platform::WaitForMutex(first.Get()), WaitResult::kAcquired);
  }
  ASSERT_EQ(shm_unlink(lock.ObjectName().c_str()), 0);

  ASSERT_EQ(platform::ConfirmMutexCurrent(first.Get()),
            platform::MutexStanding::kMoved);
  // A new object stands under the name, set up, held by this thread; the
  // old one is free.
  ASSERT_NE(NodeOf(lock.ObjectPath()), 0u);
  EXPECT_NE(NodeOf(lock.ObjectPath()), oldNode);
  ObjectView moved(lock.ObjectName());
  ASSERT_TRUE(moved.IsValid());
  EXPECT_EQ(moved.Header()->initialised.load(),
            platform::posix::kSharedLockReady);
  EXPECT_EQ(TryFromOtherThread(moved.Mutex()), EBUSY);
  EXPECT_EQ(TryFromOtherThread(old.Mutex()), 0);
  // Every handle of the name uses it, and so does its coordination area.
  // The other handle hears of the move once, at its next check.
  EXPECT_EQ(platform::ConfirmMutexCurrent(second.Get()),
            platform::MutexStanding::kMoved);
  EXPECT_EQ(platform::ConfirmMutexCurrent(second.Get()),
            platform::MutexStanding::kCurrent);
  EXPECT_EQ(platform::ConfirmMutexCurrent(first.Get()),
            platform::MutexStanding::kCurrent);
  platform::CoordinationArea area{};
  ASSERT_TRUE(platform::FindCoordinationArea(second.Get(), &area));
  *area.changeCounter = 12345;
  EXPECT_EQ(*reinterpret_cast<std::uint64_t*>(
                moved.Base() + platform::posix::kSharedLockCounterOffset),
            12345u);

  const ScopedMutex& releaser = c.releaseThroughOther ? second : first;
  for (int i = 0; i < c.takes; ++i) {
    EXPECT_EQ(TryFromOtherThread(moved.Mutex()), EBUSY)
        << "after " << i << " releases";
    ASSERT_TRUE(platform::ReleaseMutexTake(releaser.Get())) << i;
  }
  EXPECT_EQ(TryFromOtherThread(moved.Mutex()), 0);
  platform::SetThreadLastError(0);
  EXPECT_FALSE(platform::ReleaseMutexTake(releaser.Get()));
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorNotOwner);
  // The lock goes on working.
  ASSERT_EQ(platform::WaitForMutex(second.Get()), WaitResult::kAcquired);
  EXPECT_EQ(TryFromOtherThread(moved.Mutex()), EBUSY);
  EXPECT_TRUE(platform::ReleaseMutexTake(first.Get()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovedLockTest,
    ::testing::Values(MoveCase{"OneTake", 1, false},
                      MoveCase{"ThreeTakes", 3, false},
                      MoveCase{"ReleasedThroughAnotherHandle", 2, true}),
    [](const ::testing::TestParamInfo<MoveCase>& info) {
      return std::string(info.param.label);
    });

// A thread of this process that waited on the old object while the holder
// moved holds the new one once it gets in, so that it excludes the
// processes that use the new one.
TEST(ConfirmMutexTest, AThreadThatWaitedOnTheOldObjectMovesWhenItGetsIt) {
  FreshLockName lock("moved-waiter");
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  ObjectView old(lock.ObjectName());
  ASSERT_TRUE(old.IsValid());
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  std::atomic<bool> waiterHolds{false};
  std::atomic<bool> waiterMayGo{false};
  WaitResult waited = WaitResult::kFailed;
  std::thread waiter([&] {
    waited = platform::WaitForMutex(mutex.Get());
    waiterHolds = true;
    while (!waiterMayGo) std::this_thread::yield();
    platform::ReleaseMutexTake(mutex.Get());
  });
  // Gives the waiter every chance to be waiting on the old object; only a
  // fault can make the checks below fail, a slow machine merely tests less.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(shm_unlink(lock.ObjectName().c_str()), 0);
  ASSERT_EQ(platform::ConfirmMutexCurrent(mutex.Get()),
            platform::MutexStanding::kMoved);
  ObjectView moved(lock.ObjectName());
  ASSERT_TRUE(moved.IsValid());
  ASSERT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  while (!waiterHolds) std::this_thread::yield();
  EXPECT_EQ(waited, WaitResult::kAcquired);
  EXPECT_EQ(TryFromOtherThread(moved.Mutex()), EBUSY);
  EXPECT_EQ(TryFromOtherThread(old.Mutex()), 0);
  waiterMayGo = true;
  waiter.join();
  EXPECT_EQ(TryFromOtherThread(moved.Mutex()), 0);
}

// Where the object under the name cannot be used, the holder stays where
// it is and the check says why.
TEST(ConfirmMutexTest, ANameThatNowNamesAnotherUsersObjectFails) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make an object of another user";
  FreshLockName lock("moved-foreign");
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  ObjectView old(lock.ObjectName());
  ASSERT_TRUE(old.IsValid());
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  ASSERT_EQ(shm_unlink(lock.ObjectName().c_str()), 0);
  int fd = shm_open(lock.ObjectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::ConfirmMutexCurrent(mutex.Get()),
            platform::MutexStanding::kFailed);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorAccessDenied);
  EXPECT_EQ(TryFromOtherThread(old.Mutex()), EBUSY);
  EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  EXPECT_EQ(TryFromOtherThread(old.Mutex()), 0);
}

// Only the holder may move the lock: another thread of the process may be
// the one holding the old object.
TEST(ConfirmMutexTest, AThreadThatDoesNotHoldItCannotMoveIt) {
  FreshLockName lock("moved-not-held");
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  ASSERT_EQ(shm_unlink(lock.ObjectName().c_str()), 0);
  platform::SetThreadLastError(0);
  EXPECT_EQ(platform::ConfirmMutexCurrent(mutex.Get()),
            platform::MutexStanding::kFailed);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorNotOwner);
  EXPECT_FALSE(testing::FileExists(lock.ObjectPath()));
}

}  // namespace
}  // namespace vornelix
