// PairIndex: a process-local index over the pair table of the mapped file:
// for each pair, how many times the table lists it (once, in every file
// that this system wrote) and the position where it was last seen.
//
// Most cookie names belong to one pair alone, so a cookie slot that the
// index covers keeps its one pair beside it, the group and the position
// (8 bytes a slot, no bucket); the pairs of a cookie slot that more than
// one pair (or copy) names, and pairs whose cookie slot lies beyond the
// covered ones, are kept in a hash table keyed by the whole pair. A cookie
// slot that went to the table stays there until the next Clear.
//
// Owned by FileTCList through ListIndex; used only under the list's lock.
// Presence answers are those of a scan while the index agrees with the
// table; a position is a hint that the owner checks against the mapped
// words before it relies on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_list/index_keys.h"
#include "file_list/probed_table.h"

namespace vornelix {

class PairIndex {
 public:
  PairIndex() : PairIndex(ProcessIndexKeys()) {}
  explicit PairIndex(const IndexKeys& keys)
      : shared(Policy{keys.pairStart, keys.pairMultiplier}) {}

  // Forgets every pair; `expectedInTable` is how many a rebuild will put
  // in the hash table.
  void Clear(std::uint32_t expectedInTable);
  // Covers cookie slots below `count` (never fewer than before): their
  // single pairs are kept beside them.
  void CoverCookies(std::uint32_t count);
  std::uint32_t CoveredCookies() const {
    return static_cast<std::uint32_t>(soleGroup.size());
  }
  // After a rebuild: the table as small as its pairs allow.
  void Fit() { shared.Fit(); }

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

  // The bytes this index holds on the heap.
  std::size_t AllocatedBytes() const;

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
    static bool Matches(const Bucket& bucket, Key key) {
      return bucket.key == key;
    }
    std::uint64_t Hash(Key key) const {
      return FoldedProduct(key ^ start, multiplier);
    }
    std::uint64_t HashOf(const Bucket& bucket) const {
      return Hash(bucket.key);
    }
    static bool IsLive(const Bucket&) { return true; }
  };
  // soleGroup of a covered cookie slot: no pair, the table's, or the group
  // of its one pair (any group index below these two).
  static constexpr std::uint32_t kNoPair = 0xFFFFFFFFu;
  static constexpr std::uint32_t kInTable = 0xFFFFFFFEu;

  static std::uint64_t Key(std::uint32_t group, std::uint32_t cookie) {
    return std::uint64_t{group} << 32 | cookie;
  }
  // Whether the cookie's pairs are kept beside its slot.
  bool KeptBeside(std::uint32_t cookie) const {
    return cookie < soleGroup.size() && soleGroup[cookie] != kInTable;
  }
  // Whether the one pair kept beside a cookie slot is (group, cookie).
  bool SoleIs(std::uint32_t group, std::uint32_t cookie) const {
    return group < kInTable && soleGroup[cookie] == group;
  }
  // Where the pair's bucket is, or kAbsent when the pair is not listed.
  static constexpr std::size_t kAbsent = ~std::size_t{0};
  std::size_t Find(std::uint64_t key) const;
  void InsertShared(std::uint32_t group, std::uint32_t cookie,
                    std::uint32_t position);

  std::vector<std::uint32_t> soleGroup;
  std::vector<std::uint32_t> solePosition;
  // Pairs were put in the table for cookie slots not yet covered: slots
  // covered later start in the table.
  bool uncoveredInTable = false;
  ProbedTable<Bucket, Policy> shared;
};

}  // namespace vornelix
