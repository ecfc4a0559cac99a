/**
 * @file vornelix.h
 * @brief vornelix: a list of tracking cookies for a host application.
 *
 * This header is the reference of the library's interface: it stands alone
 * (it includes nothing), compiles as C89 to C2x and as C++98 to C++20, and
 * says what each function does, every result it returns, and what a host
 * reads in `errno` (Linux) or `GetLastError()` (Windows) after a failure.
 *
 * @section entries Entries
 * An entry is a pair (group name, cookie name). A name is a zero-terminated
 * string of 1 to 256 bytes; two names are equal when they differ at most in
 * the case of ASCII letters (A-Z against a-z; no other byte is folded, and
 * the locale plays no part). Each pair is listed at most once, with the
 * case in which it was first added.
 *
 * @section lists The two kinds of list
 * vornelixInitialize() creates the one list of the process:
 * - with a directory, the list lives in the data file `vornelix.dat` of
 *   that directory. The file is mapped into memory and shared by every
 *   process that initialises the library on the same directory (see
 *   @ref sharing), and it keeps the list across runs;
 * - with `NULL`, the list lives in the memory of the calling process only
 *   and ends with vornelixFinalize().
 *
 * @section sharing Who shares a data file
 * Every process that names the same directory on the same machine maps the
 * same file and changes it only while it holds the file's cross-process
 * lock, so each of them sees the entries of the others at its next call.
 * - On Windows the lock is the named mutex `__QOZ_Vornelix_Mutex`, shared
 *   by the processes of one log-on session (of one Wine prefix under Wine).
 * - On Linux it lives in the lock file `vornelix.lock` beside the data
 *   file, made with the data file's owner, group and mode, so every process
 *   that may write the data file shares it, whoever it runs as (root
 *   beside a user, users of one group). A data file of another user in a
 *   directory that others may write to (a sticky `/tmp`) is refused.
 *   Removing or replacing the lock file while hosts run never splits the
 *   lock: new hosts refuse the file until the running ones have finished.
 *
 * Hosts of different kinds, which would not share one lock (a Linux host
 * beside a Windows host under Wine, Windows hosts of two Wine prefixes or
 * of two log-on sessions), refuse each other: the second one fails to
 * initialise and touches nothing. The directory must be on a local file
 * system. New data files are private to the user who creates them (mode
 * 0600 on Linux).
 *
 * @section threads Threads
 * The library creates no threads, shows nothing, logs nothing and reads no
 * configuration. vornelixAddTrackingCookie() and
 * vornelixRemoveTrackingCookie() may be called from any number of threads
 * at once: each runs under the lock, whole, one after the other. The
 * pointer to the process's list has no lock of its own, so a host must not
 * call vornelixInitialize() or vornelixFinalize() while another of its
 * threads is inside any of the four functions.
 *
 * @section failures Failures
 * Every function returns a 32-bit `int`, one of the TC_ codes below. Every
 * failure has bit 31 set, so a negative result is a failure. Arguments are
 * checked before anything else, and a call that returns ::TC_E_INVALID_ARG
 * has changed nothing. A failure inside an add or a remove
 * (::TC_E_UNEXPECTED) destroys the list: the library is uninitialised
 * afterwards, and the host calls vornelixInitialize() again before its next
 * add or remove (a data file keeps every entry that was acknowledged).
 *
 * After ::TC_E_WIN32, and after a ::TC_E_UNEXPECTED that a failed system
 * call caused, the cause is the thread's last-error value on Windows (read
 * it with `GetLastError()`) and `errno` on Linux, which has no export for
 * it. Read either right after the call: any later call of the C library or
 * of the system may change it.
 *
 * | Cause | `GetLastError()` | `errno` |
 * |---|---|---|
 * | the directory is missing | 3 | `ENOENT` |
 * | permission denied | 5 | `EACCES`, `EPERM` |
 * | another user's file in a directory others write (Linux) | - | `EACCES` |
 * | a lock file that may not be trusted (Linux) | - | `EACCES` |
 * | the memory lists' lock is another user's (Linux) | - | `EACCES` |
 * | a host of another kind has the file open | 32 | `ETXTBSY` |
 * | the lock file was removed while hosts run (Linux) | - | `ETXTBSY` |
 * | the path is too long for the system | 206 | `ENAMETOOLONG` |
 * | the path is too long for the library | 206 | 206 |
 * | the disk or the quota is full | 112 | `ENOSPC`, `EDQUOT` |
 * | a file would pass `RLIMIT_FSIZE` (Linux) | - | `EFBIG` |
 * | the data file would grow past 4 GiB | 223 | 223 |
 * | the file system has no byte-range locks (Linux) | - | `EOPNOTSUPP` |
 * | not a data file (or a FIFO, device, socket) | 1006 | 1006 |
 * | a symbolic link or junction under the file's name | 1920 | 1920 |
 * | the data file is damaged | 1392 | 1392 |
 * | out of memory | 8 | `ENOMEM` |
 *
 * The numbers 206, 223, 1006, 1392 and 1920 lie above every `errno` value of
 * Linux (the largest is 133), so a host tells the library's own refusals
 * from the system's errors. Any other failed system call leaves its own
 * `errno` on Linux and its Win32 code on Windows.
 */
