#include "platform/posix/lock/shared_mutex.h"

#include <cerrno>

#include "platform/posix/errno_map.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

// How often a take tries the mutex before it sleeps on it: each round is
// a pause of the processor and a try, a few microseconds in all. A lock
// held for an operation is mostly free again within that time, and a
// waiter that sleeps pays for being put to sleep and woken again.
constexpr int kSpinRounds = 100;

inline void PauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Names the calling thread among the live threads of this process.
std::uintptr_t ThisThread() {
  static thread_local char tag;
  return reinterpret_cast<std::uintptr_t>(&tag);
}

// After a take that found the owner dead: the owner may have died half-way
// through a change. The counter moves past any journal entry, so that every
// list reads its file afresh, and the two counters agree again, so that
// readers that take no lock are not kept waiting for a change that will
// never end. The data file itself is sound after a kill at any point.
void PutAreaRight(const CoordinationArea* area) {
  if (area == nullptr) return;
  const std::uint64_t begun =
      area->changesBegun->load(std::memory_order_relaxed) + 1;
  area->changesBegun->store(begun, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  area->changesEnded->store(begun, std::memory_order_release);
}

}  // namespace

bool InitialiseSharedMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  int error = pthread_mutexattr_init(&attributes);
  if (error != 0) return FailWithErrno(error);
  error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  if (error == 0)
    error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (error == 0)
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (error == 0) error = pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return error == 0 ? true : FailWithErrno(error);
}

WaitResult SharedMutex::Take() {
  int error = pthread_mutex_trylock(mutex_);
  for (int round = 0; error == EBUSY && round < kSpinRounds; ++round) {
    PauseProcessor();
    error = pthread_mutex_trylock(mutex_);
  }
  if (error == EBUSY) error = pthread_mutex_lock(mutex_);
  if (error == 0) {
    if (holder_.load(std::memory_order_relaxed) == ThisThread()) {
      takes_.fetch_add(1, std::memory_order_relaxed);
    } else {
      holder_.store(ThisThread(), std::memory_order_relaxed);
      takes_.store(1, std::memory_order_relaxed);
    }
    return WaitResult::kAcquired;
  }
  if (error == EOWNERDEAD) {
    // The owner ended while holding it. The caller now holds it once, as
    // after a normal take, whatever a thread of this process that died
    // holding it had counted; marking it consistent keeps it usable after
    // the caller's release.
    pthread_mutex_consistent(mutex_);
    holder_.store(ThisThread(), std::memory_order_relaxed);
    takes_.store(1, std::memory_order_relaxed);
    PutAreaRight(area_);
    return WaitResult::kAbandoned;
  }
  if (error == EAGAIN) {
    SetThreadLastError(win32::kErrorTooManyPosts);
  } else if (error == ENOTRECOVERABLE) {
    // Only a process that ignored a dead owner leaves the mutex so; it can
    // never be taken again.
    SetThreadLastError(win32::kErrorInvalidHandle);
  } else {
    SetLastErrorFromErrno(error);
  }
  return WaitResult::kFailed;
}

bool SharedMutex::HeldByThisThread() const {
  return holder_.load(std::memory_order_relaxed) == ThisThread() &&
         takes_.load(std::memory_order_relaxed) > 0;
}

// The count goes down while the mutex is still held: once it is released,
// the next holder counts.
bool SharedMutex::Release() {
  const bool counted = HeldByThisThread();
  if (counted && takes_.fetch_sub(1, std::memory_order_relaxed) == 1) {
    holder_.store(0, std::memory_order_relaxed);
  }
  const int error = pthread_mutex_unlock(mutex_);
  if (error == 0) return true;
  if (counted) {
    holder_.store(ThisThread(), std::memory_order_relaxed);
    takes_.fetch_add(1, std::memory_order_relaxed);
  }
  SetThreadLastError(error == EPERM ? win32::kErrorNotOwner
                                    : Win32ErrorFromErrno(error));
  return false;
}

}  // namespace posixbackend

WaitResult WaitForMutex(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  return mutex->mutex->Take();
}

bool ReleaseMutexTake(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  return mutex->mutex->Release();
}

bool FindCoordinationArea(MutexHandle mutex, CoordinationArea* area) {
  if (mutex == nullptr || mutex->area == nullptr) return false;
  *area = *mutex->area;
  return true;
}

// Closing a handle does not release takes of the calling thread, as with
// CloseHandle: they stay until released or until the thread ends.
bool CloseMutex(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  delete mutex;
  return true;
}

}  // namespace platform
}  // namespace vornelix
