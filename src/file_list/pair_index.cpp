#include "file_list/pair_index.h"

#include "store/file_layout.h"
#include "store/work_count.h"

namespace vornelix {

namespace {
constexpr std::size_t kMinBuckets = 64;
}  // namespace

void PairIndex::Clear(std::uint32_t expectedPairs) {
  std::size_t size = kMinBuckets;
  while (size < std::size_t{expectedPairs} * 2) size *= 2;
  buckets.assign(size, Bucket{0, 0, 0});
  mask = size - 1;
  used = 0;
}

const PairIndex::Bucket* PairIndex::Lookup(std::uint64_t key) const {
  if (buckets.empty()) return nullptr;
  std::uint64_t visited = 1;
  for (std::size_t at = Home(key);; at = (at + 1) & mask, ++visited) {
    const Bucket& bucket = buckets[at];
    if (bucket.copies == 0 || bucket.key == key) {
      workcount::SlotsVisited(visited);
      return bucket.copies == 0 ? nullptr : &bucket;
    }
  }
}

void PairIndex::Insert(std::uint32_t group, std::uint32_t cookie,
                       std::uint32_t position) {
  const std::uint64_t key = Key(group, cookie);
  if (const Bucket* found = Lookup(key)) {
    auto* bucket = const_cast<Bucket*>(found);
    ++bucket->copies;
    return;
  }
  if ((used + 1) * 2 > buckets.size()) GrowBuckets();
  std::size_t at = Home(key);
  while (buckets[at].copies != 0) at = (at + 1) & mask;
  buckets[at] = Bucket{key, position, 1};
  ++used;
}

void PairIndex::Remember(std::uint32_t group, std::uint32_t cookie,
                         std::uint32_t position) {
  if (const Bucket* found = Lookup(Key(group, cookie))) {
    const_cast<Bucket*>(found)->position = position;
    return;
  }
  Insert(group, cookie, position);
}

void PairIndex::Erase(std::uint32_t group, std::uint32_t cookie) {
  const std::uint64_t key = Key(group, cookie);
  const Bucket* found = Lookup(key);
  if (found == nullptr) return;
  auto hole = static_cast<std::size_t>(found - buckets.data());
  if (--buckets[hole].copies > 0) {
    buckets[hole].position = kNotFound;
    return;
  }
  // Backward shift, as in NameIndex.
  for (std::size_t next = (hole + 1) & mask; buckets[next].copies != 0;
       next = (next + 1) & mask) {
    const std::size_t home = Home(buckets[next].key);
    const bool between = hole <= next ? (home > hole && home <= next)
                                      : (home > hole || home <= next);
    if (between) continue;
    buckets[hole] = buckets[next];
    hole = next;
  }
  buckets[hole] = Bucket{0, 0, 0};
  --used;
}

bool PairIndex::Contains(std::uint32_t group, std::uint32_t cookie) const {
  return Lookup(Key(group, cookie)) != nullptr;
}

std::uint32_t PairIndex::Copies(std::uint32_t group,
                                std::uint32_t cookie) const {
  const Bucket* bucket = Lookup(Key(group, cookie));
  return bucket == nullptr ? 0 : bucket->copies;
}

std::uint32_t PairIndex::Position(std::uint32_t group,
                                  std::uint32_t cookie) const {
  const Bucket* bucket = Lookup(Key(group, cookie));
  return bucket == nullptr ? kNotFound : bucket->position;
}

void PairIndex::GrowBuckets() {
  std::vector<Bucket> old;
  old.swap(buckets);
  const std::size_t size = old.empty() ? kMinBuckets : old.size() * 2;
  buckets.assign(size, Bucket{0, 0, 0});
  mask = size - 1;
  used = 0;
  for (const Bucket& bucket : old) {
    if (bucket.copies == 0) continue;
    std::size_t at = Home(bucket.key);
    while (buckets[at].copies != 0) at = (at + 1) & mask;
    buckets[at] = bucket;
    ++used;
  }
}

}  // namespace vornelix
