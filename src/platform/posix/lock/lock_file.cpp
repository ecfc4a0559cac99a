/*
 * Opens or creates the file that carries the shared mutex, compares its owner and mode with the
 * data file's, and maps and fills it. Both ways of opening end in CheckOpened, which looks at the
 * open descriptor. A file about to be set up goes through JudgeLockFile, MapLockFile and
 * SetUpLockFile in that order; one that running hosts share is mapped and then only read by
 * CheckSetUpLockFile. The header's state word links the two paths: set-up clears it first and
 * stores the ready value last.
 */
#include "platform/posix/lock/lock_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/lock/lock_file_layout.h"
#include "platform/posix/lock/shared_mutex.h"
#include "platform/posix/reserved_length.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

constexpr mode_t kCreateMode = 0600;
constexpr mode_t kReadWriteBits = 0666;
// Bounds the loop in OpenOrCreateLockFile when other processes keep making and removing the name.
constexpr int kCreateRounds = 8;

// As for a data file: the name is never followed as a link, a FIFO that
// took its place does not block the open, no terminal becomes the
// controlling one.
int LockFileFlags(bool writable) {
  return (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW |
         O_NONBLOCK;
}

bool RefuseKind(mode_t mode) {
  return FailWithCode(S_ISLNK(mode) ? win32::kErrorCantAccessFile
                                    : win32::kErrorFileInvalid);
}

bool IsRefusedForWriting(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// What a lock file that was opened must be: a regular file that may be
// trusted.
bool CheckOpened(int fd, const DataFileStanding& standing) {
  struct stat status;
  // The status comes from the descriptor, so a file swapped in between the fstatat and the openat
  // of OpenLockFile is still judged.
  if (fstat(fd, &status) != 0) return FailWithErrno(errno);
  if (!S_ISREG(status.st_mode)) return RefuseKind(status.st_mode);
  if (!IsTrustedLockFile(status, standing)) {
    return FailWithCode(win32::kErrorAccessDenied);
  }
  return true;
}

LockFileHeader* HeaderOf(void* base) {
  return static_cast<LockFileHeader*>(base);
}
const LockFileHeader* HeaderOf(const void* base) {
  return static_cast<const LockFileHeader*>(base);
}
LockFileCounters* CountersOf(void* base) {
  return reinterpret_cast<LockFileCounters*>(static_cast<char*>(base) +
                                             kLockFileCountersOffset);
}

}  // namespace

bool MayUseDataFile(const DataFileStanding& standing) {
  // For uid 1000 and a file of uid 1001, a directory of mode 0755 passes and one of mode 1777 does
  // not.
  return geteuid() == 0 || standing.data.st_uid == geteuid() ||
         (standing.directory.st_mode & S_IWOTH) == 0;
}

bool IsTrustedLockFile(const struct stat& lock,
                       const DataFileStanding& standing) {
  const struct stat& data = standing.data;
  const bool everybodyWritesData = (data.st_mode & S_IWOTH) != 0;
  const bool groupWritesData = (data.st_mode & S_IWGRP) != 0;
  const bool sameGroup = lock.st_gid == data.st_gid;
  const bool openDirectory = (standing.directory.st_mode & S_IWOTH) != 0;
  // Say the data file is 0660 with group 50 and the lock file belongs to some other user with
  // group 50. In a directory of mode 0775 the last term accepts that owner; in one of mode 1777
  // openDirectory is true and it is refused.
  const bool trustedOwner = lock.st_uid == data.st_uid || lock.st_uid == 0 ||
                            everybodyWritesData ||
                            (sameGroup && groupWritesData && !openDirectory);
  if (!trustedOwner) return false;
  if ((lock.st_mode & S_IWOTH) != 0 && !everybodyWritesData) return false;
  // With data 0640 and a lock file 0660 of the same group this refuses, since the group could
  // write the lock but not the data.
  if ((lock.st_mode & S_IWGRP) != 0 &&
      !((sameGroup && groupWritesData) || everybodyWritesData)) {
    return false;
  }
  return true;
}

LockFileOpening OpenLockFile(int dirFd, const char* name, bool writable,
                             const DataFileStanding& standing, UniqueFd* fd) {
  struct stat status;
  // Looking at the name first means that a device or FIFO found there is refused without being
  // opened.
  if (fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return LockFileOpening::kMissing;
    FailWithErrno(errno);
    return LockFileOpening::kFailed;
  }
  if (!S_ISREG(status.st_mode)) {
    RefuseKind(status.st_mode);
    return LockFileOpening::kFailed;
  }
  *fd = UniqueFd(openat(dirFd, name, LockFileFlags(writable)));
  if (!fd->IsValid()) {
    const int error = errno;
    if (error == ENOENT) return LockFileOpening::kMissing;
    // O_NOFOLLOW gives ELOOP when a link took the name after the fstatat above.
    if (error == ELOOP) {
      FailWithCode(win32::kErrorCantAccessFile);
      return LockFileOpening::kFailed;
    }
    // No last error is set here: callers differ in what they make of kReadOnly, so one that fails
    // on it must set its own.
    if (writable && IsRefusedForWriting(error)) {
      return LockFileOpening::kReadOnly;
    }
    FailWithErrno(error);
    return LockFileOpening::kFailed;
  }
  return CheckOpened(fd->Get(), standing) ? LockFileOpening::kOpened
                                          : LockFileOpening::kFailed;
}

bool OpenOrCreateLockFile(int dirFd, const char* name,
                          const DataFileStanding& standing, UniqueFd* fd) {
  for (int round = 0; round < kCreateRounds; ++round) {
    *fd = UniqueFd(openat(dirFd, name, LockFileFlags(true) | O_CREAT | O_EXCL,
                          kCreateMode));
    if (fd->IsValid()) {
      // Must come before the check. If uid 1001 creates the lock for a 0664 data file of uid 1000
      // and group 50, the file can pass only once its group is 50.
      FollowDataFileOwnership(fd->Get(), standing);
      if (CheckOpened(fd->Get(), standing)) return true;
      // What this process made may not be left for others to trust less.
      const std::uint32_t error = GetThreadLastError();
      unlinkat(dirFd, name, 0);
      *fd = UniqueFd();
      // The code saved before the clean-up is set again, so the caller learns why the check
      // failed.
      return FailWithCode(error);
    }
    if (errno != EEXIST) return FailWithErrno(errno);
    switch (OpenLockFile(dirFd, name, true, standing, fd)) {
      case LockFileOpening::kOpened:
        return true;
      case LockFileOpening::kMissing:
        continue;  // removed again in between
      case LockFileOpening::kReadOnly:
        // A trusted lock file that this host may not write (its owner made
        // it before the data file was opened to more users, say): nobody
        // uses it, so it may be made anew where the directory allows.
        *fd = UniqueFd();
        // Removing a name takes rights on the directory, not on the file. ENOENT means that
        // another process removed it first, which serves as well; the next round creates it.
        if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
          return FailWithCode(win32::kErrorAccessDenied);
        }
        continue;
      case LockFileOpening::kFailed:
        return false;
    }
  }
  return FailWithCode(win32::kErrorSharingViolation);
}

