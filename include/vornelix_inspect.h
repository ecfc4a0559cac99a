/**
 * @file vornelix_inspect.h
 * @brief vornelix-inspect: reading and checking a vornelix data file.
 *
 * The inspection library reads the data file `vornelix.dat` of a directory
 * beside the hosts that use it through vornelix.h, and never changes it,
 * but for the repair that a host asks for (vornelixInspectRepair()).
 * It gives what the four functions of the list cannot: how many entries
 * the file holds, whether one pair is listed, every entry with its names as
 * stored, a copy of the file's bytes, and the full structural check of the
 * file with its findings. This header stands alone (it includes nothing;
 * it does not need vornelix.h) and compiles as C99 to C2x and as C++11 to
 * C++20. The library is `libvornelix-inspect.so.1` on Linux and
 * `vornelix-inspect.dll` on Windows (32-bit and 64-bit); the command-line
 * tool `vornelix` reads data files through it alone.
 *
 * @section inspect_reads Consistent reads
 * A handle from vornelixInspectOpen() names a directory; it holds neither
 * the file nor its lock. Each function that reads opens the file afresh,
 * takes one consistent view of it, copies out what it answers and lets the
 * file go before it returns, so a handle kept for a long time never keeps
 * a host waiting, and each answer tells the file as it stood at one moment
 * between the call's start and its return:
 * - where the process may take the file's lock, the view is read under it
 *   (on Windows the named mutex `__QOZ_Vornelix_Mutex`; on Linux the lock
 *   file `vornelix.lock` beside the data file), so no host changes the file
 *   meanwhile;
 * - on Linux, where the lock may not be taken (the lock file may not be
 *   written, as on a read-only mount, or there is none and a reader makes
 *   none), the file is copied and the copy is validated against the change
 *   counters that every host moves before and after each change; a copy
 *   that overlapped a change is taken again, so that no answer ever holds
 *   half of a change. When changes keep overlapping the copy, the call
 *   fails with 170 (`ERROR_BUSY`) rather than wait for ever.
 *
 * A reader (every function but vornelixInspectRepair()) opens the data file
 * read-only, writes no byte of it, creates no file (no data file and no
 * lock file), and works on a read-only file and on a read-only file system.
 * Two answers from two calls may differ when a host changed the file
 * between them.
 *
 * @section inspect_threads Threads
 * The functions may be called from any number of threads at once, on one
 * handle or on several; a handle must not be closed while another thread
 * is inside a function with it. A walk's callback runs after the file has
 * been let go, on the calling thread, so it may call any function of this
 * library or of vornelix.h.
 *
 * @section inspect_failures Failures
 * Every function but the accessors of the findings returns an `int`, one of
 * the VORNELIX_INSPECT_ codes below; every failure is negative, with the
 * same value as the TC_ code of vornelix.h of the same name. No failure
 * changes anything. After ::VORNELIX_INSPECT_E_WIN32 the cause is the
 * thread's last error on Windows (`GetLastError()`) and `errno` on Linux:
 *
 * | Cause | `GetLastError()` | `errno` |
 * |---|---|---|
 * | no data file in the directory | 2 | 2 (`ENOENT`) |
 * | permission denied | 5 | `EACCES`, `EPERM` |
 * | a host of another kind has the file open | 32 | `ETXTBSY` |
 * | changes kept overlapping the copy (Linux) | 170 | 170 |
 * | the path is too long for the system or the library | 206 | 206 or
 * `ENAMETOOLONG` | | a buffer too small for vornelixInspectCopy() | 234 | 234 |
 * | not a data file (too short, no magic word, 4 GiB or longer) | 1006 | 1006 |
 * | the data file's tables are damaged | 1392 | 1392 |
 * | a symbolic link or junction under the file's name | 1920 | 1920 |
 * | out of memory | 8 | `ENOMEM` |
 *
 * Any other failed system call leaves its own `errno` on Linux and its Win32
 * code on Windows. An empty file (0 bytes, what a creation cut short leaves,
 * and what the next host makes a new data file) holds no entries: it is
 * counted, walked and asked as a file without entries.
 */
#ifndef VORNELIX_INSPECT_H
#define VORNELIX_INSPECT_H

/**
 * @name Result codes
 * Constant `int` expressions without a cast. The failures are negative.
 * @{
 */
