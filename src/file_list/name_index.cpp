#include "file_list/name_index.h"

#include "store/name_fold.h"

namespace vornelix {

namespace {

constexpr std::size_t kMinBuckets = 64;

int LowestBit(std::uint64_t word) { return __builtin_ctzll(word); }

}  // namespace

void NameIndex::Rebuild(const NameTable::SlotArray& slots) {
  covered = 0;
  states.clear();
  hashes.clear();
  emptyBits.clear();
  emptySummary.clear();
  std::size_t size = kMinBuckets;
  while (size < std::size_t{slots.count} * 2) size *= 2;
  buckets.assign(size, Bucket{kNotFound, 0});
  mask = size - 1;
  shift = ShiftFor(size);
  used = 0;
  Cover(slots.count);
  for (std::uint32_t slot = 0; slot < slots.count; ++slot) Sync(slots, slot);
}

void NameIndex::Cover(std::uint32_t count) {
  if (count <= covered) return;
  states.resize(count, kEmpty);
  hashes.resize(count, 0);
  references.resize(count, 0);
  emptyBits.resize((std::size_t{count} + 63) / 64, 0);
  emptySummary.resize((emptyBits.size() + 63) / 64, 0);
  const std::uint32_t from = covered;
  covered = count;
  for (std::uint32_t slot = from; slot < count; ++slot) MarkEmpty(slot, true);
  // References to indices that the table now covers move into the vector.
  if (strayReferences.empty()) return;
  for (auto it = strayReferences.begin(); it != strayReferences.end();) {
    if (it->first < count) {
      references[it->first] += it->second;
      it = strayReferences.erase(it);
    } else {
      ++it;
    }
  }
}

void NameIndex::Sync(const NameTable::SlotArray& slots, std::uint32_t slot) {
  if (slot >= covered || slot >= slots.count) return;
  if (states[slot] == kIndexed) Erase(slot, hashes[slot]);
  const unsigned char* bytes = slots.Slot(slot);
  if (bytes[0] == 0) {
    states[slot] = kEmpty;
  } else if (SlotIsMatchable(bytes)) {
    states[slot] = kIndexed;
    hashes[slot] = FoldedNameHash(bytes);
    Insert(slot, hashes[slot]);
  } else {
    states[slot] = kUnmatchable;
  }
  MarkEmpty(slot, states[slot] == kEmpty);
}

std::uint32_t NameIndex::Find(const NameTable::SlotArray& slots,
                              const char* name) const {
  if (buckets.empty()) return kNotFound;
  const auto* key = reinterpret_cast<const unsigned char*>(name);
  const std::uint32_t hash = FoldedNameHash(key);
  std::uint32_t found = kNotFound;
  // Every slot of this hash lies in the run of buckets from its home to the
  // next free bucket; the lowest one that holds the name wins.
  for (std::size_t at = Home(hash);; at = (at + 1) & mask) {
    const Bucket& bucket = buckets[at];
    if (bucket.slot == kNotFound) return found;
    if (bucket.hash == hash && bucket.slot < found &&
        bucket.slot < slots.count && SlotHolds(slots.Slot(bucket.slot), key)) {
      found = bucket.slot;
    }
  }
}

std::uint32_t NameIndex::LowestEmpty() const {
  for (std::size_t top = 0; top < emptySummary.size(); ++top) {
    if (emptySummary[top] == 0) continue;
    const std::size_t word = top * 64 + LowestBit(emptySummary[top]);
    return static_cast<std::uint32_t>(word * 64 + LowestBit(emptyBits[word]));
  }
  return kNotFound;
}

void NameIndex::AddReference(std::uint32_t slot) {
  if (slot < covered) {
    ++references[slot];
  } else {
    ++strayReferences[slot];
  }
}

void NameIndex::DropReference(std::uint32_t slot) {
  if (slot < covered) {
    if (references[slot] > 0) --references[slot];
    return;
  }
  auto it = strayReferences.find(slot);
  if (it != strayReferences.end() && --it->second == 0) strayReferences.erase(it);
}

bool NameIndex::IsReferenced(std::uint32_t slot) const {
  return References(slot) > 0;
}

std::uint32_t NameIndex::References(std::uint32_t slot) const {
  if (slot < covered) return references[slot];
  auto it = strayReferences.find(slot);
  return it == strayReferences.end() ? 0 : it->second;
}

void NameIndex::ForgetReferences() {
  references.assign(covered, 0);
  strayReferences.clear();
}

void NameIndex::Insert(std::uint32_t slot, std::uint32_t hash) {
  if ((used + 1) * 2 > buckets.size()) GrowBuckets();
  std::size_t at = Home(hash);
  while (buckets[at].slot != kNotFound) at = (at + 1) & mask;
  buckets[at] = Bucket{slot, hash};
  ++used;
}

void NameIndex::Erase(std::uint32_t slot, std::uint32_t hash) {
  std::size_t at = Home(hash);
  while (buckets[at].slot != slot) {
    if (buckets[at].slot == kNotFound) return;
    at = (at + 1) & mask;
  }
  // Backward shift: every later entry of the run that may live at the freed
  // bucket moves there, so that no run is broken by a free bucket.
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; buckets[next].slot != kNotFound;
       next = (next + 1) & mask) {
    const std::size_t home = Home(buckets[next].hash);
    const bool between = hole <= next ? (home > hole && home <= next)
                                      : (home > hole || home <= next);
    if (between) continue;
    buckets[hole] = buckets[next];
    hole = next;
  }
  buckets[hole] = Bucket{kNotFound, 0};
  --used;
}

void NameIndex::GrowBuckets() {
  std::vector<Bucket> old;
  old.swap(buckets);
  const std::size_t size = old.empty() ? kMinBuckets : old.size() * 2;
  buckets.assign(size, Bucket{kNotFound, 0});
  mask = size - 1;
  shift = ShiftFor(size);
  used = 0;
  for (const Bucket& bucket : old) {
    if (bucket.slot == kNotFound) continue;
    std::size_t at = Home(bucket.hash);
    while (buckets[at].slot != kNotFound) at = (at + 1) & mask;
    buckets[at] = bucket;
    ++used;
  }
}

void NameIndex::MarkEmpty(std::uint32_t slot, bool empty) {
  const std::size_t word = slot / 64;
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  if (empty) {
    emptyBits[word] |= bit;
  } else {
    emptyBits[word] &= ~bit;
  }
  const std::uint64_t summaryBit = std::uint64_t{1} << (word % 64);
  if (emptyBits[word] != 0) {
    emptySummary[word / 64] |= summaryBit;
  } else {
    emptySummary[word / 64] &= ~summaryBit;
  }
}

}  // namespace vornelix
