// Repair of the damage that a process killed inside an operation can leave
// in a data file, over a plain span of words.
//
// Every write to the data file is ordered so that a kill at any point leaves
// a usable file; what it may leave behind is harmless but untidy: words that
// belong to no block and to no free block (leaked), a pair that stands twice
// (a kill while later pairs moved down over a removed one), and an empty
// slot whose bytes after the first are not all zero yet (a kill while a name
// was written or cleared). Repair puts exactly these right and nothing else:
// a file with any other problem is damage of another kind, which no guess
// may touch, and is left as it is.
//
// Never automatic: the list never repairs on its own (an abandoned lock is
// taken like a free one and nothing is examined). The command-line tool
// runs it on request, holding the data file's lock; callers of RepairDataFile
// must hold it while the words are a live mapping. Nothing here reads
// outside [words, words + fileBytes / 4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/structure_check.h"

namespace vornelix {

struct RepairPlan {
  std::vector<LeakedRun> leaks;
  std::vector<RepeatedPair> repeats;
  std::vector<LeftoverSlot> leftovers;
  // Problems that repair does not mend; when there is any, it changes
  // nothing at all.
  std::vector<Problem> unrepairable;
  // The file is a chunk or longer but no whole number of chunks: a process
  // was killed while it lengthened it. The words cannot mend that; the
  // owner of the file makes it whole chunks, and the repair of the
  // lengthened words then hands the words added to the heap.
  bool lengthOffChunk = false;

  bool CanRepair() const { return unrepairable.empty(); }
  bool HasWork() const {
    return !leaks.empty() || !repeats.empty() || !leftovers.empty();
  }
};

// What the words of a file of `fileBytes` bytes need; writes nothing.
RepairPlan PlanRepair(const std::uint32_t* words, std::uint64_t fileBytes);

struct RepairOutcome {
  RepairPlan plan;
  bool changed = false;              // something was written
  std::vector<std::string> changes;  // one line each, what was written
  std::vector<Problem> remaining;    // the check's problems afterwards
};

// Plans and, when the plan can be carried out, carries it out: drops each
// repeated pair (keeping the first), zeroes the leftover bytes of empty
// slots and returns every leaked run to the free list with the heap's own
// Free, so that it merges with its free neighbours as any freed block does.
// Each step is itself ordered so that a kill in the middle leaves only
// problems of the same three kinds. The caller holds the data file's lock.
RepairOutcome RepairDataFile(std::uint32_t* words, std::uint64_t fileBytes);

}  // namespace vornelix
