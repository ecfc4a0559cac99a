// Named mutexes: one robust, recursive, process-shared pthread mutex per
// name and user, in a POSIX shared-memory object (shared_lock_layout.h),
// mapped once per process however many handles of the name it opens.
//
// These are the lock of memory lists, which share no data between
// processes: only the threads of one process need exclude each other
// through it, and the processes of one user do so as well while nobody
// removes the object. An object removed while processes use it (a cleaner
// of the shared-memory directory, or the system at the end of the user's
// last session) is not followed: the processes that open the name afterwards
// get a new object, each process keeps the one it mapped, and nothing is
// lost or kept beyond its one page.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/posix/lock/shared_lock.h"
#include "platform/posix/lock/shared_mutex.h"

namespace vornelix {
namespace platform {

namespace {

// One mapped object of one name.
struct NamedLock {
  ~NamedLock() {
    if (base != nullptr) posixbackend::UnmapSharedLockObject(base);
  }
  std::string objectName;
  void* base = nullptr;
  posixbackend::SharedMutex mutex;
  // Open handles; changed under the registry's guard.
  std::size_t handles = 0;
};

// The mapped objects of this process by object name. The guard is held
// while an object is mapped, so two threads never map one name twice.
class NamedLockRegistry {
 public:
  // *existed: whether the lock was set up before, by this process or
  // another.
  NamedLock* Acquire(const std::string& objectName, bool* existed) {
    std::lock_guard<std::mutex> hold(guard_);
    auto found = locks_.find(objectName);
    if (found != locks_.end()) {
      ++found->second->handles;
      *existed = true;
      return found->second.get();
    }
    auto lock = std::make_unique<NamedLock>();
    lock->objectName = objectName;
    lock->base = posixbackend::MapSharedLockObject(objectName, existed);
    if (lock->base == nullptr) return nullptr;
    lock->mutex.Bind(posixbackend::SharedLockMutex(lock->base), nullptr);
    lock->handles = 1;
    NamedLock* result = lock.get();
    locks_.emplace(objectName, std::move(lock));
    return result;
  }

  // While any take is held the mapping stays, even with no handle open,
  // since the kernel must still find the mutex there should the owner die.
  void Drop(NamedLock* lock) {
    std::lock_guard<std::mutex> hold(guard_);
    --lock->handles;
    if (lock->handles != 0 || lock->mutex.Takes() != 0) return;
    locks_.erase(locks_.find(lock->objectName));
  }

 private:
  std::mutex guard_;
  std::map<std::string, std::unique_ptr<NamedLock>> locks_;
};

// Never destroyed: a handle may still be closed while static objects are
// being destroyed at the end of the process.
NamedLockRegistry& Registry() {
  static NamedLockRegistry* registry = new NamedLockRegistry;
  return *registry;
}

// A handle: one reference to the process's object of the name.
struct NamedMutexHandle : MutexObject {
  ~NamedMutexHandle() override {
    if (lock != nullptr) Registry().Drop(lock);
  }
  NamedLock* lock = nullptr;
};

}  // namespace

// As CreateMutexA, success leaves ERROR_ALREADY_EXISTS as the last error
// when the lock existed and 0 when this call set it up. A lock that
// outlived all its handles counts as existing: its object stays.
MutexHandle OpenNamedMutex(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    SetThreadLastError(win32::kErrorInvalidParameter);
    return nullptr;
  }
  try {
    auto handle = std::make_unique<NamedMutexHandle>();
    bool existed = false;
    handle->lock =
        Registry().Acquire(posixbackend::SharedLockObjectName(name), &existed);
    if (handle->lock == nullptr) return nullptr;
    handle->mutex = &handle->lock->mutex;
    SetThreadLastError(existed ? win32::kErrorAlreadyExists
                               : win32::kErrorSuccess);
    return handle.release();
  } catch (...) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return nullptr;
  }
}

}  // namespace platform
}  // namespace vornelix
