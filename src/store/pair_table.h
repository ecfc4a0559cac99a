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

class PairTable {
 public:
  // create: allocate an empty table and publish it in the root cell.
  PairTable(MemAlloc* heap, std::uint32_t* rootCell, bool create);

  std::uint32_t Count() const;
  // Position of the first pair equal to both, or kNotFound.
  std::uint32_t Find(std::uint32_t groupIndex, std::uint32_t cookieIndex) const;
  bool Contains(std::uint32_t groupIndex, std::uint32_t cookieIndex) const;
  bool ContainsGroup(std::uint32_t groupIndex) const;
  bool ContainsCookie(std::uint32_t cookieIndex) const;
  // Appends the pair unless it is listed; unchanged on MemAlloc::Exception.
  bool Add(std::uint32_t groupIndex, std::uint32_t cookieIndex);
  // Removes the pair, keeping the order of the others.
  bool Remove(std::uint32_t groupIndex, std::uint32_t cookieIndex);
  void RemoveAllWithGroup(std::uint32_t groupIndex);
  void Clear();

  // Pair k's two indices, for readers such as the command-line tool.
  std::uint32_t GroupAt(std::uint32_t pair) const;
  std::uint32_t CookieAt(std::uint32_t pair) const;
  std::uint32_t BlockIndex() const;

 private:
  std::uint32_t* Block() const;
  // Removes pair `pair`, which must be below the count.
  void RemoveAt(std::uint32_t pair);

  MemAlloc* heap;
  std::uint32_t* rootCell;
};

}  // namespace vornelix
