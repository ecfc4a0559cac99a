// The lock file beside a data file: which one may be trusted, how it is
// made, set up and mapped. lock_file_layout.h describes its bytes;
// data_file_lock.cpp decides when each of these runs.
#pragma once

#include <sys/stat.h>

#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// The data file and its directory as fstat saw them once both were open.
struct DataFileStanding {
  struct stat data;
  struct stat directory;
};

// Whether this process may use a data file: its own, or any for root, or
// another user's in a directory that not everybody may write to. In a
// directory writable by others (a sticky /tmp) a file of another user may
// have been put there for this process to fill, and its owner would read
// the list.
bool MayUseDataFile(const DataFileStanding& standing);

// Whether an existing lock file, as fstat sees it, lets nobody write the
// lock who may not write the data file, roughly as the permission bits
// tell (root aside):
//   - its owner is the data file's owner, or root, or it is a member of the
//     data file's group (its group is the data file's, which only a member
//     or root can give it) where that group may write the data file and
//     the directory is not writable by others, or everybody may write the
//     data file;
//   - it grants no write bit that the data file lacks: writable by others
//     only when the data file is, by its group only when that group may
//     write the data file (or everybody may).
bool IsTrustedLockFile(const struct stat& lock,
                       const DataFileStanding& standing);

enum class LockFileOpening {
  kOpened,
  kMissing,
  // It may be opened for reading only (the caller asked for writing).
  kReadOnly,
  kFailed,  // last error set
};

// Opens the existing lock file `name` in `dirFd`, for reading and writing
// or for reading only, without following a link: a link is refused with
// ERROR_CANT_ACCESS_FILE, anything but a regular file with
// ERROR_FILE_INVALID, one that may not be trusted (IsTrustedLockFile) with
// ERROR_ACCESS_DENIED.
LockFileOpening OpenLockFile(int dirFd, const char* name, bool writable,
                             const DataFileStanding& standing, UniqueFd* fd);

// Opens the lock file for a host that may set it up (no host has the data
// file open), creating it when it is missing: exclusively, mode 0600 at
// first, then given the data file's owner and group as far as this process
// may give them and the data file's read and write bits
// (FollowDataFileOwnership). A trusted lock file that this host may not
// write is removed and made anew, where the directory lets it. False with
// the last error set.
bool OpenOrCreateLockFile(int dirFd, const char* name,
                          const DataFileStanding& standing, UniqueFd* fd);

// Gives a lock file that this process owns (any, for root) the data file's
// owner and group where it may, and the data file's read and write bits,
// less those of a group that is not the data file's. Nothing where it may
// not; failures are not reported (the checks of IsTrustedLockFile follow).
void FollowDataFileOwnership(int fd, const DataFileStanding& standing);

enum class LockFileContent {
  kLockFile,  // begins with the lock file's magic word
  kBlank,     // empty, or zeroes (a set-up that never began)
  kForeign,   // anything else: another program's file, never written
  kFailed,    // last error set
};

// Judges a lock file by its first bytes, read without mapping it.
LockFileContent JudgeLockFile(int fd);

// Gives an open lock file its whole length with every block taken, and
// maps it whole for reading and writing, its pages mapped in. Null on
// failure with the last error set (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE).
void* MapLockFile(int fd);
void UnmapLockFile(void* base);

// Sets up a mapped lock file for the data file `data`, which nobody uses;
// see lock_file_layout.h. False with the last error set.
bool SetUpLockFile(void* base, const struct stat& data);

// Whether a mapped lock file that others use is set up for the data file
// `data` by a process of this layout: ERROR_SHARING_VIOLATION when it is the
// lock of another data file, ERROR_NOT_SUPPORTED for another layout or
// mutex ABI (a 32-bit process beside 64-bit ones, say), ERROR_FILE_CORRUPT
// when it was never set up.
bool CheckSetUpLockFile(const void* base, const struct stat& data);

// Whether a lock file that others use is the lock of `data`: set up, of
// this layout, for that data file.
bool IsLockOf(const void* base, const struct stat& data);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
