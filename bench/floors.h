// What one operation of a list cannot go below, measured on this machine in
// the same run: the cross-process lock, the file-size query that each
// operation of the data file makes, and a stride through N name slots of
// 256 bytes, the least that a linear scan of a name table touches.
#pragma once

#include <cstddef>

namespace vornelix {
namespace bench {

// One lock and unlock of a robust, process-shared, recursive mutex in
// shared memory, uncontended; median of `reps` runs, in ns.
double MeasureLockUnlockNs(int reps);
// One fstat of an open file in `dir`, in ns.
double MeasureSizeQueryNs(const char* dir, int reps);
// A read of the first byte of each of `slots` slots of 256 bytes in one
// buffer (already in memory), in ns for the whole stride.
double MeasureStrideNs(std::size_t slots, int reps);

}  // namespace bench
}  // namespace vornelix
