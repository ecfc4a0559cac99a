/*
 * vornelix: a list of tracking cookies for a host application.
 *
 * An entry is a pair (group name, cookie name). Names are 1 to 256 bytes,
 * compared without regard to the case of ASCII letters. The list lives in
 * the memory of the process (vornelixInitialize(NULL)) or in the data file
 * "vornelix.dat" of a directory, shared by every process that names it.
 *
 * Every function returns one of the result codes below; every failure has
 * bit 31 set, so a negative result is a failure.
 */
#ifndef VORNELIX_H
#define VORNELIX_H

/* VORNELIX_VERSION_MAJOR, _MINOR, _PATCH and VORNELIX_VERSION_STRING. */
#include "vornelix_version.h"

#if defined(_WIN32)
#define VORNELIX_CALL __cdecl
#else
#define VORNELIX_CALL
#endif

#if defined(_WIN32)
#if defined(VORNELIX_BUILDING_LIBRARY)
#define VORNELIX_API
#else
#define VORNELIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VORNELIX_API __attribute__((visibility("default")))
#else
#define VORNELIX_API
#endif

#define TC_OK 0
#define TC_ADDED 1
#define TC_ALREADY_LISTED 2
#define TC_E_ALREADY_INITIALIZED ((int)0x80000000u)
#define TC_E_NOT_INITIALIZED ((int)0x80000001u)
#define TC_E_WIN32 ((int)0x80000002u)
#define TC_E_INVALID_ARG ((int)0x80000003u)
#define TC_E_UNEXPECTED ((int)0x80000004u)

#ifdef __cplusplus
extern "C" {
#endif

/* dir: directory of the shared data file, or NULL for a process-local list.
 *
 * After TC_E_WIN32, on Windows GetLastError() gives the Win32 error code:
 * 3 a missing directory, 5 access denied, 206 a path too long, 1006 a file
 * that is not a data file, 1392 a damaged data file, 8 out of memory, 32 a
 * host of another kind (another log-on session or Wine prefix, or Linux)
 * has the data file open.
 * On Linux errno gives the cause: the system's own error when a system call
 * failed (ENOENT for a missing directory, EACCES, ENAMETOOLONG, ENOSPC...),
 * or, when the library refused on its own, 1006 (not a data file, or a
 * FIFO, device or socket under its name or the lock file's), 1920 (a
 * symbolic link under the data file's or the lock file's name), 1392
 * (damaged), 206 (path too long), ENOMEM (out of memory), EACCES (a data
 * file of another user in a directory that others may write to, a lock file
 * that may not be trusted, or the lock of memory lists held under another
 * user's name), ETXTBSY (a Windows host has the data file open, or its lock
 * file was removed or replaced while hosts run: try again once they have
 * finished), EFBIG (the lock file would exceed RLIMIT_FSIZE) or EOPNOTSUPP
 * (no byte-range locks on the file system); numbers above 133 are never the
 * system's. Read it right after the call. */
VORNELIX_API int VORNELIX_CALL vornelixInitialize(const char* dir);
VORNELIX_API int VORNELIX_CALL vornelixFinalize(void);
VORNELIX_API int VORNELIX_CALL vornelixAddTrackingCookie(const char* group,
                                                         const char* cookie);
/* group NULL: remove everything; cookie NULL: remove the whole group. */
VORNELIX_API int VORNELIX_CALL vornelixRemoveTrackingCookie(const char* group,
                                                            const char* cookie);

#ifdef __cplusplus
}
#endif

#endif /* VORNELIX_H */