/** Success. */
#define VORNELIX_INSPECT_OK 0
/** vornelixInspectIsListed(): the pair is listed. */
#define VORNELIX_INSPECT_LISTED 1
/** vornelixInspectIsListed(): the pair is not listed. */
#define VORNELIX_INSPECT_NOT_LISTED 2
/** vornelixInspectWalk(): the callback stopped the walk. */
#define VORNELIX_INSPECT_STOPPED 3
/** vornelixInspectRepair(): the file has damage that the repair does not
 * mend; nothing was written. */
#define VORNELIX_INSPECT_NOT_REPAIRED 4
/** 0x80000002. A system call failed, or the file was refused; the cause is
 * in `GetLastError()` or `errno` (see @ref inspect_failures). */
#define VORNELIX_INSPECT_E_WIN32 (-0x7FFFFFFE)
/** 0x80000003. An argument is null where it may not be, empty, too long (a
 * directory over 260 bytes, a name over 256) or not readable. */
#define VORNELIX_INSPECT_E_INVALID_ARG (-0x7FFFFFFD)
/** 0x80000004. Any other failure. */
#define VORNELIX_INSPECT_E_UNEXPECTED (-0x7FFFFFFC)
/** @} */

/**
 * @name What a directory holds (VornelixInspectFile::state)
 * @{
 */
/** A data file: at least one chunk (5248 bytes) long and beginning with the
 * magic word. */
#define VORNELIX_INSPECT_FILE_DATA 0
/** A file of 0 bytes: it holds no entries. */
#define VORNELIX_INSPECT_FILE_EMPTY 1
/** A file shorter than one chunk: not a data file. */
#define VORNELIX_INSPECT_FILE_SHORT 2
/** A file of one chunk or longer without the magic word: another program's
 * file, not a data file. */
#define VORNELIX_INSPECT_FILE_FOREIGN 3
/** A file of 4 GiB or longer: longer than any data file can be. */
#define VORNELIX_INSPECT_FILE_TOO_LONG 4
/** @} */

/**
 * @def VORNELIX_INSPECT_CALL
 * The calling convention of the functions: `__cdecl` on Windows, the
 * platform's own elsewhere (as `VORNELIX_CALL` of vornelix.h).
 * @def VORNELIX_INSPECT_API
 * Declares a function of the library: imported from `vornelix-inspect.dll`
 * on Windows, of default visibility with GCC and Clang elsewhere.
 */
#if defined(_WIN32)
#define VORNELIX_INSPECT_CALL __cdecl
#else
#define VORNELIX_INSPECT_CALL
#endif

#if defined(_WIN32)
#if defined(VORNELIX_BUILDING_INSPECT)
#define VORNELIX_INSPECT_API
#else
#define VORNELIX_INSPECT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VORNELIX_INSPECT_API __attribute__((visibility("default")))
#else
#define VORNELIX_INSPECT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A directory opened for reading; opaque. */
typedef struct VornelixInspect VornelixInspect;

/** The findings of one structural check; opaque. */
typedef struct VornelixInspectFindings VornelixInspectFindings;

/** What vornelixInspectDescribe() found in the directory. */
typedef struct VornelixInspectFile {
  /** The file's length in bytes. */
  unsigned long long bytes;
  /** One of the VORNELIX_INSPECT_FILE_ values. */
  int state;
} VornelixInspectFile;

/**
 * Called by vornelixInspectWalk() once for each entry, in the order the
 * file keeps them.
 *
 * @param context the `context` given to vornelixInspectWalk().
 * @param group the group name as stored (the case in which it was first
 *   added), zero-terminated, 1 to 255 bytes; valid during the call only.
 * @param cookie the cookie name, as `group`.
 * @return 0 to go on, any other value to stop the walk.
 */
typedef int(VORNELIX_INSPECT_CALL* VornelixInspectEntryCallback)(
    void* context, const char* group, const char* cookie);

