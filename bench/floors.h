// What bounds one operation of a list, measured on this machine in the same
// run: the cross-process lock, one system call (the kind that the
// readability probe of a name makes), a cache miss, and the move of the
// pairs behind a removal.
#pragma once

#include <cstddef>

namespace vornelix {
namespace bench {

// One lock and unlock of a robust, process-shared, recursive mutex in
// shared memory, uncontended; median of `reps` runs, in ns.
double MeasureLockUnlockNs(int reps);
// One rt_sigprocmask that the kernel refuses with EINVAL after reading the
// set it was given: what one readability probe costs, in ns.
double MeasureProbeCallNs(int reps);
// One getppid: the plainest system call, in ns.
double MeasureGetppidNs(int reps);
// One load that misses every cache and the TLB: a chain of dependent loads
// in random order over a buffer far larger than the last-level cache, in
// pages of the base size as a data file's mapping has them; in ns per load.
double MeasureCacheMissNs(int reps);
// One memmove of half of a table of `pairs` pairs of 32-bit words down by
// one pair (what a removal from the middle moves), in ns.
double MeasurePairMoveNs(std::size_t pairs, int reps);

}  // namespace bench
}  // namespace vornelix