void FollowDataFileOwnership(int fd, const DataFileStanding& standing) {
  const struct stat& data = standing.data;
  struct stat status;
  if (fstat(fd, &status) != 0) return;
  const bool root = geteuid() == 0;
  // Only the owner or root may change a file's mode, so for anyone else there is nothing to try.
  if (!root && status.st_uid != geteuid()) return;
  if (status.st_uid != data.st_uid || status.st_gid != data.st_gid) {
    // Root gives both; another user at least the group, when it is one of
    // its own.
    if (!root || fchown(fd, data.st_uid, data.st_gid) != 0) {
      if (status.st_gid != data.st_gid) {
        (void)fchown(fd, static_cast<uid_t>(-1), data.st_gid);
      }
    }
    // Either fchown may have failed, so the group is read again: the mode below depends on the
    // group the file really has.
    if (fstat(fd, &status) != 0) return;
  }
  // With data 0664 and a matching group the mode is 0664. With another group, the group bits are
  // cleared (0604) and the others' read bit is shifted into their place, giving 0644.
  mode_t mode = data.st_mode & kReadWriteBits;
  if (status.st_gid != data.st_gid) {
    // The members of another group are strangers to the data file: they
    // get what it grants to others.
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) |
           ((data.st_mode & (S_IROTH | S_IWOTH)) << 3);
  }
  // Comparing all of 07777 also clears stray set-id and sticky bits.
  if ((status.st_mode & 07777) != mode) (void)fchmod(fd, mode);
}

