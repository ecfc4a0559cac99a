#include "inspect/repair.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/crash_point.h"
#include "inspect/printed.h"
#include "store/file_image.h"
#include "store/file_layout.h"
#include "store/pair_table.h"

namespace vornelix {

namespace {

const unsigned char* SlotBytes(const std::uint32_t* words, std::uint32_t root,
                               std::uint32_t slot) {
  return reinterpret_cast<const unsigned char*>(
      words + words[MemAlloc::RootCell(root)] + layout::SlotOffset(slot));
}

std::size_t CountOf(const std::vector<Problem>& problems, ProblemKind kind) {
  return static_cast<std::size_t>(
      std::count_if(problems.begin(), problems.end(),
                    [kind](const Problem& p) { return p.kind == kind; }));
}

bool IsRepairableKind(ProblemKind kind) {
  return kind == ProblemKind::kLeakedWords ||
         kind == ProblemKind::kDuplicatePair ||
         kind == ProblemKind::kSlotContent;
}

// A leaked run that the heap cannot take back as it is: one word (no room
// for a free block's header), or an odd number of words before the end of
// the heap, which Free would round up into the next block.
bool IsFreeable(const LeakedRun& run, std::uint32_t sizeWords) {
  if (run.words < layout::kFreeHeaderWords) return false;
  return run.index + run.words == sizeWords || run.words % 2 == 0;
}

// The slot-content problems of occupied slots (a name not terminated, or
// bytes after it) are damage that no kill leaves, and leaked runs that
// cannot become free blocks cannot be handed back: both are refused.
void RefuseWhatCannotBeMended(const DataFileReport& report,
                              std::uint32_t sizeWords, RepairPlan* plan) {
  if (CountOf(report.problems, ProblemKind::kSlotContent) !=
      plan->leftovers.size()) {
    for (const Problem& problem : report.problems) {
      if (problem.kind == ProblemKind::kSlotContent)
        plan->unrepairable.push_back(problem);
    }
  }
  for (const LeakedRun& run : plan->leaks) {
    if (!IsFreeable(run, sizeWords)) {
      plan->unrepairable.push_back(
          Problem{ProblemKind::kLeakedWords,
                  Printed("words %u to %u (%u words) cannot form a free block",
                          run.index, run.index + run.words - 1, run.words)});
    }
  }
}

void ClearLeftovers(std::uint32_t* words, const RepairPlan& plan,
                    RepairOutcome* out) {
  for (const LeftoverSlot& leftover : plan.leftovers) {
    auto* slot = const_cast<unsigned char*>(
        SlotBytes(words, leftover.root, leftover.slot));
    std::fill(slot + 1, slot + kNameSlotBytes, static_cast<unsigned char>(0));
    out->changes.push_back(
        Printed("zeroed the leftover bytes of empty slot %u of the %s",
                leftover.slot, TableName(leftover.root)));
  }
}

// Moves every kept pair down to its place in ascending order (a kill in
// between leaves a kept pair twice, never one missing), then lowers the
// count, then gives the words behind it back to the heap.
void DropRepeats(std::uint32_t* words, FileImage& image, const RepairPlan& plan,
                 RepairOutcome* out) {
  if (plan.repeats.empty()) return;
  std::uint32_t* rootCell = words + MemAlloc::RootCell(layout::kPairRoot);
  std::uint32_t* block = words + *rootCell;
  const std::uint32_t count = block[layout::kPairCountOffset];
  std::set<std::uint32_t> dropped;
  for (const RepeatedPair& repeat : plan.repeats) {
    dropped.insert(repeat.position);
    out->changes.push_back(Printed(
        "dropped pair %u (group slot %u, cookie slot %u), a repeat of pair %u",
        repeat.position, repeat.groupSlot, repeat.cookieSlot,
        repeat.firstPosition));
  }
  std::uint32_t kept = 0;
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    if (dropped.count(pair) != 0) continue;
    if (kept != pair) {
      StorePair(block + layout::PairGroupOffset(kept),
                block[layout::PairGroupOffset(pair)],
                block[layout::PairCookieOffset(pair)]);
      OrderWrites();
      VORNELIX_CRASH_POINT();
    }
    ++kept;
  }
  block[layout::kPairCountOffset] = kept;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  image.Heap().Realloc(*rootCell, layout::PairTableRequestWords(count),
                       layout::PairTableRequestWords(kept), rootCell);
}

// Each run goes back through the heap: Free for a run inside the heap, and
// for a run that reaches the end, the heap's growth over a heap that ends
// where the run begins, which links it at the end of the list and merges it
// with a free block in front as growth does.
void ReturnLeaks(FileImage& image, const RepairPlan& plan, RepairOutcome* out) {
  for (const LeakedRun& run : plan.leaks) {
    if (run.index + run.words == image.SizeWords()) {
      image.GiveTailToHeap(run.index);
    } else {
      image.Heap().Free(run.index, run.words);
    }
    out->changes.push_back(
        Printed("returned words %u to %u (%u words) to the free list",
                run.index, run.index + run.words - 1, run.words));
  }
}

}  // namespace

RepairPlan PlanRepair(const std::uint32_t* words, std::uint64_t fileBytes) {
  RepairPlan plan;
  const DataFileReport report = InspectDataFile(words, fileBytes);
  for (const Problem& problem : report.problems) {
    if (problem.kind == ProblemKind::kFileLength &&
        fileBytes >= kFileChunkBytes) {
      plan.lengthOffChunk = true;
    } else if (!IsRepairableKind(problem.kind)) {
      plan.unrepairable.push_back(problem);
    }
  }
  // Only a file whose every structure is in place was read for the runs,
  // repeats and leftovers.
  if (!plan.unrepairable.empty()) return plan;
  plan.leaks = report.leaks;
  plan.repeats = report.repeats;
  plan.leftovers = report.leftovers;
  RefuseWhatCannotBeMended(report, static_cast<std::uint32_t>(fileBytes / 4),
                           &plan);
  return plan;
}

RepairOutcome RepairDataFile(std::uint32_t* words, std::uint64_t fileBytes) {
  RepairOutcome out;
  out.plan = PlanRepair(words, fileBytes);
  if (out.plan.CanRepair() && out.plan.HasWork()) {
    FileImage image;
    image.Bind(words, static_cast<std::uint32_t>(fileBytes / 4));
    ClearLeftovers(words, out.plan, &out);
    DropRepeats(words, image, out.plan, &out);
    ReturnLeaks(image, out.plan, &out);
    out.changed = true;
  }
  out.remaining = InspectDataFile(words, fileBytes).problems;
  return out;
}

}  // namespace vornelix