/**
 * Opens a directory for reading. Only the argument is looked at: the data
 * file is opened by each call that reads, so a directory without a data
 * file may be opened (its reads fail with 2 until a host creates one).
 *
 * @param dir the directory of the data file, at most 260 bytes (an empty
 *   string names the current directory).
 * @param inspect receives the handle, to be closed with
 *   vornelixInspectClose(); set to `NULL` on every failure.
 * @return
 * - ::VORNELIX_INSPECT_OK: `*inspect` is the handle.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: `dir` or `inspect` is `NULL`, or
 *   `dir` is over 260 bytes or cannot be read.
 * - ::VORNELIX_INSPECT_E_WIN32: out of memory (8, `ENOMEM`).
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectOpen(const char* dir, VornelixInspect** inspect);

/**
 * Closes a handle of vornelixInspectOpen(). Holds nothing of the file, so
 * this releases memory alone.
 *
 * @param inspect the handle, or `NULL` (nothing is done).
 * @return ::VORNELIX_INSPECT_OK.
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectClose(VornelixInspect* inspect);

/**
 * Tells what the directory holds under the data file's name: its length
 * and whether it is a data file, from one consistent view as every read.
 *
 * @param inspect an open handle.
 * @param file receives the length and the state.
 * @return
 * - ::VORNELIX_INSPECT_OK: `*file` is filled.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: an argument is `NULL`.
 * - ::VORNELIX_INSPECT_E_WIN32: no file (2), or another failure (see
 *   @ref inspect_failures).
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectDescribe(VornelixInspect* inspect, VornelixInspectFile* file);

/**
 * Counts the entries of the data file.
 *
 * @param inspect an open handle.
 * @param count receives the number of entries.
 * @return
 * - ::VORNELIX_INSPECT_OK: `*count` is the number.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: an argument is `NULL`.
 * - ::VORNELIX_INSPECT_E_WIN32: no data file (2), not a data file (1006),
 *   damaged tables (1392), or another failure.
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectCount(VornelixInspect* inspect, unsigned long* count);

/**
 * Asks whether the pair (group, cookie) is listed, in any case of its ASCII
 * letters, as vornelixAddTrackingCookie() would find it (a name of 256
 * bytes by its first 255).
 *
 * @param inspect an open handle.
 * @param group the group name, 1 to 256 bytes.
 * @param cookie the cookie name, 1 to 256 bytes.
 * @return
 * - ::VORNELIX_INSPECT_LISTED or ::VORNELIX_INSPECT_NOT_LISTED.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: an argument is `NULL`, or a name is
 *   empty, over 256 bytes or cannot be read.
 * - ::VORNELIX_INSPECT_E_WIN32: as for vornelixInspectCount().
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL vornelixInspectIsListed(
    VornelixInspect* inspect, const char* group, const char* cookie);

/**
 * Hands every entry to `callback`, in the file's order, with the names as
 * stored. The entries are copied out of one consistent view first and the
 * file is let go before the first call of `callback`; the walk tells the
 * file as it was then, whatever the callback or other hosts do meanwhile.
 * Nothing is handed over when the file cannot be read whole.
 *
 * @param inspect an open handle.
 * @param callback called once for each entry; a non-zero result stops the
 *   walk.
 * @param context passed to `callback` as it is; may be `NULL`.
 * @return
 * - ::VORNELIX_INSPECT_OK: every entry was handed over.
 * - ::VORNELIX_INSPECT_STOPPED: the callback stopped the walk.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: `inspect` or `callback` is `NULL`.
 * - ::VORNELIX_INSPECT_E_WIN32: as for vornelixInspectCount(); the
 *   callback was not called.
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectWalk(VornelixInspect* inspect,
                    VornelixInspectEntryCallback callback, void* context);

/**
 * Copies the whole file, as it stood at one moment, into `buffer`. Any
 * file under the data file's name is copied (also one that is no data
 * file), unless it is 4 GiB or longer.
 *
 * @param inspect an open handle.
 * @param buffer receives the bytes; may be `NULL` when `bufferBytes` is 0.
 * @param bufferBytes the size of `buffer`.
 * @param fileBytes receives the file's length, also when the buffer is too
 *   small.
 * @return
 * - ::VORNELIX_INSPECT_OK: `*fileBytes` bytes were copied.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: `inspect` or `fileBytes` is `NULL`, or
 *   `buffer` is `NULL` with a size.
 * - ::VORNELIX_INSPECT_E_WIN32: the file is longer than `bufferBytes`
 *   (234, `*fileBytes` tells the length it had; nothing was copied), no
 *   file (2), too long (1006), or another failure.
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL
vornelixInspectCopy(VornelixInspect* inspect, void* buffer,
                    unsigned long bufferBytes, unsigned long* fileBytes);

/**
 * Runs the full structural check of the file: every rule of the layout and
 * every invariant of the heap and the tables. Any file shorter than 4 GiB
 * is checked; one that is no data file is reported as a finding.
 *
 * @param inspect an open handle.
 * @param findings receives the findings, to be freed with
 *   vornelixInspectFreeFindings(); none for a sound file. Set to `NULL` on
 *   every failure.
 * @return
 * - ::VORNELIX_INSPECT_OK: the check ran; `*findings` holds what it found.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: an argument is `NULL`.
 * - ::VORNELIX_INSPECT_E_WIN32: no file (2), too long (1006), or another
 *   failure.
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL vornelixInspectCheck(
    VornelixInspect* inspect, VornelixInspectFindings** findings);

/**
 * Repairs the traces that a process killed inside an operation can leave,
 * and only those: words that belong to no block and no free block (handed
 * back to the heap), a pair that stands twice (the second dropped), the
 * leftover bytes of an empty slot (zeroed), and a length that is no whole
 * number of chunks (the file lengthened to the next one, the words added
 * handed to the heap). A file with any other damage is left exactly as it
 * is. The one function of the library that writes: it opens the file for
 * writing and holds its lock for the whole repair (on Linux it fails where
 * the lock may not be taken, as on a read-only mount), and every host
 * sharing the file reads it afresh at its next call. Never automatic: no
 * list repairs on its own.
 *
 * @param inspect an open handle.
 * @param report receives the report, to be freed with
 *   vornelixInspectFreeFindings(): a finding of kind "lengthened" when the
 *   file was lengthened, one of kind "repaired" for each change written,
 *   then the check's findings after the repair (with
 *   ::VORNELIX_INSPECT_NOT_REPAIRED, the check's findings alone). Set to
 *   `NULL` on failure, but for a failed lengthening, whose report is one
 *   finding of kind "failed" that names the step; nothing was written
 *   then.
 * @return
 * - ::VORNELIX_INSPECT_OK: repaired, or nothing to repair; sound when the
 *   report holds nothing but "lengthened" and "repaired" findings.
 * - ::VORNELIX_INSPECT_NOT_REPAIRED: damage of another kind; nothing was
 *   written.
 * - ::VORNELIX_INSPECT_E_INVALID_ARG: an argument is `NULL`.
 * - ::VORNELIX_INSPECT_E_WIN32: no file (2), an empty file or one too long
 *   (1006), the file may not be written or its lock not taken, the disk is
 *   full as the file is lengthened, damaged tables (1392), or another
 *   failure (see @ref inspect_failures).
 */
