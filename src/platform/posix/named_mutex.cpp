// Named mutexes: one robust, recursive, process-shared pthread mutex per
// name and user, in a shared-memory object (see shared_lock_layout.h).
//
// A process maps each object once. Every handle of that name in the process
// refers to the one entry of that name, whose current object every take
// goes to, so a lock taken through one handle can be released through
// another, and the robust-list entry that the kernel uses to report a dead
// owner always points at a live mapping.
//
// An object can be removed from the shared-memory directory while it is in
// use; whoever opens the name afterwards gets a new one. A holder that
// finds its object removed (ConfirmMutexCurrent) moves the entry to the
// object now under the name. The old mapping then stays for as long as the
// entry does: threads of this process may still be waiting on its mutex,
// and lists of this process that have not yet confirmed the lock still
// read its journal. Knowing when the last of them has left would cost
// every take some bookkeeping, and a removal is a rare event (the end of
// the user's last session, a cleaner of the directory): each one keeps
// the object's memory (2 MiB of shared memory) until every process that
// mapped it has closed its last handle of the name or ended.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/shared_lock.h"
#include "platform/posix/shared_lock_layout.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {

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

// One mapped object.
struct LockObject {
  ~LockObject() {
    if (base != nullptr) posix::UnmapSharedLockObject(base, mappedBytes);
  }

  // Kept open to learn whether the name still refers to the object.
  posix::UniqueFd fd;
  void* base = nullptr;
  std::size_t mappedBytes = 0;
  pthread_mutex_t* mutex = nullptr;
  // The thread of this process that holds the mutex, and how many takes it
  // holds; written only by that thread while it holds the mutex. While any
  // are held the mapping stays, even with no handle open, since the kernel
  // must still find the mutex there should the owner die.
  std::atomic<std::uintptr_t> holder{0};
  std::atomic<long> takes{0};
  // The object's coordination area; absent on an object of another layout
  // version.
  bool hasArea = false;
  CoordinationArea area{};
};

// The objects of one name in this process: the current one, and those that
// were current before it and were removed.
struct SharedLock {
  std::string objectName;
  std::atomic<LockObject*> current{nullptr};
  // Every object ever current here, the current one last; changed under
  // the registry's guard.
  std::vector<std::unique_ptr<LockObject>> objects;
  // Open handles; changed under the registry's guard.
  std::size_t handles = 0;
};

