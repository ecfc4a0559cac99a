// The shared-memory objects behind named mutexes: their names and how a
// process maps one that is set up. shared_lock_layout.h describes the
// object itself.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>

namespace vornelix {
namespace platform {
namespace posixbackend {

// The name of the shared-memory object for a lock name:
// "/vornelix-<effective uid>-" followed by the lock name, in which '%' is
// written "%25" and '/' "%2F", so that distinct lock names give distinct
// objects and every object lies directly in the shared-memory directory.
// Other users' processes get other objects, so they can neither block nor
// corrupt this user's lock.
std::string SharedLockObjectName(const std::string& lockName);

// Opens or creates the object of that name (mode 0600, owned by this user),
// sets it up when nobody has finished doing so, reserves the pages of its
// first kSharedLockObjectBytes and maps them, mapped in. *existed tells
// whether it was set up before this call. Null on failure with the last
// error set (ERROR_DISK_FULL where the shared-memory file system has no room
// for the page). Safe against other processes doing the same at the same
// time. The object's descriptor is closed again: a process that finds the
// object removed later (a cleaner of the directory, or the system at the
// end of the user's last session) need not follow it, since memory lists
// share no data.
void* MapSharedLockObject(const std::string& objectName, bool* existed);

// Unmaps what MapSharedLockObject returned.
void UnmapSharedLockObject(void* base);

// The mutex inside a mapped object.
pthread_mutex_t* SharedLockMutex(void* base);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
