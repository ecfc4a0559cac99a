// The lock file of a data file on POSIX ("vornelix.lock" beside it), as
// every process that uses the data file maps it. All of it is allocated
// before it is mapped; nothing of it is ever written through write().
//
//   offset 0     LockFileHeader (64 bytes)
//   offset 64    pthread_mutex_t: process-shared, robust, recursive; the lock
//                of every list operation on the data file (kLockFileMutexBytes
//                are set aside for it)
//   offset 128   the coordination area:
//                  +0  u64 changesBegun  the change counter (see
//                                        platform::CoordinationArea): bumped
//                                        before the first byte of every
//                                        operation's writes to the data file
//                  +8  u64 changesEnded  made equal to it after the last
//                  zeroes to 64
//   offset 192   the lists' journal of recent changes (the file_list layer
//                lays it out), to kLockFileBytes
//
// The counters, with the journal, tell a list what the processes beside it
// changed, and make a sequence lock for readers that hold no lock: a reader
// reads changesBegun and changesEnded (equal: no change under way), reads
// the data file, then reads changesBegun again (unmoved: nothing changed in
// between). A writer killed in a change leaves them unequal until the next
// take of the mutex finds it abandoned and makes them equal again, one past
// any journal entry.
//
// Set-up: done by a process that attaches while no other process of this
// library has the data file open (the attach protocol of data_file_lock.cpp
// decides), with `state` not kLockFileReady until everything else is
// written: a fresh mutex (one left held by a thread that no longer exists,
// after a reboot say, would stop everyone), the header for the data file, a
// generation one past the last, changesBegun one past the last (it never
// goes back, so that nothing keyed to an old value is trusted), changesEnded
// equal to it, and the journal zeroed. A lock file that was never set up
// reads as zeroes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

constexpr std::uint32_t kLockFileMagic = 0x464C5856u;  // "VXLF"
constexpr std::uint32_t kLockFileLayoutVersion = 1;
// The value of `state` once the file is set up ("RDY!").
constexpr std::uint32_t kLockFileReady = 0x21594452u;

constexpr std::size_t kLockFileMutexOffset = 64;
constexpr std::size_t kLockFileMutexBytes = 64;
constexpr std::size_t kLockFileCountersOffset = 128;
constexpr std::size_t kLockFileJournalOffset = 192;
constexpr std::size_t kLockFileBytes = 320 * 1024;
constexpr std::size_t kLockFileJournalBytes =
    kLockFileBytes - kLockFileJournalOffset;
// What a reader that only checks its reads maps: the header and the
// counters.
constexpr std::size_t kLockFileCheckedBytes = 4096;

// The processes that share one lock file must agree on the layout of
// pthread_mutex_t, which differs between 32-bit and 64-bit programs.
constexpr std::uint32_t kLockFileMutexAbi =
    static_cast<std::uint32_t>(sizeof(void*) << 16 | sizeof(pthread_mutex_t));

struct LockFileHeader {
  std::uint32_t magic;
  std::uint32_t layoutVersion;
  std::uint32_t mutexAbi;
  // kLockFileReady once set up; read with acquire, written with release.
  std::atomic<std::uint32_t> state;
  // The data file that the lock is for (st_dev, st_ino).
  std::uint64_t dataDevice;
  std::uint64_t dataNode;
  // One more at every set-up.
  std::uint64_t generation;
  std::uint64_t reserved[3];
};

struct LockFileCounters {
  std::atomic<std::uint64_t> changesBegun;
  std::atomic<std::uint64_t> changesEnded;
};

static_assert(sizeof(LockFileHeader) == 64, "the header never changes");
static_assert(sizeof(pthread_mutex_t) <= kLockFileMutexBytes,
              "the mutex fits its reserved room");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the counters are shared between processes");
static_assert(kLockFileBytes % 4096 == 0, "the file is whole pages");

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
