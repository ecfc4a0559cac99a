// The POSIX shared-memory object behind one named lock, as every process of
// one user maps it.
//
//   offset 0      SharedLockHeader (16 bytes), then zeroes up to 64
//   offset 64     pthread_mutex_t: process-shared, robust, recursive
//                 (kSharedLockMutexBytes are set aside for it)
//   offset 128    coordination area (version 2; zero in version 1), zero
//                 when the object is set up:
//                   +0   64-bit change counter, bumped under the mutex
//                        before every change to a data file and after
//                        every take that found the mutex abandoned
//                   +8   reserved, zero
//                   +64  the store's journal of recent changes, to 65536
//   offset 65536  journal extension, up to kSharedLockExtendedObjectBytes:
//                 room for a longer journal beside the one above, zero when
//                 the object was made that long. Present when the object is
//                 at least that long: every process of this build makes it
//                 so (when the system lets it) and reserves the pages of
//                 all it maps (the object is never sparse where it is
//                 used) before it maps the object;
//                 processes of earlier builds map the first 65536 bytes
//                 only and never see it, and the store's journal is laid
//                 out so that they and later ones read each other's
//                 entries.
//   the least length of an object: 65536 (kSharedLockObjectBytes)
//
// Compatibility rules for later versions: the header fields and the mutex
// never move and never change meaning. A later version may use the reserved
// area and raise `layoutVersion`; a process of an earlier version keeps
// using the mutex of an object whose version is higher than its own. The
// object may be made longer, never shorter. The coordination area is used
// only by processes of exactly the version that lays it out: on an object
// of another version a process takes the mutex and nothing else, and
// behaves as if no area existed (it queries the data file's size at every
// operation and trusts nothing it has not verified).
//
// Creation: the object is opened with O_CREAT and mode 0600 by whoever comes
// first. Whoever holds flock(LOCK_EX) on it and finds `initialised` not
// equal to kSharedLockReady sets the whole object up and then stores
// kSharedLockReady with release order; nobody touches the mutex before
// reading kSharedLockReady under that flock. A process killed while setting
// up loses the flock with its life, and the next one sets up again.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vornelix {
namespace platform {
namespace posix {

constexpr std::uint32_t kSharedLockMagic = 0x4B4C5856u;  // "VXLK"
constexpr std::uint32_t kSharedLockLayoutVersion = 2;
// The value of `initialised` once the object is set up ("RDY!"): a value
// that zeroed or stray bytes are unlikely to hold.
constexpr std::uint32_t kSharedLockReady = 0x21594452u;

constexpr std::size_t kSharedLockMutexOffset = 64;
constexpr std::size_t kSharedLockMutexBytes = 64;
constexpr std::size_t kSharedLockReservedOffset =
    kSharedLockMutexOffset + kSharedLockMutexBytes;
constexpr std::size_t kSharedLockObjectBytes = 64 * 1024;
constexpr std::size_t kSharedLockCounterOffset = kSharedLockReservedOffset;
constexpr std::size_t kSharedLockJournalOffset = kSharedLockReservedOffset + 64;
constexpr std::size_t kSharedLockJournalBytes =
    kSharedLockObjectBytes - kSharedLockJournalOffset;
constexpr std::size_t kSharedLockExtendedObjectBytes = 2 * 1024 * 1024;
constexpr std::size_t kSharedLockJournalExtensionOffset =
    kSharedLockObjectBytes;
constexpr std::size_t kSharedLockJournalExtensionBytes =
    kSharedLockExtendedObjectBytes - kSharedLockJournalExtensionOffset;

// The processes that share one object must agree on the layout of
// pthread_mutex_t, which differs between 32-bit and 64-bit programs. The
// object records the layout of its creator; another layout refuses it.
constexpr std::uint32_t kSharedLockMutexAbi =
    static_cast<std::uint32_t>(sizeof(void*) << 16 | sizeof(pthread_mutex_t));

struct SharedLockHeader {
  std::uint32_t magic;
  std::uint32_t layoutVersion;
  // kSharedLockReady once set up; read with acquire, written with release.
  std::atomic<std::uint32_t> initialised;
  std::uint32_t mutexAbi;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the flag is shared between processes");
static_assert(sizeof(SharedLockHeader) == 16, "the header never changes");
static_assert(sizeof(pthread_mutex_t) <= kSharedLockMutexBytes,
              "the mutex fits its reserved room");

}  // namespace posix
}  // namespace platform
}  // namespace vornelix
