#include "inspect/repair.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>

#include "store/crash_point.h"
#include "store/file_layout.h"
#include "store/mem_alloc.h"
#include "store/pair_table.h"

namespace vornelix {

namespace {

using layout::kFirstBlockIndex;

constexpr const char* kNameTables[] = {"group table", "cookie table"};

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

std::uint32_t RootBlock(const std::uint32_t* words, std::uint32_t root) {
  return words[MemAlloc::RootCell(root)];
}

// The words a table block occupies, rounded as the heap holds it. Only
// called once the check has found every table inside the file.
std::uint64_t TableWords(const std::uint32_t* words, std::uint32_t root) {
  const std::uint32_t count = words[RootBlock(words, root)];
  return root == layout::kPairRoot
             ? 2 * std::uint64_t{count} + 2
             : std::uint64_t{kNameSlotWords} * count + 2;
}

const unsigned char* SlotBytes(const std::uint32_t* words, std::uint32_t root,
                               std::uint32_t slot) {
  return reinterpret_cast<const unsigned char*>(
      words + RootBlock(words, root) + layout::SlotOffset(slot));
}

bool IsLeftover(const unsigned char* slot) {
  if (slot[0] != 0) return false;
  return std::any_of(slot + 1, slot + kNameSlotBytes,
                     [](unsigned char byte) { return byte != 0; });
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

// Runs of words between the blocks that the check found, from the first
// block to the end of the heap.
std::vector<LeakedRun> FindLeaks(const std::uint32_t* words,
                                 std::uint32_t sizeWords,
                                 const std::vector<FreeBlock>& freeBlocks) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (std::uint32_t root = 0; root < kRootCount; ++root) {
    const std::uint32_t block = RootBlock(words, root);
    extents.emplace_back(block, block + TableWords(words, root));
  }
  for (const FreeBlock& free : freeBlocks) {
    extents.emplace_back(free.index, std::uint64_t{free.index} + free.sizeWords);
  }
  std::sort(extents.begin(), extents.end());
  std::vector<LeakedRun> leaks;
  std::uint64_t covered = kFirstBlockIndex;
  auto leak = [&leaks](std::uint64_t from, std::uint64_t to) {
    leaks.push_back(LeakedRun{static_cast<std::uint32_t>(from),
                              static_cast<std::uint32_t>(to - from)});
  };
  for (const auto& extent : extents) {
    if (extent.first > covered) leak(covered, extent.first);
    covered = std::max(covered, extent.second);
  }
  if (covered < sizeWords) leak(covered, sizeWords);
  return leaks;
}

std::vector<RepeatedPair> FindRepeats(const std::uint32_t* words) {
  const std::uint32_t* block = words + RootBlock(words, layout::kPairRoot);
  std::vector<RepeatedPair> repeats;
  std::unordered_map<std::uint64_t, std::uint32_t> seen;
  for (std::uint32_t pair = 0; pair < block[0]; ++pair) {
    const std::uint32_t group = block[layout::PairGroupOffset(pair)];
    const std::uint32_t cookie = block[layout::PairCookieOffset(pair)];
    auto inserted = seen.emplace(std::uint64_t{group} << 32 | cookie, pair);
    if (!inserted.second) {
      repeats.push_back(
          RepeatedPair{pair, inserted.first->second, group, cookie});
    }
  }
  return repeats;
}

std::vector<LeftoverSlot> FindLeftovers(const std::uint32_t* words) {
  std::vector<LeftoverSlot> leftovers;
  for (std::uint32_t root : {layout::kGroupRoot, layout::kCookieRoot}) {
    const std::uint32_t slots = words[RootBlock(words, root)];
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      if (IsLeftover(SlotBytes(words, root, slot))) {
        leftovers.push_back(LeftoverSlot{root, slot});
      }
    }
  }
  return leftovers;
}

// A leaked run that the heap cannot take back as it is: one word (no room
// for a free block's header), or an odd number of words before the end of
// the heap, which Free would round up into the next block.
bool IsFreeable(const LeakedRun& run, std::uint32_t sizeWords) {
  if (run.words < layout::kFreeHeaderWords) return false;
  return run.index + run.words == sizeWords || run.words % 2 == 0;
}

// Checks that the runs found here are exactly the problems that the check
// counted; anything else found its way into the report as unrepairable.
void Reconcile(const std::vector<Problem>& problems, std::uint32_t sizeWords,
               RepairPlan* plan) {
  auto refuse = [plan](ProblemKind kind, std::string text) {
    plan->unrepairable.push_back(Problem{kind, std::move(text)});
  };
  if (CountOf(problems, ProblemKind::kLeakedWords) != plan->leaks.size()) {
    refuse(ProblemKind::kLeakedWords,
           "the leaked words found do not match the blocks found");
  }
  if (CountOf(problems, ProblemKind::kDuplicatePair) != plan->repeats.size()) {
    refuse(ProblemKind::kDuplicatePair,
           "the repeated pairs found do not match the check");
  }
  // The check reports one problem for each slot whose bytes are wrong; the
  // leftovers are the empty ones among them, so a difference is an occupied
  // slot with bad bytes.
  if (CountOf(problems, ProblemKind::kSlotContent) != plan->leftovers.size()) {
    for (const Problem& problem : problems) {
      if (problem.kind == ProblemKind::kSlotContent) {
        plan->unrepairable.push_back(problem);
      }
    }
  }
  for (const LeakedRun& run : plan->leaks) {
    if (!IsFreeable(run, sizeWords)) {
      refuse(ProblemKind::kLeakedWords,
             Format("words %u to %u (%u words) cannot form a free block", run.index,
                    run.index + run.words - 1, run.words));
    }
  }
}


void ClearLeftovers(std::uint32_t* words, const RepairPlan& plan,
                    RepairOutcome* out) {
  for (const LeftoverSlot& leftover : plan.leftovers) {
    auto* slot = const_cast<unsigned char*>(
        SlotBytes(words, leftover.root, leftover.slot));
    std::fill(slot + 1, slot + kNameSlotBytes, static_cast<unsigned char>(0));
    out->changes.push_back(Format("zeroed the leftover bytes of empty slot %u of the %s",
                                  leftover.slot, kNameTables[leftover.root]));
  }
}

// Moves every kept pair down to its place in ascending order (a kill in
// between leaves a kept pair twice, never one missing), then lowers the
// count, then gives the words behind it back to the heap.
void DropRepeats(std::uint32_t* words, MemAlloc* heap, const RepairPlan& plan,
                 RepairOutcome* out) {
  if (plan.repeats.empty()) return;
  std::uint32_t* rootCell = words + MemAlloc::RootCell(layout::kPairRoot);
  std::uint32_t* block = words + *rootCell;
  const std::uint32_t count = block[layout::kPairCountOffset];
  std::set<std::uint32_t> dropped;
  for (const RepeatedPair& repeat : plan.repeats) {
    dropped.insert(repeat.position);
    out->changes.push_back(
        Format("dropped pair %u (group slot %u, cookie slot %u), a repeat of pair %u",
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
  heap->Realloc(*rootCell, layout::PairTableRequestWords(count),
                layout::PairTableRequestWords(kept), rootCell);
}

// Each run goes back through the heap: Free for a run inside the heap, and
// for a run that reaches the end, the heap's growth over a heap that ends
// where the run begins, which links it at the end of the list and merges it
// with a free block in front as growth does.
void ReturnLeaks(std::uint32_t* words, std::uint32_t sizeWords, MemAlloc* heap,
                 const RepairPlan& plan, RepairOutcome* out) {
  for (const LeakedRun& run : plan.leaks) {
    if (run.index + run.words == sizeWords) {
      MemAlloc shorter(words, run.index);
      shorter.Grow(sizeWords);
    } else {
      heap->Free(run.index, run.words);
    }
    out->changes.push_back(Format("returned words %u to %u (%u words) to the free list",
                                  run.index, run.index + run.words - 1, run.words));
  }
}

}  // namespace

RepairPlan PlanRepair(const std::uint32_t* words, std::uint64_t fileBytes) {
  RepairPlan plan;
  const DataFileReport report = InspectDataFile(words, fileBytes);
  for (const Problem& problem : report.problems) {
    if (problem.kind == ProblemKind::kFileLength && fileBytes >= kFileChunkBytes) {
      plan.lengthOffChunk = true;
    } else if (!IsRepairableKind(problem.kind)) {
      plan.unrepairable.push_back(problem);
    }
  }
  // Only a file whose every structure is in place can be read for the
  // runs, repeats and leftovers.
  if (!plan.unrepairable.empty() || report.problems.empty()) return plan;
  if (plan.lengthOffChunk && report.problems.size() == 1) return plan;
  const auto sizeWords = static_cast<std::uint32_t>(fileBytes / 4);
  plan.leaks = FindLeaks(words, sizeWords, report.freeBlocks);
  plan.repeats = FindRepeats(words);
  plan.leftovers = FindLeftovers(words);
  Reconcile(report.problems, sizeWords, &plan);
  return plan;
}

RepairOutcome RepairDataFile(std::uint32_t* words, std::uint64_t fileBytes) {
  RepairOutcome out;
  out.plan = PlanRepair(words, fileBytes);
  if (out.plan.CanRepair() && out.plan.HasWork()) {
    const auto sizeWords = static_cast<std::uint32_t>(fileBytes / 4);
    MemAlloc heap(words, sizeWords);
    ClearLeftovers(words, out.plan, &out);
    DropRepeats(words, &heap, out.plan, &out);
    ReturnLeaks(words, sizeWords, &heap, out.plan, &out);
    out.changed = true;
  }
  out.remaining = InspectDataFile(words, fileBytes).problems;
  return out;
}

}  // namespace vornelix
