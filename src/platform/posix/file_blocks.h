// The blocks behind a data file's bytes on POSIX: zeros written over a
// range inside the file, for the growth of a file system that cannot take
// blocks ahead (files.cpp) and for the holes of a file that lacks some
// (file_blocks.cpp, EnsureBlocksAllocated), and for the lock's own files.
//
// Internal to the POSIX backend.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

// Writes zeros over [from, to), which lies inside the file already: the
// file system takes the blocks as it takes the bytes, and the length does
// not change. The caller has checked `to` against the file size limit.
// False with the last error set when a write fails (ERROR_DISK_FULL when
// there is no room).
bool WriteZeros(int fd, std::uint64_t from, std::uint64_t to);

// Takes every block of [from, to) that the file lacks, up to its length,
// without changing a byte or the length: fallocate where the file system
// has it, otherwise zeros written over the holes alone, never past the file
// size limit (ERROR_FILE_TOO_LARGE there, rather than SIGXFSZ). A file
// without holes costs one call. False with the last error set
// (ERROR_DISK_FULL when there is no room).
bool AllocateBlocks(int fd, std::uint64_t from, std::uint64_t to);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
