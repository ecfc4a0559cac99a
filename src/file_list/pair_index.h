// PairIndex: a process-local index over the pair table of the mapped file:
// for each pair, how many times the table lists it (once, in every file
// that this system wrote) and the position where it was last seen.
//
// Owned by FileTCList through ListIndex; used only under the list's lock.
// Presence answers are those of a scan while the index agrees with the
// table; a position is a hint that the owner checks against the mapped
// words before it relies on it.
#pragma once

#include <cstdint>

#include "file_list/index_keys.h"
#include "file_list/probed_table.h"

namespace vornelix {

class PairIndex {
 public:
  PairIndex() : PairIndex(ProcessIndexKeys()) {}
  explicit PairIndex(const IndexKeys& keys)
      : table(Policy{keys.pairStart, keys.pairMultiplier}) {}

  void Clear(std::uint32_t expectedPairs);
  // One more listing of the pair, at `position`.
  void Insert(std::uint32_t group, std::uint32_t cookie,
              std::uint32_t position);
  // One listing fewer; the pair's position is unknown while others remain.
  void Erase(std::uint32_t group, std::uint32_t cookie);
  // Notes where the pair was seen, listing it once when it is not yet
  // listed; for an index that only gives hints.
  void Remember(std::uint32_t group, std::uint32_t cookie,
                std::uint32_t position);
  bool Contains(std::uint32_t group, std::uint32_t cookie) const;
  // How many times the table lists the pair.
  std::uint32_t Copies(std::uint32_t group, std::uint32_t cookie) const;
  // Where the pair was last seen, or kNotFound.
  std::uint32_t Position(std::uint32_t group, std::uint32_t cookie) const;

 private:
  struct Bucket {
    std::uint64_t key;
    std::uint32_t position;
    std::uint32_t copies;  // 0: the bucket is free
  };
  // Keyed per process: the slot indices come from the file, which may be
  // crafted so that plain multiplies would send every pair home alike.
  struct Policy {
    using Key = std::uint64_t;
    std::uint64_t start;
    std::uint64_t multiplier;
    static bool IsFree(const Bucket& bucket) { return bucket.copies == 0; }
    static Bucket FreeBucket() { return Bucket{0, 0, 0}; }
    static Key KeyOf(const Bucket& bucket) { return bucket.key; }
    std::uint64_t Hash(Key key) const {
      return FoldedProduct(key ^ start, multiplier);
    }
  };

  static std::uint64_t Key(std::uint32_t group, std::uint32_t cookie) {
    return std::uint64_t{group} << 32 | cookie;
  }
  // Where the pair's bucket is, or kAbsent when the pair is not listed.
  static constexpr std::size_t kAbsent = ~std::size_t{0};
  std::size_t Find(std::uint64_t key) const;
  std::uint32_t Field(std::uint64_t key, std::uint32_t Bucket::*field,
                      std::uint32_t absent) const {
    const std::size_t at = Find(key);
    return at == kAbsent ? absent : table.At(at).*field;
  }

  ProbedTable<Bucket, Policy> table;
};

}  // namespace vornelix