VORNELIX_INSPECT_API int VORNELIX_INSPECT_CALL vornelixInspectRepair(
    VornelixInspect* inspect, VornelixInspectFindings** report);

/**
 * Counts the findings of a check.
 *
 * @param findings findings of vornelixInspectCheck(), or `NULL`.
 * @return the number of findings; 0 for a sound file or for `NULL`.
 */
VORNELIX_INSPECT_API unsigned long VORNELIX_INSPECT_CALL
vornelixInspectFindingCount(const VornelixInspectFindings* findings);

/**
 * Tells the kind of one finding.
 *
 * @param findings findings of vornelixInspectCheck(), or `NULL`.
 * @param index the finding, below vornelixInspectFindingCount().
 * @return a short stable name of the kind, such as "leaked-words" or
 *   "magic", valid until the findings are freed; `NULL` when `index` is not
 *   below the count.
 */
VORNELIX_INSPECT_API const char* VORNELIX_INSPECT_CALL
vornelixInspectFindingKind(const VornelixInspectFindings* findings,
                           unsigned long index);

/**
 * Tells where and what one finding is.
 *
 * @param findings findings of vornelixInspectCheck(), or `NULL`.
 * @param index the finding, below vornelixInspectFindingCount().
 * @return one line without a line break, valid until the findings are
 *   freed; `NULL` when `index` is not below the count.
 */
VORNELIX_INSPECT_API const char* VORNELIX_INSPECT_CALL
vornelixInspectFindingText(const VornelixInspectFindings* findings,
                           unsigned long index);

/**
 * Frees the findings of a check.
 *
 * @param findings findings of vornelixInspectCheck(), or `NULL` (nothing is
 *   done).
 * @return nothing.
 */
VORNELIX_INSPECT_API void VORNELIX_INSPECT_CALL
vornelixInspectFreeFindings(VornelixInspectFindings* findings);

/**
 * The cause of the calling thread's last failure in this library, as the
 * library knows it: the Win32 code (also on Linux, where `errno` alone may
 * not tell two causes apart) and the system's own number behind it (the
 * `errno` value of a system call that failed on Linux; 0 when the library
 * refused on its own, and always 0 on Windows). Call it right after the
 * failed call, before any other call of this library on the thread.
 *
 * @param code receives the Win32 code; may be `NULL`.
 * @param systemError receives the system's number; may be `NULL`.
 * @return nothing; the values are in `*code` and `*systemError`.
 */
VORNELIX_INSPECT_API void VORNELIX_INSPECT_CALL
vornelixInspectLastError(unsigned long* code, int* systemError);

#ifdef __cplusplus
}
#endif

#endif /* VORNELIX_INSPECT_H */
