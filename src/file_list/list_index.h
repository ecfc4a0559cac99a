// ListIndex: the process-local indexes of one FileTCList over the three
// tables of its mapped data file: group names and cookie names to slots
// (with empty slots and the pairs that refer to each slot), each kept in
// step with its table (IndexedNames), and pairs to presence.
//
// Owned by FileTCList, used under the list's lock. It agrees with the file
// after Rebuild, for as long as its owner tells it of every change: its
// own through the operations below, other processes' through the journal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_list/indexed_names.h"
#include "file_list/pair_index.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {

class ListIndex {
 public:
  // Over the two name tables, whose accessors stay where they are.
  ListIndex(NameTable& groupTable, NameTable& cookieTable)
      : groups(groupTable, ChangeKind::kGroupSlot),
        cookies(cookieTable, ChangeKind::kCookieSlot) {}

  // One scan of every table.
  void Rebuild(const PairTable& pairTable);
  // The pair index and the references from `count` pairs of two words at
  // `words` (group word first), the name indexes built already; `step`,
  // when given, is called every few hundred pairs (with `context`).
  using Step = void (*)(void* context);
  void RebuildPairs(const std::uint32_t* words, std::uint32_t count,
                    Step step = nullptr, void* context = nullptr);
  void PairAdded(std::uint32_t group, std::uint32_t cookie,
                 std::uint32_t position);
  void PairRemoved(std::uint32_t group, std::uint32_t cookie);
  // The bytes the three indexes hold on the heap.
  std::size_t AllocatedBytes() const;

  IndexedNames groups;
  IndexedNames cookies;
  PairIndex pairs;
};

}  // namespace vornelix
