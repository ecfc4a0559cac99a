#include "file_list/name_index.h"

#include "base/work_count.h"
#include "file_list/name_hash.h"

namespace vornelix {

namespace {

int LowestBit(std::uint64_t word) { return __builtin_ctzll(word); }

}  // namespace

void NameIndex::Rebuild(const NameTable::SlotArray& slots) {
  covered = 0;
  states.clear();
  hashes.clear();
  next.clear();
  previous.clear();
  emptyBits.clear();
  emptySummary.clear();
  buckets.Reset(slots.count);
  Cover(slots.count);
  // Ascending, so that every slot joins the end of its hash's chain.
  for (std::uint32_t slot = 0; slot < slots.count; ++slot) Sync(slots, slot);
}

void NameIndex::Cover(std::uint32_t count) {
  if (count <= covered) return;
  states.resize(count, kEmpty);
  hashes.resize(count, 0);
  next.resize(count, kNotFound);
  previous.resize(count, kNotFound);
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
  const unsigned char* bytes = slots.Slot(slot);
  SlotState state = kUnmatchable;
  std::uint32_t hash = 0;
  if (bytes[0] == 0) {
    state = kEmpty;
  } else if (SlotIsMatchable(bytes)) {
    state = kIndexed;
    hash = FoldedNameHash(bytes, key);
  }
  // A slot that keeps its hash keeps its place in the chain.
  const bool sameChain =
      states[slot] == kIndexed && state == kIndexed && hashes[slot] == hash;
  if (!sameChain) {
    if (states[slot] == kIndexed) Erase(slot, hashes[slot]);
    if (state == kIndexed) {
      hashes[slot] = hash;
      Insert(slot, hash);
    }
  }
  states[slot] = state;
  MarkEmpty(slot, state == kEmpty);
}

std::uint32_t NameIndex::Prepare(const char* name) const {
  const std::uint32_t hash = Hash(name);
  Prefetch(hash);
  return hash;
}

std::uint32_t NameIndex::Hash(const char* name) const {
  return FoldedNameHash(reinterpret_cast<const unsigned char*>(name), key);
}

std::uint32_t NameIndex::Find(const NameTable::SlotArray& slots,
                              const char* name) const {
  return Find(
      slots, name,
      FoldedNameHash(reinterpret_cast<const unsigned char*>(name), key));
}

std::uint32_t NameIndex::Find(const NameTable::SlotArray& slots,
                              const char* name, std::uint32_t hash) const {
  if (buckets.IsEmpty()) return kNotFound;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  std::uint64_t visited = 0;
  const Bucket& bucket = buckets.At(buckets.Locate(hash, &visited));
  std::uint32_t found = kNotFound;
  // Ascending: the first slot of the chain that holds the name wins.
  for (std::uint32_t slot = bucket.first; slot != kNotFound;
       slot = next[slot]) {
    ++visited;
    if (slot < slots.count && SlotHolds(slots.Slot(slot), bytes)) {
      found = slot;
      break;
    }
  }
  workcount::SlotsVisited(visited);
  return found;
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
  if (it != strayReferences.end() && --it->second == 0)
    strayReferences.erase(it);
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

// Links the slot, which is not indexed, into its hash's chain in ascending
// order: at either end in O(1) (the rebuild's ascending scan always appends),
// in between after a walk over the chain's lower slots.
void NameIndex::Insert(std::uint32_t slot, std::uint32_t hash) {
  std::uint64_t visited = 0;
  const std::size_t at = buckets.IsEmpty() ? 0 : buckets.Locate(hash, &visited);
  if (buckets.IsEmpty() || Policy::IsFree(buckets.At(at))) {
    // The first slot of its hash: a bucket of its own.
    buckets.Insert(Bucket{slot, hash});
    next[slot] = kNotFound;
    previous[slot] = slot;
    workcount::SlotsVisited(visited + 1);
    return;
  }
  Bucket& bucket = buckets.At(at);
  const std::uint32_t first = bucket.first;
  const std::uint32_t last = previous[first];
  if (slot > last) {
    next[last] = slot;
    next[slot] = kNotFound;
    previous[slot] = last;
    previous[first] = slot;
  } else if (slot < first) {
    next[slot] = first;
    previous[slot] = last;
    previous[first] = slot;
    bucket.first = slot;
  } else {
    // A slot above it exists (the last one), so the walk stops before the
    // end of the chain.
    std::uint32_t before = first;
    while (next[before] < slot) {
      before = next[before];
      ++visited;
    }
    const std::uint32_t after = next[before];
    next[before] = slot;
    next[slot] = after;
    previous[slot] = before;
    previous[after] = slot;
  }
  workcount::SlotsVisited(visited);
}

void NameIndex::Erase(std::uint32_t slot, std::uint32_t hash) {
  std::uint64_t visited = 0;
  const std::size_t at = buckets.Locate(hash, &visited);
  workcount::SlotsVisited(visited);
  Bucket& bucket = buckets.At(at);
  if (Policy::IsFree(bucket)) return;
  const std::uint32_t first = bucket.first;
  const std::uint32_t last = previous[first];
  const std::uint32_t after = next[slot];
  if (slot == first) {
    if (after == kNotFound) {
      buckets.Remove(at);
    } else {
      bucket.first = after;
      previous[after] = last;
    }
    return;
  }
  const std::uint32_t before = previous[slot];
  next[before] = after;
  previous[after == kNotFound ? first : after] = before;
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
