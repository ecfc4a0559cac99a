// Counts of the work that the heap, the tables and the list's indexes do,
// for tests that prove an operation takes time linear in what it touches, or
// grows the file in one step: they count instead of timing. Nothing counts
// unless a test watches: every count costs a load of the watched pointer and a
// branch, once per call rather than once per element, when nobody does.
//
// A test watches from one thread while nothing else runs a list.
#pragma once

#include <atomic>
#include <cstdint>

namespace vornelix {

struct WorkCount {
  std::uint64_t pairsMoved = 0;     // pairs written by moves down
  std::uint64_t pairsSearched = 0;  // pairs read by searches of the table
  std::uint64_t slotsVisited = 0;   // index buckets and chained slots looked at
  std::uint64_t freeBlocksWalked = 0;  // free blocks followed along the list
  std::uint64_t fileLengthsSet = 0;    // changes of the data file's length
  // Nodes of an index over the free list looked at, where it answers in
  // place of a walk.
  std::uint64_t freeIndexNodes = 0;
  // Adds of listed entries answered without the lock.
  std::uint64_t answeredWithoutLock = 0;
};

namespace workcount {

extern std::atomic<WorkCount*> watched;

// Counts into `count` from now on; null stops.
inline void Watch(WorkCount* count) {
  watched.store(count, std::memory_order_relaxed);
}

inline WorkCount* Watched() { return watched.load(std::memory_order_relaxed); }

inline void PairsMoved(std::uint64_t n) {
  if (WorkCount* count = Watched()) count->pairsMoved += n;
}
inline void PairsSearched(std::uint64_t n) {
  if (WorkCount* count = Watched()) count->pairsSearched += n;
}
inline void SlotsVisited(std::uint64_t n) {
  if (WorkCount* count = Watched()) count->slotsVisited += n;
}
inline void FreeBlocksWalked(std::uint64_t n) {
  if (WorkCount* count = Watched()) count->freeBlocksWalked += n;
}
inline void FileLengthSet() {
  if (WorkCount* count = Watched()) ++count->fileLengthsSet;
}
inline void FreeIndexNodes(std::uint64_t n) {
  if (WorkCount* count = Watched()) count->freeIndexNodes += n;
}
inline void AnsweredWithoutLock() {
  if (WorkCount* count = Watched()) ++count->answeredWithoutLock;
}

}  // namespace workcount
}  // namespace vornelix
