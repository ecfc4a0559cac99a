// The bytes of a data file (and of its lock file) on which hosts hold
// kernel byte-range locks while they have it open: the one map of them for
// both backends.
//
// Every byte lies at 2^40 or beyond, far past any length a data file can
// reach (below 4 GiB), so a lock changes no byte of the file and no reader
// of the file sees one. The kernel drops a process's locks when it closes
// the file or ends, so a killed host leaves none behind.
//
//   Linux range [kLinuxRangeStart, +kLinuxRangeBytes)
//     kLinuxHostsByte    a shared (read) lock, held by every Linux process
//                        attached to the data file for as long as it is
//     kLinuxReadersByte  a shared lock, held by a Linux reader that reads
//                        without any lock of the file (it cannot write the
//                        lock file, or there is none)
//     kLinuxWritersStart an exclusive (write) lock on one byte of
//       (+kLinuxWritersBytes) this range, chosen at random, held by each
//                        Linux list that has the file open for writing: a
//                        Windows host that can only test for shared locks
//                        (Wine turns the exclusive test lock of a read-only
//                        handle into a shared one) still finds the writers
//   Windows range [kWindowsRangeStart, +kWindowsRangeBytes)
//     a shared LockFileEx lock on byte kWindowsRangeStart + id, held by every
//     Windows host for as long as it has the file open; `id` names its log-on
//     session (its Wine prefix under Wine), so that the hosts of one session,
//     which share one named mutex, share one byte.
//
// A host of either kind takes its own lock first and then tests that no
// lock of the other kind is held (Linux: a write lock over the Windows range
// that the kernel would refuse; Windows: an exclusive lock, at once released,
// over the Linux range and over the Windows range outside its own byte), so
// that of two hosts of different kinds that start at once at most one goes
// on, and a host that finds the other kind refuses with
// ERROR_SHARING_VIOLATION. Wine holds a prefix's LockFileEx locks as POSIX
// record locks of its wineserver, which conflict with the open-file-
// description locks of Linux hosts, so the two kinds see each other.
//
//   In the lock file (POSIX): a shared lock on kLockFileInUseByte, held by
//   every process that uses the lock file for as long as it does.
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace lockbytes {

constexpr std::uint64_t kRegionStart = std::uint64_t{1} << 40;

constexpr std::uint64_t kLinuxRangeStart = kRegionStart;
constexpr std::uint64_t kLinuxHostsByte = kLinuxRangeStart;
constexpr std::uint64_t kLinuxReadersByte = kLinuxRangeStart + 1;
constexpr std::uint64_t kLinuxWritersStart =
    kLinuxRangeStart + (std::uint64_t{1} << 20);
constexpr std::uint64_t kLinuxWritersBytes = std::uint64_t{1} << 32;
constexpr std::uint64_t kLinuxRangeBytes =
    kLinuxWritersStart + kLinuxWritersBytes - kLinuxRangeStart;

constexpr std::uint64_t kWindowsRangeStart =
    kRegionStart + (std::uint64_t{1} << 34);
constexpr std::uint64_t kWindowsRangeBytes = std::uint64_t{1} << 32;

constexpr std::uint64_t kLockFileInUseByte = kRegionStart;

static_assert(kLinuxRangeStart + kLinuxRangeBytes <= kWindowsRangeStart,
              "the ranges of the two kinds do not overlap");

}  // namespace lockbytes
}  // namespace platform
}  // namespace vornelix