#ifndef VORNELIX_H
#define VORNELIX_H

/**
 * @name Version
 * The version of this header. The four functions, their arguments and
 * their results stay the same across the versions of one major number.
 * @{
 */
/** The major version: a new one may change the interface. */
#define VORNELIX_VERSION_MAJOR 1
/** The minor version: a new one adds, changing nothing that was there. */
#define VORNELIX_VERSION_MINOR 2
/** The patch version: a new one mends, changing no interface. */
#define VORNELIX_VERSION_PATCH 1
/** The version as one number, MAJOR * 10000 + MINOR * 100 + PATCH, for
 * comparisons in `#if`: 10201 for 1.2.1. */
#define VORNELIX_VERSION_NUMBER                                    \
  (VORNELIX_VERSION_MAJOR * 10000 + VORNELIX_VERSION_MINOR * 100 + \
   VORNELIX_VERSION_PATCH)
/** The version as text, "MAJOR.MINOR.PATCH". */
#define VORNELIX_VERSION_STRING "1.2.1"
/** @} */

/**
 * @name Result codes
 * Each is an `int` constant expression without a cast, so that it may stand
 * in `#if`, in a `case` label and beside an `int` in C and C++ without any
 * conversion warning. The failures are negative: bit 31 is set.
 * @{
 */
/** Success (vornelixInitialize(), vornelixFinalize(),
 * vornelixRemoveTrackingCookie()). */
#define TC_OK 0
/** vornelixAddTrackingCookie(): the entry was not listed and has been
 * added. */
#define TC_ADDED 1
/** vornelixAddTrackingCookie(): the entry was listed already, in this or
 * another case; nothing changed. */
#define TC_ALREADY_LISTED 2
/** 0x80000000. vornelixInitialize(): a list exists already; it stays in
 * use, unchanged. */
#define TC_E_ALREADY_INITIALIZED (-0x7FFFFFFF - 1)
/** 0x80000001. vornelixFinalize(), vornelixAddTrackingCookie(),
 * vornelixRemoveTrackingCookie(): no list exists. */
#define TC_E_NOT_INITIALIZED (-0x7FFFFFFF)
/** 0x80000002. vornelixInitialize(): a system call failed, or the data file
 * was refused, while the list was being created; no list exists. The cause
 * is in `GetLastError()` or `errno` (see @ref failures). */
#define TC_E_WIN32 (-0x7FFFFFFE)
/** 0x80000003. An argument is null where it may not be, empty, too long
 * (a directory over 260 bytes, a name over 256) or not readable; nothing
 * changed. */
#define TC_E_INVALID_ARG (-0x7FFFFFFD)
/** 0x80000004. Any other failure. After vornelixAddTrackingCookie() or
 * vornelixRemoveTrackingCookie() the list has been destroyed and the host
 * must initialise again; see @ref failures for the cause. */
#define TC_E_UNEXPECTED (-0x7FFFFFFC)
/** @} */

