// Named mutexes: one robust, recursive, process-shared pthread mutex per
// name and user, in a shared-memory object (see shared_lock_layout.h).
//
// A process maps each object once. Every handle of that name in the process
// refers to the one mapping, so a lock taken through one handle can be
// released through another, and the robust-list entry that the kernel uses
// to report a dead owner always points at a live mapping.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/shared_lock.h"
#include "platform/posix/shared_lock_layout.h"

namespace vornelix {
namespace platform {

namespace {

// One mapped object of this process.
struct SharedLock {
  std::string objectName;
  void* base = nullptr;
  std::size_t mappedBytes = 0;
  pthread_mutex_t* mutex = nullptr;
  // Open handles; changed under the registry's guard.
  std::size_t handles = 0;
  // Takes held by threads of this process. While any are held the mapping
  // stays, even with no handle open, since the kernel must still find the
  // mutex there should the owner die.
  std::atomic<long> takes{0};
  // The object's coordination area; absent on an object of another layout
  // version.
  bool hasArea = false;
  CoordinationArea area{};
};

// The mapped objects of this process by object name. The guard is held
// while an object is mapped, so two threads never map one name twice.
class SharedLockRegistry {
 public:
  // *existed: whether the lock was set up before, by this process or
  // another.
  SharedLock* Acquire(const std::string& objectName, bool* existed) {
    std::lock_guard<std::mutex> hold(guard_);
    auto found = locks_.find(objectName);
    if (found != locks_.end()) {
      ++found->second->handles;
      *existed = true;
      return found->second.get();
    }
    auto lock = std::make_unique<SharedLock>();
    lock->objectName = objectName;
    std::size_t bytes = 0;
    void* base = posix::MapSharedLockObject(objectName, existed, &bytes);
    if (base == nullptr) return nullptr;
    lock->base = base;
    lock->mappedBytes = bytes;
    lock->mutex = posix::SharedLockMutex(base);
    if (posix::SharedLockHasCoordinationArea(base)) {
      lock->hasArea = true;
      lock->area.changeCounter = posix::SharedLockChangeCounter(base);
      lock->area.journal = posix::SharedLockJournal(base);
      lock->area.journalBytes = posix::kSharedLockJournalBytes;
      lock->area.journalExtension = posix::SharedLockJournalExtension(base, bytes);
      lock->area.journalExtensionBytes =
          lock->area.journalExtension != nullptr ? posix::kSharedLockJournalExtensionBytes : 0;
    }
    lock->handles = 1;
    SharedLock* result = lock.get();
    try {
      locks_.emplace(objectName, std::move(lock));
    } catch (...) {
      posix::UnmapSharedLockObject(base, bytes);
      throw;
    }
    return result;
  }

  void Drop(SharedLock* lock) {
    std::lock_guard<std::mutex> hold(guard_);
    --lock->handles;
    if (lock->handles == 0 && lock->takes.load() == 0) {
      posix::UnmapSharedLockObject(lock->base, lock->mappedBytes);
      locks_.erase(locks_.find(lock->objectName));
    }
  }

 private:
  std::mutex guard_;
  std::map<std::string, std::unique_ptr<SharedLock>> locks_;
};

// Never destroyed: a handle may still be closed while static objects are
// being destroyed at the end of the process.
SharedLockRegistry& Registry() {
  static SharedLockRegistry* registry = new SharedLockRegistry;
  return *registry;
}

}  // namespace

// A handle: one reference to the process's mapping of the object.
struct MutexObject {
  SharedLock* lock;
};

// As CreateMutexA, success leaves ERROR_ALREADY_EXISTS as the last error
// when the lock existed and 0 when this call set it up. A lock that
// outlived all its handles counts as existing: its object stays.
MutexHandle OpenNamedMutex(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    SetThreadLastError(win32::kErrorInvalidParameter);
    return nullptr;
  }
  try {
    auto handle = std::make_unique<MutexObject>();
    bool existed = false;
    handle->lock = Registry().Acquire(posix::SharedLockObjectName(name), &existed);
    if (handle->lock == nullptr) return nullptr;
    SetThreadLastError(existed ? win32::kErrorAlreadyExists : win32::kErrorSuccess);
    return handle.release();
  } catch (...) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return nullptr;
  }
}

WaitResult WaitForMutex(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  SharedLock* lock = mutex->lock;
  int error = pthread_mutex_lock(lock->mutex);
  if (error == 0) {
    ++lock->takes;
    return WaitResult::kAcquired;
  }
  if (error == EOWNERDEAD) {
    // The owner ended while holding it. The caller now holds it once, as
    // after a normal take; marking it consistent keeps it usable after the
    // caller's release.
    pthread_mutex_consistent(lock->mutex);
    ++lock->takes;
    // The owner may have died half-way through a change whose journal it
    // never finished: the bump makes every process, this one included,
    // look at the data files afresh before trusting what it knew.
    if (lock->hasArea) ++*lock->area.changeCounter;
    return WaitResult::kAbandoned;
  }
  if (error == EAGAIN) {
    SetThreadLastError(win32::kErrorTooManyPosts);
  } else if (error == ENOTRECOVERABLE) {
    // Only a process that ignored a dead owner leaves the mutex so; it can
    // never be taken again.
    SetThreadLastError(win32::kErrorInvalidHandle);
  } else {
    posix::SetLastErrorFromErrno(error);
  }
  return WaitResult::kFailed;
}

bool ReleaseMutexTake(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  int error = pthread_mutex_unlock(mutex->lock->mutex);
  if (error == 0) {
    --mutex->lock->takes;
    return true;
  }
  SetThreadLastError(error == EPERM ? win32::kErrorNotOwner
                                    : posix::Win32ErrorFromErrno(error));
  return false;
}

bool FindCoordinationArea(MutexHandle mutex, CoordinationArea* area) {
  if (mutex == nullptr || !mutex->lock->hasArea) return false;
  *area = mutex->lock->area;
  return true;
}

// Closing a handle does not release takes of the calling thread, as with
// CloseHandle: they stay until released or until the thread ends.
bool CloseMutex(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  Registry().Drop(mutex->lock);
  delete mutex;
  return true;
}

}  // namespace platform
}  // namespace vornelix
