// The POSIX shared-memory object behind one named mutex (the lock of memory
// lists), as every process of one user maps it.
//
//   offset 0      SharedLockHeader (16 bytes), then zeroes up to 64
//   offset 64     pthread_mutex_t: process-shared, robust, recursive
//                 (kSharedLockMutexBytes are set aside for it)
//   offset 128    zeroes, to kSharedLockObjectBytes
//
// Compatibility rules: the header fields and the mutex never move and never
// change meaning. Objects that earlier builds made are longer (their
// version 2 kept the journal of data files after the mutex) and stay so; a
// process of any version takes the mutex of an object of another version
// and uses nothing else of it.
//
// Creation: the object is opened with O_CREAT and mode 0600 by whoever comes
// first. Whoever holds flock(LOCK_EX) on it and finds `initialised` not
// equal to kSharedLockReady sets it up and then stores kSharedLockReady with
// release order; nobody touches the mutex before reading kSharedLockReady
// under that flock. A process killed while setting up loses the flock with
// its life, and the next one sets up again.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

constexpr std::uint32_t kSharedLockMagic = 0x4B4C5856u;  // "VXLK"
// 1: the mutex alone; 2: the mutex and the journal of data files; 3: the
// mutex alone again (data files have locks of their own).
constexpr std::uint32_t kSharedLockLayoutVersion = 3;
// The value of `initialised` once the object is set up ("RDY!"): a value
// that zeroed or stray bytes are unlikely to hold.
constexpr std::uint32_t kSharedLockReady = 0x21594452u;

constexpr std::size_t kSharedLockMutexOffset = 64;
constexpr std::size_t kSharedLockMutexBytes = 64;
constexpr std::size_t kSharedLockReservedOffset =
    kSharedLockMutexOffset + kSharedLockMutexBytes;
// One page: all that this build maps of an object.
constexpr std::size_t kSharedLockObjectBytes = 4096;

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

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
