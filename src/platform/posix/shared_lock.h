// The shared-memory objects behind named locks: their names and how a
// process maps one that is set up. shared_lock_layout.h describes the
// object itself.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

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
// sets it up when nobody has finished doing so, lengthens it to hold the
// journal extension where the system lets it, and maps it whole (*bytes:
// the length mapped, kSharedLockObjectBytes or, with the extension,
// kSharedLockExtendedObjectBytes). *existed tells whether it was set up
// before this call. Null on failure with the last error set. Safe against
// other processes doing the same at the same time.
void* MapSharedLockObject(const std::string& objectName, bool* existed,
                          std::size_t* bytes);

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
