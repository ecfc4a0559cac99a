// Crash points: the places between two dependent writes to the data file
// (by the heap, the tables, the list or the repair), where a process killed
// while it holds the lock leaves the file in a state that the next process
// can still use.
//
// In a normal build VORNELIX_CRASH_POINT() is nothing at all. A test build
// that defines VORNELIX_CRASH_POINTS numbers the points as they are reached;
// a crash-simulation harness arms point k, runs an operation, and the
// process ends at the k-th point with exit code 77, as abruptly as a kill:
// no destructor runs and no view is unmapped.
//
// OrderWrites() is the compiler barrier that keeps two such writes in the
// order of the source. The writers run on one thread under the list's lock
// and only have to survive their own process being killed, so ordering the
// stores as the compiler emits them is enough; other processes see the words
// only after the lock has passed, which orders memory by itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace vornelix {

inline void OrderWrites() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

namespace crashpoints {

// Ends the process at the `target`-th point reached from now on; 0 disarms.
// Also starts the count afresh.
void Arm(std::uint64_t target);
// Points reached since the last Arm (or since the process started).
std::uint64_t Count();
// Called by VORNELIX_CRASH_POINT().
void Reached();

// Called at every point reached, before the target is compared, with the
// point's number; for tests that look at the words at each point without
// ending the process. Null removes it.
using Observer = void (*)(std::uint64_t point);
void SetObserver(Observer observer);

}  // namespace crashpoints
}  // namespace vornelix

#if defined(VORNELIX_CRASH_POINTS)
#define VORNELIX_CRASH_POINT() ::vornelix::crashpoints::Reached()
#else
#define VORNELIX_CRASH_POINT() static_cast<void>(0)
#endif