LockFileContent JudgeLockFile(int fd) {
  unsigned char bytes[kLockFileCheckedBytes];
  ssize_t got;
  do {
    got = pread(fd, bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    FailWithErrno(errno);
    return LockFileContent::kFailed;
  }
  const std::size_t length = static_cast<std::size_t>(got);
  std::uint32_t magic = 0;
  // A file too short for the magic word leaves magic at 0 and is decided by the test for zeroes,
  // which an empty file passes because all_of is true of an empty range.
  if (length >= sizeof magic) std::memcpy(&magic, bytes, sizeof magic);
  if (magic == kLockFileMagic) return LockFileContent::kLockFile;
  const bool zeros = std::all_of(bytes, bytes + length,
                                 [](unsigned char b) { return b == 0; });
  return zeros ? LockFileContent::kBlank : LockFileContent::kForeign;
}

void* MapLockFile(int fd) {
  // The length comes first because touching a mapped page past the end of the file raises SIGBUS.
  if (!ReserveLength(fd, kLockFileBytes)) return nullptr;
  // The pages are mapped in now, once, rather than at the first journal
  // writes of every operation.
  void* base = mmap(nullptr, kLockFileBytes, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_POPULATE, fd, 0);
  if (base == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return base;
}

void UnmapLockFile(void* base) { munmap(base, kLockFileBytes); }

bool SetUpLockFile(void* base, const struct stat& data) {
  LockFileHeader* header = HeaderOf(base);
  LockFileCounters* counters = CountersOf(base);
  // What a set-up of this layout left, so that neither number goes back.
  const bool known = header->magic == kLockFileMagic &&
                     header->layoutVersion == kLockFileLayoutVersion;
  // Both numbers are read before anything is cleared. With generation 4, changesBegun 10 and
  // changesEnded 9 (a host died in mid-change), the new values are generation 5 and 11 in both
  // counters, so no change looks unfinished.
  const std::uint64_t generation = known ? header->generation : 0;
  const std::uint64_t begun =
      known ? counters->changesBegun.load(std::memory_order_relaxed) : 0;
  header->state.store(0, std::memory_order_release);
  // A release store does not keep later writes from moving ahead of it; the fence does, so the
  // clearing below cannot show while the state still reads ready. A process that dies from here on
  // leaves state 0, which CheckSetUpLockFile refuses.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memset(static_cast<char*>(base) + kLockFileMutexOffset, 0,
              kLockFileBytes - kLockFileMutexOffset);
  if (!InitialiseSharedMutex(reinterpret_cast<pthread_mutex_t*>(
          static_cast<char*>(base) + kLockFileMutexOffset))) {
    return false;
  }
  counters->changesBegun.store(begun + 1, std::memory_order_relaxed);
  counters->changesEnded.store(begun + 1, std::memory_order_relaxed);
  header->magic = kLockFileMagic;
  header->layoutVersion = kLockFileLayoutVersion;
  header->mutexAbi = kLockFileMutexAbi;
  header->dataDevice = static_cast<std::uint64_t>(data.st_dev);
  header->dataNode = static_cast<std::uint64_t>(data.st_ino);
  header->generation = generation + 1;
  std::fill(std::begin(header->reserved), std::end(header->reserved), 0);
  // Publishes the plain writes above: whoever loads the ready value with acquire also sees the
  // mutex, counters and header fields. It must stay last.
  header->state.store(kLockFileReady, std::memory_order_release);
  return true;
}

bool IsLockOf(const void* base, const struct stat& data) {
  const LockFileHeader* header = HeaderOf(base);
  // Sets no last error, so callers choose the code. Device and inode are compared together because
  // inode numbers repeat across file systems.
  return header->magic == kLockFileMagic &&
         header->state.load(std::memory_order_acquire) == kLockFileReady &&
         header->dataDevice == static_cast<std::uint64_t>(data.st_dev) &&
         header->dataNode == static_cast<std::uint64_t>(data.st_ino);
}

bool CheckSetUpLockFile(const void* base, const struct stat& data) {
  const LockFileHeader* header = HeaderOf(base);
  if (header->magic != kLockFileMagic ||
      header->state.load(std::memory_order_acquire) != kLockFileReady) {
    return FailWithCode(win32::kErrorFileCorrupt);
  }
  // Checked before the data file's identity, since the fields that hold it mean something only in
  // a known layout.
  if (header->layoutVersion != kLockFileLayoutVersion ||
      header->mutexAbi != kLockFileMutexAbi) {
    return FailWithCode(win32::kErrorNotSupported);
  }
  if (!IsLockOf(base, data)) {
    return FailWithCode(win32::kErrorSharingViolation);
  }
  return true;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
