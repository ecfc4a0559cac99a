// The shared-memory object behind a named mutex (the lock of memory lists):
// its name and mode, its layout, its creation when several processes come
// at once or one dies while setting it up, and what happens when it is
// removed while processes use it.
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
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/lock/shared_lock.h"
#include "platform/posix/lock/shared_lock_layout.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::ScopedMutex;
using platform::WaitResult;
using platform::posixbackend::SharedLockHeader;
using platform::posixbackend::SharedLockObjectName;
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
        ftruncate(fd_, platform::posixbackend::kSharedLockObjectBytes) != 0) {
      return;
    }
    void* base = mmap(nullptr, platform::posixbackend::kSharedLockObjectBytes,
                      PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (base != MAP_FAILED) base_ = static_cast<char*>(base);
  }
  ~ObjectView() {
    if (base_ != nullptr)
      munmap(base_, platform::posixbackend::kSharedLockObjectBytes);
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
        base_ + platform::posixbackend::kSharedLockMutexOffset);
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
  EXPECT_EQ(status.st_size,
            static_cast<off_t>(platform::posixbackend::kSharedLockObjectBytes));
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

// Earlier builds made the object longer (2 MiB, with the journal of data
// files after the mutex); such an object keeps its length, and only its
// first page is used.
TEST(SharedLockObjectTest, AnEarlierBuildsLongerObjectKeepsItsLength) {
  FreshLockName lock("earlier");
  constexpr off_t kEarlierBytes = 2 * 1024 * 1024;
  int fd = shm_open(lock.ObjectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kEarlierBytes), 0);
  close(fd);
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  EXPECT_TRUE(platform::ReleaseMutexTake(mutex.Get()));
  struct stat status;
  ASSERT_EQ(stat(lock.ObjectPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kEarlierBytes);
  platform::CoordinationArea area{};
  EXPECT_FALSE(platform::FindCoordinationArea(mutex.Get(), &area))
      << "the named mutex of memory lists keeps no journal";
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
  EXPECT_EQ(object.Header()->magic, platform::posixbackend::kSharedLockMagic);
  EXPECT_EQ(object.Header()->layoutVersion,
            platform::posixbackend::kSharedLockLayoutVersion);
  EXPECT_EQ(object.Header()->initialised.load(),
            platform::posixbackend::kSharedLockReady);
  EXPECT_EQ(object.Header()->mutexAbi,
            platform::posixbackend::kSharedLockMutexAbi);
  for (std::size_t i = platform::posixbackend::kSharedLockReservedOffset;
       i < platform::posixbackend::kSharedLockObjectBytes; ++i) {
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

using platform::posixbackend::kSharedLockLayoutVersion;
using platform::posixbackend::kSharedLockMagic;
using platform::posixbackend::kSharedLockMutexAbi;
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkedObjectTest,
    ::testing::Values(
        MarkedObjectCase{"LaterVersion", kSharedLockMagic,
                         kSharedLockLayoutVersion + 1, kSharedLockMutexAbi, 0},
        MarkedObjectCase{"EarlierVersionWithAJournal", kSharedLockMagic, 2,
                         kSharedLockMutexAbi, 0},
        MarkedObjectCase{"OtherMagic", 0x12345678u, 1, kSharedLockMutexAbi,
                         win32::kErrorFileCorrupt},
        MarkedObjectCase{"VersionZero", kSharedLockMagic, 0,
                         kSharedLockMutexAbi, win32::kErrorFileCorrupt},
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
  std::memset(object.Base(), 0xA5,
              platform::posixbackend::kSharedLockReservedOffset);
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
  EXPECT_EQ(object.Header()->magic, platform::posixbackend::kSharedLockMagic);
  EXPECT_EQ(object.Header()->initialised.load(),
            platform::posixbackend::kSharedLockReady);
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
            platform::posixbackend::kSharedLockObjectBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedPagesTest,
    ::testing::Values(
        ReserveCase{"NewObject", 0},
        ReserveCase{
            "SparseOfItsLength",
            static_cast<off_t>(platform::posixbackend::kSharedLockObjectBytes)},
        ReserveCase{"SparseOfAnEarlierBuildsLength", 2 * 1024 * 1024}),
    [](const ::testing::TestParamInfo<ReserveCase>& info) {
      return std::string(info.param.label);
    });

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

// args: lock name. Takes the lock and lets it go again.
VORNELIX_CHILD(posix_take_named_lock) {
  ScopedMutex mutex = Open(args.at(0));
  if (!mutex.IsValid()) return 2;
  if (platform::WaitForMutex(mutex.Get()) == WaitResult::kFailed) return 3;
  return platform::ReleaseMutexTake(mutex.Get()) ? 0 : 4;
}

// Memory lists share no data, so an object removed under running processes
// (a cleaner of /dev/shm, the end of the user's last session) is not
// followed: this process keeps the one it mapped for all its handles,
// another process gets a new one, and neither keeps more than its page.
TEST(RemovedSharedLockTest, IsNotFollowedAndCostsNothing) {
  FreshLockName lock("removed");
  ScopedMutex mutex = Open(lock.Name());
  ASSERT_TRUE(mutex.IsValid());
  ObjectView old(lock.ObjectName());
  ASSERT_TRUE(old.IsValid());
  ASSERT_EQ(platform::WaitForMutex(mutex.Get()), WaitResult::kAcquired);
  for (int removal = 0; removal < 20; ++removal) {
    ASSERT_EQ(shm_unlink(lock.ObjectName().c_str()), 0);
    // Another process makes an object of its own and is not held up.
    EXPECT_EQ(
        ChildProcess::Start("posix_take_named_lock", {lock.Name()}).Wait(), 0);
  }
  // Another handle of this process is still the lock it holds.
  ScopedMutex second = Open(lock.Name());
  ASSERT_TRUE(second.IsValid());
  EXPECT_TRUE(platform::ReleaseMutexTake(second.Get()));
  EXPECT_EQ(TryFromOtherThread(old.Mutex()), 0);
  // Only the object now under the name stays in the directory.
  std::size_t objects = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    if (entry.path().filename().string().find(lock.Name()) !=
        std::string::npos) {
      ++objects;
    }
  }
  EXPECT_EQ(objects, 1u);
}

}  // namespace
}  // namespace vornelix
