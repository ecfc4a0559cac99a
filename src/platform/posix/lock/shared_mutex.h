// The robust, recursive, process-shared pthread mutex behind every lock of
// this backend (the named mutex of memory lists in a shared-memory object,
// the lock of a data file in its lock file), with what this process knows
// of the takes of its own threads; and MutexObject, the handle of either.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// Sets up a mutex in shared memory that nobody uses: process-shared,
// robust (a take after its owner died reports it), recursive. False with
// the last error set.
bool InitialiseSharedMutex(pthread_mutex_t* mutex);

// One mutex in memory that this process maps, for all of its handles.
class SharedMutex {
 public:
  // `mutex` was set up by InitialiseSharedMutex. `area`, when given, is the
  // coordination area beside it, put right after a take that finds the
  // owner dead.
  void Bind(pthread_mutex_t* mutex, const CoordinationArea* area) {
    mutex_ = mutex;
    area_ = area;
  }

  // Takes the mutex once more for the calling thread: a bounded spin on
  // tries, then a sleeping wait. Sets the last error on failure.
  WaitResult Take();
  // Drops one take of the calling thread.
  bool Release();
  bool HeldByThisThread() const;
  // Takes of this process's threads, held now.
  long Takes() const { return takes_.load(std::memory_order_relaxed); }

 private:
  pthread_mutex_t* mutex_ = nullptr;
  const CoordinationArea* area_ = nullptr;
  // The thread of this process that holds the mutex, and how many takes it
  // holds; written only by that thread while it holds the mutex.
  std::atomic<std::uintptr_t> holder_{0};
  std::atomic<long> takes_{0};
};

}  // namespace posixbackend

// A handle of a lock: one reference to the lock of this process that it
// names. Deleting it lets go of that reference (CloseMutex).
struct MutexObject {
  virtual ~MutexObject() = default;
  posixbackend::SharedMutex* mutex = nullptr;
  // The lock's coordination area; null where it has none.
  const CoordinationArea* area = nullptr;
};

}  // namespace platform
}  // namespace vornelix
