// PairTable: the entries of the file-backed list, as pairs of slot indices
// (group slot, cookie slot) in one heap block, in the order of addition.
//
// The accessor keeps only the heap and the address of its root cell; the
// block and its count are read afresh at every operation. Indices are plain
// numbers here: kNotFound, or any index that no pair holds, matches nothing.
#pragma once

#include <cstdint>

#include "store/mem_alloc.h"

namespace vornelix {

struct PairPattern;

// A count of matching pairs that the caller does not know: the search runs
// to the end of the table.
constexpr std::uint32_t kCountUnknown = 0xFFFFFFFFu;

// Told of each pair that RemoveAllWithGroup or RemoveEveryCopy removes, in
// table order.
class PairObserver {
 public:
  virtual void OnPairRemoved(std::uint32_t groupIndex,
                             std::uint32_t cookieIndex) = 0;

 protected:
  ~PairObserver() = default;
};

// Overwrites a listed pair. Both words go in one store where the pair is
// 8-byte aligned (as the pairs of every file this system wrote are), so a
// process killed in the middle leaves either pair whole, never one made of
// two halves. For every writer of pairs: the table and the repair.
void StorePair(std::uint32_t* pair, std::uint32_t group, std::uint32_t cookie);

// Moves the `count` pairs that begin at pair `from` down to pair `to`
// (to < from) of the pairs at `pairs` (the group word of pair 0), in
// ascending order, each pair written whole as StorePair writes it: a process
// killed at any point leaves every pair of the run in its new place or in
// its old one, at worst standing twice, never missing or half moved.
void MovePairsDown(std::uint32_t* pairs, std::uint32_t to, std::uint32_t from,
                   std::uint32_t count);

class PairTable {
 public:
  // create: allocate an empty table and publish it in the root cell.
  PairTable(MemAlloc* heap, std::uint32_t* rootCell, bool create);

  std::uint32_t Count() const;
  // Reads the root cell and the count, raising DamageException when the
  // block they give does not lie inside the heap: the check of a table that
  // an operation is about to write.
  void CheckBlock() const { Block(); }
  // Position of the first pair equal to both, or kNotFound.
  std::uint32_t Find(std::uint32_t groupIndex, std::uint32_t cookieIndex) const;
  bool Contains(std::uint32_t groupIndex, std::uint32_t cookieIndex) const;
  bool ContainsGroup(std::uint32_t groupIndex) const;
  bool ContainsCookie(std::uint32_t cookieIndex) const;
  // Appends the pair unless it is listed; unchanged on MemAlloc::Exception.
  bool Add(std::uint32_t groupIndex, std::uint32_t cookieIndex);
  // The writing half of Add, for a caller that knows the pair is absent:
  // appends it and returns its position. Unchanged on MemAlloc::Exception.
  std::uint32_t AppendNew(std::uint32_t groupIndex, std::uint32_t cookieIndex);
  // AppendNew for a caller that grows the heap and asks again: kNotFound,
  // the table unchanged and the need noted in the heap, where it raises.
  std::uint32_t TryAppendNew(std::uint32_t groupIndex,
                             std::uint32_t cookieIndex);
  // Removes the pair, keeping the order of the others.
  bool Remove(std::uint32_t groupIndex, std::uint32_t cookieIndex);
  // Remove, for a caller that knows the pair is listed exactly once and
  // was last seen at position `hint` (kNotFound: unknown): the same answer
  // and the same words as Remove, found by searching down from the hint.
  bool RemoveUnique(std::uint32_t hint, std::uint32_t groupIndex,
                    std::uint32_t cookieIndex);
  // Removes every pair with this group index in one pass and one shrink,
  // leaving the words exactly as removing them one by one in table order
  // would. `removed`, when given, hears of each removed pair. `listedPairs`
  // is how many pairs hold the group, given only by a caller that knows it
  // exactly (an index that agrees with the table): the search for them then
  // ends at the last one instead of at the end of the table.
  void RemoveAllWithGroup(std::uint32_t groupIndex,
                          PairObserver* removed = nullptr,
                          std::uint32_t listedPairs = kCountUnknown);
  // The same for every copy of one pair (a process killed while pairs
  // moved down, or a crafted file, may list it more than once): the words
  // of one Remove after another until none is left, in one pass.
  void RemoveEveryCopy(std::uint32_t groupIndex, std::uint32_t cookieIndex,
                       PairObserver* removed = nullptr,
                       std::uint32_t listedCopies = kCountUnknown);
  void Clear();

  // Pair k's two indices, for readers such as the command-line tool.
  std::uint32_t GroupAt(std::uint32_t pair) const;
  std::uint32_t CookieAt(std::uint32_t pair) const;
  std::uint32_t BlockIndex() const;

  // All pairs at once, for the list's indexes: `count` pairs of two words
  // from `words` (group word first), checked against the heap. Void after
  // any call that may move the block.
  struct PairArray {
    const std::uint32_t* words;
    std::uint32_t count;
    std::uint32_t Group(std::uint32_t pair) const { return words[2 * pair]; }
    std::uint32_t Cookie(std::uint32_t pair) const {
      return words[2 * pair + 1];
    }
  };
  PairArray Pairs() const;

 private:
  std::uint32_t* Block() const;
  // Removes pair `pair`, which must be below the count.
  void RemoveAt(std::uint32_t pair);
  // Every pair that matches, as RemoveAllWithGroup describes; `listed` is
  // how many match when the caller knows it exactly.
  void RemoveAllMatching(const PairPattern& pattern, PairObserver* removed,
                         std::uint32_t listed);
  void LeaveShrinkTrail(std::uint32_t* block, std::uint32_t count,
                        std::uint32_t kept);

  MemAlloc* heap;
  std::uint32_t* rootCell;
};

}  // namespace vornelix
