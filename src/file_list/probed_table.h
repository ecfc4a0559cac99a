// ProbedTable: the open-addressing hash table of the process-local indexes.
//
// Buckets in a power-of-two array, found by linear probing from a home
// bucket, at most half full; a removal shifts the later buckets of its run
// back, so that no run is ever broken by a free bucket and a search may stop
// at the first free one. The home is the top bits of the 64-bit hash that
// `Policy` gives for a key, which the owners key per process.
//
// `Policy` provides:
//   using Key = ...;
//   static bool IsFree(const Bucket&);   and   static Bucket FreeBucket();
//   static Key KeyOf(const Bucket&);
//   std::uint64_t Hash(Key) const;
// Owned by an index; used only under the list's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vornelix {

template <typename Bucket, typename Policy>
class ProbedTable {
 public:
  using Key = typename Policy::Key;

  explicit ProbedTable(Policy policy) : policy_(std::move(policy)) {}

  // Forgets every entry and makes room for `expected` without growing.
  void Reset(std::size_t expected) {
    std::size_t size = kMinBuckets;
    unsigned bits = kMinBits;
    while (size < expected * 2) {
      size *= 2;
      ++bits;
    }
    buckets_.assign(size, Policy::FreeBucket());
    bits_ = bits;
    used_ = 0;
  }

  bool IsEmpty() const { return buckets_.empty(); }
  // The bucket that holds `key`, or the free one where it would go; the
  // buckets looked at are added to *visited. Only on a table that is not
  // empty.
  std::size_t Locate(Key key, std::uint64_t* visited) const {
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t at = Home(key);; at = (at + 1) & mask) {
      ++*visited;
      const Bucket& bucket = buckets_[at];
      if (Policy::IsFree(bucket) || Policy::KeyOf(bucket) == key) return at;
    }
  }
  // Asks the processor to fetch the home bucket of `key`, so that a
  // search that follows finds it in the cache.
  void Prefetch(Key key) const {
    if (!buckets_.empty()) __builtin_prefetch(&buckets_[Home(key)]);
  }
  const Bucket& At(std::size_t at) const { return buckets_[at]; }
  Bucket& At(std::size_t at) { return buckets_[at]; }

  // Puts in `bucket`, whose key the table does not hold, and tells where.
  std::size_t Insert(const Bucket& bucket) {
    if (buckets_.empty() || (used_ + 1) * 2 > buckets_.size()) Grow();
    std::uint64_t visited = 0;
    const std::size_t at = Locate(Policy::KeyOf(bucket), &visited);
    buckets_[at] = bucket;
    ++used_;
    return at;
  }

  // Takes the bucket at `at` out: every later bucket of the run that may
  // live there moves back.
  void Remove(std::size_t at) {
    const std::size_t mask = buckets_.size() - 1;
    std::size_t hole = at;
    for (std::size_t later = (hole + 1) & mask;
         !Policy::IsFree(buckets_[later]); later = (later + 1) & mask) {
      const std::size_t home = Home(Policy::KeyOf(buckets_[later]));
      const bool between = hole <= later ? (home > hole && home <= later)
                                         : (home > hole || home <= later);
      if (between) continue;
      buckets_[hole] = buckets_[later];
      hole = later;
    }
    buckets_[hole] = Policy::FreeBucket();
    --used_;
  }

 private:
  static constexpr std::size_t kMinBuckets = 64;
  static constexpr unsigned kMinBits = 6;

  std::size_t Home(Key key) const {
    return static_cast<std::size_t>(policy_.Hash(key) >> (64 - bits_));
  }

  void Grow() {
    std::vector<Bucket> old;
    old.swap(buckets_);
    Reset(old.empty() ? 0 : old.size());
    for (const Bucket& bucket : old) {
      if (Policy::IsFree(bucket)) continue;
      std::uint64_t visited = 0;
      buckets_[Locate(Policy::KeyOf(bucket), &visited)] = bucket;
      ++used_;
    }
  }

  Policy policy_;
  std::vector<Bucket> buckets_;
  unsigned bits_ = kMinBits;
  std::size_t used_ = 0;
};

}  // namespace vornelix