/**
 * @def VORNELIX_CALL
 * The calling convention of the four functions: `__cdecl` on Windows (the
 * caller removes the arguments), the platform's own elsewhere.
 * @def VORNELIX_API
 * Declares a function of the library: imported from `vornelix.dll` on
 * Windows, of default visibility with GCC and Clang elsewhere.
 */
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

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Creates the list of the process.
 *
 * With a directory, opens the data file `vornelix.dat` in it (an empty
 * string names the current directory), or creates it (5248 bytes) when it
 * is missing, and maps it; the entries it holds are the list's. A file that
 * holds no data file is formatted only when a list left it so (empty, all
 * zero, or a formatting of this library cut short); any other is refused
 * and left as it is. With `NULL`, creates an empty list in the memory of
 * the process.
 *
 * @param dir the directory of the data file, at most 260 bytes, or `NULL`
 *   for a list in process memory.
 * @return
 * - ::TC_OK: the list exists.
 * - ::TC_E_INVALID_ARG: `dir` is over 260 bytes or cannot be read (checked
 *   first, also while a list exists).
 * - ::TC_E_ALREADY_INITIALIZED: a list exists already and stays in use.
 * - ::TC_E_WIN32: a system call failed or the file was refused; the cause
 *   is in `GetLastError()` or `errno` (see @ref failures). No list exists,
 *   and the function may be called again.
 * - ::TC_E_UNEXPECTED: any other failure; no list exists.
 */
VORNELIX_API int VORNELIX_CALL vornelixInitialize(const char* dir);

/**
 * Destroys the list of the process: releases its memory, its mapping and
 * its handles. A data file stays, with every entry. Takes no lock; no
 * other thread may be inside a function of the library meanwhile.
 *
 * @return
 * - ::TC_OK: the list is gone; vornelixInitialize() may create another.
 * - ::TC_E_NOT_INITIALIZED: no list exists.
 */
VORNELIX_API int VORNELIX_CALL vornelixFinalize(void);

/**
 * Adds the entry (group, cookie) unless it is listed already, in any case
 * of its ASCII letters. Runs under the cross-process lock; a data file
 * grows by 5248 bytes when the entry needs room. In a data file a name of
 * 256 bytes is stored and looked up by its first 255 bytes.
 *
 * @param group the group name, 1 to 256 bytes.
 * @param cookie the cookie name, 1 to 256 bytes.
 * @return
 * - ::TC_ADDED: the entry was new and has been added.
 * - ::TC_ALREADY_LISTED: the entry was listed already; nothing changed.
 * - ::TC_E_INVALID_ARG: a name is `NULL`, empty, over 256 bytes or cannot
 *   be read (checked before the list is looked at); nothing changed.
 * - ::TC_E_NOT_INITIALIZED: no list exists.
 * - ::TC_E_UNEXPECTED: the add failed and the list has been destroyed
 *   (initialise again). When a system call failed, its cause is in
 *   `GetLastError()` or `errno`: 112 or `ENOSPC` / `EDQUOT` when the disk
 *   was full as the file grew, 8 or `ENOMEM` without memory, and so on
 *   (see @ref failures). A data file found damaged gives no system error.
 *   Every entry acknowledged before stays in the file.
 */
VORNELIX_API int VORNELIX_CALL vornelixAddTrackingCookie(const char* group,
                                                         const char* cookie);

/**
 * Removes one entry, every entry of a group, or every entry. Removing what
 * is not listed changes nothing and is no failure. Runs under the
 * cross-process lock; a data file never shrinks.
 *
 * @param group the group name, 1 to 256 bytes; `NULL` removes every entry
 *   of the list (`cookie` must then still be `NULL` or a valid name, and is
 *   otherwise ignored).
 * @param cookie the cookie name, 1 to 256 bytes; `NULL` removes every entry
 *   of `group`.
 * @return
 * - ::TC_OK: done, whether or not anything was listed.
 * - ::TC_E_INVALID_ARG: a name that is given is empty, over 256 bytes or
 *   cannot be read; nothing changed.
 * - ::TC_E_NOT_INITIALIZED: no list exists.
 * - ::TC_E_UNEXPECTED: the removal failed and the list has been destroyed
 *   (initialise again); the cause as for vornelixAddTrackingCookie().
 */
VORNELIX_API int VORNELIX_CALL vornelixRemoveTrackingCookie(const char* group,
                                                            const char* cookie);

#ifdef __cplusplus
}
#endif

#endif /* VORNELIX_H */