// Maps the object of that name. Null on failure with the last error set.
std::unique_ptr<LockObject> MapObject(const std::string& objectName,
                                      bool* existed) {
  auto object = std::make_unique<LockObject>();
  void* base = posix::MapSharedLockObject(objectName, existed,
                                          &object->mappedBytes, &object->fd);
  if (base == nullptr) return nullptr;
  object->base = base;
  object->mutex = posix::SharedLockMutex(base);
  if (posix::SharedLockHasCoordinationArea(base)) {
    object->hasArea = true;
    object->area.changeCounter = posix::SharedLockChangeCounter(base);
    object->area.journal = posix::SharedLockJournal(base);
    object->area.journalBytes = posix::kSharedLockJournalBytes;
    object->area.journalExtension =
        posix::SharedLockJournalExtension(base, object->mappedBytes);
    object->area.journalExtensionBytes =
        object->area.journalExtension != nullptr
            ? posix::kSharedLockJournalExtensionBytes
            : 0;
  }
  return object;
}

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
    std::unique_ptr<LockObject> object = MapObject(objectName, existed);
    if (!object) return nullptr;
    lock->current.store(object.get());
    lock->objects.push_back(std::move(object));
    lock->handles = 1;
    SharedLock* result = lock.get();
    locks_.emplace(objectName, std::move(lock));
    return result;
  }

  // Maps the object now under the lock's name, for a move to it; it is
  // not current until Publish.
  std::unique_ptr<LockObject> MapReplacement(SharedLock* lock) {
    std::lock_guard<std::mutex> hold(guard_);
    bool existed = false;
    return MapObject(lock->objectName, &existed);
  }

  // Makes `object` the lock's current one; the one before it stays mapped.
  // False (nothing changed) when memory runs out.
  bool Publish(SharedLock* lock, std::unique_ptr<LockObject>* object) {
    std::lock_guard<std::mutex> hold(guard_);
    try {
      lock->objects.push_back(std::move(*object));
    } catch (const std::bad_alloc&) {
      return false;
    }
    lock->current.store(lock->objects.back().get(), std::memory_order_release);
    return true;
  }

  void Drop(SharedLock* lock) {
    std::lock_guard<std::mutex> hold(guard_);
    --lock->handles;
    if (lock->handles != 0) return;
    for (const auto& object : lock->objects) {
      if (object->takes.load() != 0) return;
    }
    locks_.erase(locks_.find(lock->objectName));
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

// Takes an object's mutex once: a bounded spin on tries, then a sleeping
// wait. Sets the last error on failure.
WaitResult TakeObject(LockObject* object) {
  int error = pthread_mutex_trylock(object->mutex);
  for (int round = 0; error == EBUSY && round < kSpinRounds; ++round) {
    PauseProcessor();
    error = pthread_mutex_trylock(object->mutex);
  }
  if (error == EBUSY) error = pthread_mutex_lock(object->mutex);
  if (error == 0) {
    if (object->holder.load(std::memory_order_relaxed) == ThisThread()) {
      object->takes.fetch_add(1, std::memory_order_relaxed);
    } else {
      object->holder.store(ThisThread(), std::memory_order_relaxed);
      object->takes.store(1, std::memory_order_relaxed);
    }
    return WaitResult::kAcquired;
  }
  if (error == EOWNERDEAD) {
    // The owner ended while holding it. The caller now holds it once, as
    // after a normal take, whatever a thread of this process that died
    // holding it had counted; marking it consistent keeps it usable after
    // the caller's release.
    pthread_mutex_consistent(object->mutex);
    object->holder.store(ThisThread(), std::memory_order_relaxed);
    object->takes.store(1, std::memory_order_relaxed);
    // The owner may have died half-way through a change whose journal it
    // never finished: the bump makes every process, this one included,
    // look at the data files afresh before trusting what it knew.
    if (object->hasArea) ++*object->area.changeCounter;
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

bool HeldByThisThread(const LockObject* object) {
  return object->holder.load(std::memory_order_relaxed) == ThisThread() &&
         object->takes.load(std::memory_order_relaxed) > 0;
}

// Drops one take of the calling thread. The count goes down while the
// mutex is still held: once it is released, the next holder counts.
bool ReleaseObject(LockObject* object) {
  const bool counted = HeldByThisThread(object);
  if (counted && object->takes.fetch_sub(1, std::memory_order_relaxed) == 1) {
    object->holder.store(0, std::memory_order_relaxed);
  }
  const int error = pthread_mutex_unlock(object->mutex);
  if (error == 0) return true;
  if (counted) {
    object->holder.store(ThisThread(), std::memory_order_relaxed);
    object->takes.fetch_add(1, std::memory_order_relaxed);
  }
  SetThreadLastError(error == EPERM ? win32::kErrorNotOwner
                                    : posix::Win32ErrorFromErrno(error));
  return false;
}

// Moves the calling thread's takes of `from` to `to`, which it holds once
// already. `to` is current by then, so that a thread of this process that
// gets `from` next sees that it must move too.
void MoveTakes(LockObject* from, LockObject* to) {
  for (long held = from->takes.load(std::memory_order_relaxed); held > 1;
       --held) {
    TakeObject(to);  // recursive: immediate, cannot fail short of EAGAIN
  }
  while (HeldByThisThread(from) && ReleaseObject(from)) {
  }
}

// After a take of `object`: while the lock has a newer current object
// than the one the thread got (it waited while a holder moved), the thread
// moves there too.
WaitResult FollowCurrent(SharedLock* lock, LockObject* object,
                         WaitResult result) {
  for (;;) {
    LockObject* current = lock->current.load(std::memory_order_acquire);
    if (current == object) return result;
    const WaitResult next = TakeObject(current);
    if (next == WaitResult::kFailed) {
      const std::uint32_t error = GetThreadLastError();
      while (HeldByThisThread(object) && ReleaseObject(object)) {
      }
      SetThreadLastError(error);
      return next;
    }
    if (next == WaitResult::kAbandoned) result = next;
    MoveTakes(object, current);
    object = current;
  }
}

}  // namespace

// A handle: one reference to the process's entry of the name.
struct MutexObject {
  SharedLock* lock;
  // The object that ConfirmMutexCurrent last found current through this
  // handle (or that was current when it was opened), so that a move made
  // through another handle is told to this one's user too.
  LockObject* confirmed;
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
    handle->lock =
        Registry().Acquire(posix::SharedLockObjectName(name), &existed);
    if (handle->lock == nullptr) return nullptr;
    handle->confirmed = handle->lock->current.load(std::memory_order_acquire);
    SetThreadLastError(existed ? win32::kErrorAlreadyExists
                               : win32::kErrorSuccess);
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
  LockObject* object = mutex->lock->current.load(std::memory_order_acquire);
  const WaitResult result = TakeObject(object);
  if (result == WaitResult::kFailed) return result;
  return FollowCurrent(mutex->lock, object, result);
}

bool ReleaseMutexTake(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  return ReleaseObject(mutex->lock->current.load(std::memory_order_acquire));
}

MutexStanding ConfirmMutexCurrent(MutexHandle mutex) {
  if (mutex == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return MutexStanding::kFailed;
  }
  SharedLock* lock = mutex->lock;
  LockObject* old = lock->current.load(std::memory_order_acquire);
  bool linked = true;
  if (!posix::IsSharedLockObjectLinked(old->fd.Get(), &linked)) {
    return MutexStanding::kFailed;
  }
  if (linked) {
    if (mutex->confirmed == old) return MutexStanding::kCurrent;
    mutex->confirmed = old;  // moved through another handle
    return MutexStanding::kMoved;
  }
  // Only the holder may move the lock: another thread of this process may
  // be the one that holds the old object.
  if (!HeldByThisThread(old)) {
    SetThreadLastError(win32::kErrorNotOwner);
    return MutexStanding::kFailed;
  }
  std::unique_ptr<LockObject> replacement;
  try {
    replacement = Registry().MapReplacement(lock);
  } catch (const std::bad_alloc&) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return MutexStanding::kFailed;
  }
  if (!replacement) return MutexStanding::kFailed;
  // Whether or not it was abandoned, the new object is taken and the
  // caller reads everything afresh.
  LockObject* next = replacement.get();
  if (TakeObject(next) == WaitResult::kFailed) return MutexStanding::kFailed;
  if (!Registry().Publish(lock, &replacement)) {
    ReleaseObject(next);
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return MutexStanding::kFailed;
  }
  MoveTakes(old, next);
  mutex->confirmed = next;
  // Nobody can open the old object any more; its mapping stays for the
  // threads that may still wait on its mutex and the lists of this process
  // that have yet to learn of the move and still read its journal.
  old->fd.Reset();
  return MutexStanding::kMoved;
}

bool FindCoordinationArea(MutexHandle mutex, CoordinationArea* area) {
  if (mutex == nullptr) return false;
  const LockObject* object =
      mutex->lock->current.load(std::memory_order_acquire);
  if (!object->hasArea) return false;
  *area = object->area;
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
