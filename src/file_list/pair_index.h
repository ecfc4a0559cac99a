// PairIndex: a process-local index over the pair table of the mapped file:
// for each pair, how many times the table lists it (once, in every file
// that this system wrote) and the position where it was last seen.
//
// Owned by FileTCList through ListIndex; used only under the named lock.
// Presence answers are those of a scan while the index agrees with the
// table; a position is a hint that the owner checks against the mapped
// words before it relies on it.
#pragma once

#include <cstdint>
#include <vector>

#include "file_list/index_keys.h"

namespace vornelix {

class PairIndex {
 public:
  PairIndex() : PairIndex(ProcessIndexKeys()) {}
  explicit PairIndex(const IndexKeys& keys)
      : start(keys.pairStart), multiplier(keys.pairMultiplier) {}

  void Clear(std::uint32_t expectedPairs);
  // One more listing of the pair, at `position`.
  void Insert(std::uint32_t group, std::uint32_t cookie, std::uint32_t position);
  // One listing fewer; the pair's position is unknown while others remain.
  void Erase(std::uint32_t group, std::uint32_t cookie);
  // Notes where the pair was seen, listing it once when it is not yet
  // listed; for an index that only gives hints.
  void Remember(std::uint32_t group, std::uint32_t cookie, std::uint32_t position);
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

  static std::uint64_t Key(std::uint32_t group, std::uint32_t cookie) {
    return std::uint64_t{group} << 32 | cookie;
  }
  // Keyed per process: the slot indices come from the file, which may be
  // crafted so that plain multiplies would send every pair home alike.
  std::size_t Home(std::uint64_t key) const {
    return static_cast<std::size_t>(FoldedProduct(key ^ start, multiplier)) & mask;
  }
  const Bucket* Lookup(std::uint64_t key) const;
  void GrowBuckets();

  std::uint64_t start;
  std::uint64_t multiplier;
  // Linear probing, at most half full; removal shifts later entries back.
  std::vector<Bucket> buckets;
  std::size_t mask = 0;
  std::size_t used = 0;
};

}  // namespace vornelix
