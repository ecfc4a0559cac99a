// ProbedTable: the open-addressing hash table of the process-local indexes.
//
// Buckets in one array of any size, found by linear probing from a home
// bucket, at most kMaxLoad full: dense, so that an index costs few bytes
// per entry. A removal shifts the later buckets of its run back, so that no
// run is ever broken by a free bucket and a search may stop at the first
// free one. The home is the top half of the 64-bit hash that `Policy` gives
// for a key, scaled to the table's size; the owners key it per process.
//
// `Policy` provides:
//   using Key = ...;
//   static bool IsFree(const Bucket&);   and   static Bucket FreeBucket();
//   bool Matches(const Bucket&, Key) const;    whether the bucket holds Key
//   std::uint64_t Hash(Key) const;
//   std::uint64_t HashOf(const Bucket&) const;  Hash of the key it holds
//   bool IsLive(const Bucket&) const;   false for a bucket that an owner
//                                       left in place dead; a rehash drops it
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
    buckets_.assign(CapacityFor(expected), Policy::FreeBucket());
    used_ = 0;
  }
  // Makes the table as small as its entries allow after a build whose
  // count was not known ahead, when that saves a fifth of it or more.
  void Fit() {
    if (buckets_.empty() || CapacityFor(used_) * 5 > buckets_.size() * 4) {
      return;
    }
    Rehash(CapacityFor(used_));
  }

  // Rehashes the live buckets (IsLive) alone into a table made for
  // `liveEntries` of them.
  void Compact(std::size_t liveEntries) { Rehash(CapacityFor(liveEntries)); }

  bool IsEmpty() const { return buckets_.empty(); }
  std::size_t Size() const { return used_; }
  std::size_t AllocatedBytes() const {
    return buckets_.capacity() * sizeof(Bucket);
  }
  // The bucket that holds `key`, or the free one where it would go; the
  // buckets looked at are added to *visited. Only on a table that is not
  // empty.
  std::size_t Locate(Key key, std::uint64_t* visited) const {
    for (std::size_t at = Home(policy_.Hash(key));; at = Next(at)) {
      ++*visited;
      const Bucket& bucket = buckets_[at];
      if (Policy::IsFree(bucket) || policy_.Matches(bucket, key)) return at;
    }
  }
  // Where the probe for a key of this hash begins, and where it goes on:
  // for an owner that probes in its own way. Only on a table that is not
  // empty.
  std::size_t Home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * buckets_.size()) >> 32);
  }
  std::size_t Next(std::size_t at) const {
    return at + 1 == buckets_.size() ? 0 : at + 1;
  }
  // Asks the processor to fetch the home bucket of `key`, so that a
  // search that follows finds it in the cache.
  void Prefetch(Key key) const {
    if (!buckets_.empty())
      __builtin_prefetch(&buckets_[Home(policy_.Hash(key))]);
  }
  const Bucket& At(std::size_t at) const { return buckets_[at]; }
  Bucket& At(std::size_t at) { return buckets_[at]; }

  // Puts in `bucket`, whose key the table does not hold, and tells where.
  std::size_t Insert(const Bucket& bucket) {
    if (buckets_.empty() || (used_ + 1) * kMaxLoadDenominator >
                                buckets_.size() * kMaxLoadNumerator) {
      Rehash(CapacityFor((used_ + 1) * 3 / 2));
    }
    const std::size_t at = FreeAt(policy_.HashOf(bucket));
    buckets_[at] = bucket;
    ++used_;
    return at;
  }

  // Takes the bucket at `at` out: every later bucket of the run that may
  // live there moves back.
  void Remove(std::size_t at) {
    std::size_t hole = at;
    for (std::size_t later = Next(hole); !Policy::IsFree(buckets_[later]);
         later = Next(later)) {
      const std::size_t home = Home(policy_.HashOf(buckets_[later]));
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
  static constexpr std::size_t kMinBuckets = 16;
  // At most 4/5 full; made 3/4 full by a reset or a fit.
  static constexpr std::size_t kMaxLoadNumerator = 4;
  static constexpr std::size_t kMaxLoadDenominator = 5;

  static std::size_t CapacityFor(std::size_t entries) {
    const std::size_t size = entries + entries / 3 + 1;
    return size < kMinBuckets ? kMinBuckets : size;
  }

  std::size_t FreeAt(std::uint64_t hash) const {
    std::size_t at = Home(hash);
    while (!Policy::IsFree(buckets_[at])) at = Next(at);
    return at;
  }

  void Rehash(std::size_t capacity) {
    std::vector<Bucket> old(capacity, Policy::FreeBucket());
    old.swap(buckets_);
    used_ = 0;
    for (const Bucket& bucket : old) {
      if (Policy::IsFree(bucket) || !policy_.IsLive(bucket)) continue;
      buckets_[FreeAt(policy_.HashOf(bucket))] = bucket;
      ++used_;
    }
  }

  Policy policy_;
  std::vector<Bucket> buckets_;
  std::size_t used_ = 0;
};

}  // namespace vornelix
