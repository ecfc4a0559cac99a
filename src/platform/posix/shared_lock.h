// The shared-memory objects behind named locks: their names and how a
// process maps one that is set up. shared_lock_layout.h describes the
// object itself.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {
namespace posix {

// The name of the shared-memory object for a lock name:
// "/vornelix-<effective uid>-" followed by the lock name, in which '%' is
// written "%25" and '/' "%2F", so that distinct lock names give distinct
// objects and every object lies directly in the shared-memory directory.
// Other users' processes get other objects, so they can neither block nor
// corrupt this user's lock.
std::string SharedLockObjectName(const std::string& lockName);

// Opens or creates the object of that name (mode 0600, owned by this user),
// sets it up when nobody has finished doing so, gives it its full length
// with every page reserved (the journal extension included where this
// process may make a file that long) and maps it whole, its pages mapped in
// (*bytes: the length mapped, kSharedLockObjectBytes or, with the
// extension, kSharedLockExtendedObjectBytes). *existed tells whether it was
// set up before this call; *descriptor receives the object's descriptor,
// by which the caller can later learn whether the name still refers to it.
// Null on failure with the last error set (ERROR_DISK_FULL where the
// shared-memory file system has no room for the object). Safe against
// other processes doing the same at the same time.
void* MapSharedLockObject(const std::string& objectName, bool* existed,
                          std::size_t* bytes, UniqueFd* descriptor);

// Whether the object open as `fd` is still linked: false once it was
// removed from the shared-memory directory (by a cleaner, or by the system
// when the user's last session ended), after which a process that opens
// the name gets another object. False on failure with the last error set.
bool IsSharedLockObjectLinked(int fd, bool* linked);

// Unmaps what MapSharedLockObject returned.
void UnmapSharedLockObject(void* base, std::size_t bytes);

// The mutex inside a mapped object.
pthread_mutex_t* SharedLockMutex(void* base);

// Whether a mapped object is of the layout version that keeps the
// coordination area this backend knows.
bool SharedLockHasCoordinationArea(const void* base);
std::uint64_t* SharedLockChangeCounter(void* base);
unsigned char* SharedLockJournal(void* base);
// The journal extension of an object mapped `bytes` long; null when the
// mapping does not hold it.
unsigned char* SharedLockJournalExtension(void* base, std::size_t bytes);

}  // namespace posix
}  // namespace platform
}  // namespace vornelix
