// LaterChanges: what the journal tells of the few changes made since this
// list's indexes were last brought up to the file, for a reader that takes
// no lock and answers "listed" past them (ListFollower::BeginQuietRead).
//
// It holds the name slots and the pairs those changes touched, and nothing
// else: a change it cannot hold (growth of the file, "everything", more
// changes than it has room for) makes it refuse, and the reader takes the
// lock. Filled and read by one thread; lives on its stack.
#pragma once

#include <cstdint>

#include "file_list/change_journal.h"

namespace vornelix {

class LaterChanges {
 public:
  // Room for the changes of a few entries: a reader that finds more takes
  // the lock, which brings the indexes up to the file.
  static constexpr std::uint32_t kMostSlots = 32;
  static constexpr std::uint32_t kMostPairs = 32;

  // Takes one change; false when it is one a reader may not look past.
  bool Take(const Change& change) {
    switch (change.kind) {
      case ChangeKind::kGroupSlot:
        return Put(groupSlots, &groupSlotCount, kMostSlots, change.first);
      case ChangeKind::kCookieSlot:
        return Put(cookieSlots, &cookieSlotCount, kMostSlots, change.first);
      case ChangeKind::kPairAdded:
      case ChangeKind::kPairRemoved:
        if (pairCount == kMostPairs) return false;
        pairs[pairCount++] = Pair{change.first, change.second};
        return true;
      case ChangeKind::kFreeBlocks:
        return true;  // where free blocks lie tells nothing of entries
      case ChangeKind::kGrown:
      case ChangeKind::kEverything:
        return false;
    }
    return false;
  }

  // Whether a change touched pair (group, cookie).
  bool TouchedPair(std::uint32_t group, std::uint32_t cookie) const {
    for (std::uint32_t k = 0; k < pairCount; ++k) {
      if (pairs[k].group == group && pairs[k].cookie == cookie) return true;
    }
    return false;
  }
  // The slots of each table that a change touched.
  const std::uint32_t* GroupSlots() const { return groupSlots; }
  std::uint32_t GroupSlotCount() const { return groupSlotCount; }
  const std::uint32_t* CookieSlots() const { return cookieSlots; }
  std::uint32_t CookieSlotCount() const { return cookieSlotCount; }

 private:
  struct Pair {
    std::uint32_t group;
    std::uint32_t cookie;
  };
  static bool Put(std::uint32_t* slots, std::uint32_t* count,
                  std::uint32_t most, std::uint32_t slot) {
    for (std::uint32_t k = 0; k < *count; ++k) {
      if (slots[k] == slot) return true;
    }
    if (*count == most) return false;
    slots[(*count)++] = slot;
    return true;
  }

  std::uint32_t groupSlots[kMostSlots];
  std::uint32_t cookieSlots[kMostSlots];
  Pair pairs[kMostPairs];
  std::uint32_t groupSlotCount = 0;
  std::uint32_t cookieSlotCount = 0;
  std::uint32_t pairCount = 0;
};

}  // namespace vornelix
