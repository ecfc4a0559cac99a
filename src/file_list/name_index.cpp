/*
 * Finds the lowest table slot that holds a name, and tracks which slots are empty and how many
 * references each has. A slot's bytes pass through Judge, which classifies and hashes them, and
 * Apply, which updates the buckets and bitmaps to match. Each hash has one live bucket naming its
 * lowest slot; further slots of that hash wait in the ordered set apart. Slot state exists only
 * below covered, so Cover must run before Sync can record a new slot, while references to slots
 * beyond it are counted in a map until Cover reaches them.
 */
#include "file_list/name_index.h"

#include "base/work_count.h"
#include "file_list/name_hash.h"

namespace vornelix {

namespace {

// The word must not be zero, for which __builtin_ctzll has no defined result.
int LowestBit(std::uint64_t word) { return __builtin_ctzll(word); }

}  // namespace

void NameIndex::Rebuild(const NameTable::SlotArray& slots) {
  Begin(slots.count);
  // Ascending, so that the lowest slot of each hash comes first.
  for (std::uint32_t slot = 0; slot < slots.count; ++slot) Sync(slots, slot);
  Fit();
}

// Clears what is derived from the slots' bytes; reference counts are left to ForgetReferences.
// covered drops to 0 before Cover is called, which returns early for a count not above it.
void NameIndex::Begin(std::uint32_t count) {
  covered = 0;
  hashes.clear();
  indexedBits.clear();
  emptyBits.clear();
  emptySummary.clear();
  apart.clear();
  buckets.Reset(count);
  liveBuckets = 0;
  Cover(count);
}

void NameIndex::Cover(std::uint32_t count) {
  if (count <= covered) return;
  hashes.resize(count, 0);
  references.resize(count, 0);
  indexedBits.resize((std::size_t{count} + 63) / 64, 0);
  emptyBits.resize((std::size_t{count} + 63) / 64, 0);
  emptySummary.resize((emptyBits.size() + 63) / 64, 0);
  const std::uint32_t from = covered;
  covered = count;
  // A new slot counts as empty until Sync reads its bytes.
  for (std::uint32_t slot = from; slot < count; ++slot) MarkEmpty(slot, true);
  // Counts of indices that the table now covers move beside their slots.
  if (extraReferences.empty()) return;
  // A small count moves into its byte and leaves the map. One of kManyReferences or more stays in
  // the map, and the byte becomes a marker that sends readers there.
  for (auto it = extraReferences.begin(); it != extraReferences.end();) {
    if (it->first < from || it->first >= count) {
      ++it;
    } else if (it->second < kManyReferences) {
      references[it->first] = static_cast<unsigned char>(it->second);
      it = extraReferences.erase(it);
    } else {
      references[it->first] = kManyReferences;
      ++it;
    }
  }
}

void NameIndex::Sync(const NameTable::SlotArray& slots, std::uint32_t slot) {
  if (slot >= covered || slot >= slots.count) return;
  Apply(slot, Judge(slots.Slot(slot)));
}

NameIndex::SlotLook NameIndex::Judge(const unsigned char* bytes) const {
  if (bytes[0] == 0) return SlotLook{kEmpty, 0};
  if (!SlotIsMatchable(bytes)) return SlotLook{kUnmatchable, 0};
  return SlotLook{kIndexed, FoldedNameHash(bytes, key)};
}

void NameIndex::Apply(std::uint32_t slot, const SlotLook& look) {
  const bool wasIndexed = IsIndexed(slot);
  const bool indexed = look.state == kIndexed;
  // A slot that keeps its hash keeps its place.
  if (!(wasIndexed && indexed && hashes[slot] == look.hash)) {
    if (wasIndexed) {
      // Erase finds the slot by its old hash, so it has to run before hashes[slot] is overwritten.
      Erase(slot, hashes[slot]);
      MarkIndexed(slot, false);
    }
    if (indexed) {
      hashes[slot] = look.hash;
      Insert(slot, look.hash);
      MarkIndexed(slot, true);
    }
  }
  MarkEmpty(slot, look.state == kEmpty);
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
  const std::uint32_t tag = TagOf(hash);
  std::uint64_t visited = 0;
  std::uint32_t found = kNotFound;
  for (std::size_t at = buckets.Home(Policy::Hash(hash));;
       at = buckets.Next(at)) {
    ++visited;
    const Bucket bucket = buckets.At(at);
    // Only a free bucket proves the hash absent. A dead one fails the live-bit test below and is
    // stepped over, as the hash's live bucket may lie behind it.
    if (Policy::IsFree(bucket)) break;
    if ((bucket.word & 0xFFu) != (kLiveBit | tag)) continue;
    // The lowest slot of its hash: holding the name, it is the first slot
    // that does, since every slot that holds the name has its hash.
    const std::uint32_t first = SlotOf(bucket);
    if (first < slots.count && SlotHolds(slots.Slot(first), bytes)) {
      found = first;
      break;
    }
    // Different hashes can share a tag, so the walk goes on unless the full hash agrees. If it
    // does, the other candidates can only be in apart, since a hash has one live bucket.
    if (hashes[first] != hash) continue;
    found = FindApart(slots, bytes, hash, &visited);
    break;
  }
  workcount::SlotsVisited(visited);
  return found;
}

// The other slots of the hash, ascending: the first that holds the name.
std::uint32_t NameIndex::FindApart(const NameTable::SlotArray& slots,
                                   const unsigned char* name,
                                   std::uint32_t hash,
                                   std::uint64_t* visited) const {
  // Keys hold the hash in the upper 32 bits and the slot in the lower, so the search starts at the
  // lowest apart slot of the hash.
  for (auto it = apart.lower_bound(ApartKey(hash, 0));
       it != apart.end() && (*it >> 32) == hash; ++it) {
    ++*visited;
    const auto slot = static_cast<std::uint32_t>(*it);
    if (slot < slots.count && SlotHolds(slots.Slot(slot), name)) return slot;
  }
  return kNotFound;
}

std::uint32_t NameIndex::LowestEmpty() const {
  for (std::size_t top = 0; top < emptySummary.size(); ++top) {
    if (emptySummary[top] == 0) continue;
    // A summary bit stands for a word of 64 slots. If slot 200 is the lowest empty one, summary
    // bit 3 leads to word 3, whose bit 8 gives 3 * 64 + 8 = 200.
    const std::size_t word = top * 64 + LowestBit(emptySummary[top]);
    return static_cast<std::uint32_t>(word * 64 + LowestBit(emptyBits[word]));
  }
  return kNotFound;
}

void NameIndex::AddReference(std::uint32_t slot) {
  if (slot >= covered) {
    ++extraReferences[slot];
    return;
  }
  unsigned char& count = references[slot];
  // From kManyReferences - 1, the next reference writes kManyReferences to both byte and map;
  // after that only the map entry counts on.
  if (count + 1 < kManyReferences) {
    ++count;
  } else if (count + 1 == kManyReferences) {
    count = kManyReferences;
    extraReferences[slot] = kManyReferences;
  } else {
    ++extraReferences[slot];
  }
}

void NameIndex::DropReference(std::uint32_t slot) {
  if (slot < covered && references[slot] != kManyReferences) {
    if (references[slot] > 0) --references[slot];
    return;
  }
  auto it = extraReferences.find(slot);
  if (it == extraReferences.end()) return;
  --it->second;
  // Once below kManyReferences, the count goes back to its byte and the map entry is erased, so
  // that References reads the byte again.
  if (slot < covered && it->second < kManyReferences) {
    references[slot] = static_cast<unsigned char>(it->second);
    extraReferences.erase(it);
  } else if (it->second == 0) {
    extraReferences.erase(it);
  }
}

bool NameIndex::IsReferenced(std::uint32_t slot) const {
  return References(slot) > 0;
}

std::uint32_t NameIndex::References(std::uint32_t slot) const {
  if (slot < covered && references[slot] != kManyReferences) {
    return references[slot];
  }
  auto it = extraReferences.find(slot);
  return it == extraReferences.end() ? 0 : it->second;
}

void NameIndex::ForgetReferences() {
  references.assign(covered, 0);
  extraReferences.clear();
}

std::size_t NameIndex::AllocatedBytes() const {
  // A node of the set or the map: its value and about four words beside.
  constexpr std::size_t kNodeBytes = 48;
  return hashes.capacity() * sizeof(std::uint32_t) +
         (indexedBits.capacity() + emptyBits.capacity() +
          emptySummary.capacity()) *
             sizeof(std::uint64_t) +
         references.capacity() + buckets.AllocatedBytes() +
         (apart.size() + extraReferences.size()) * kNodeBytes +
         extraReferences.bucket_count() * sizeof(void*);
}

// The slot, not indexed until now (its hash already in `hashes`), joins
// its hash: as the lowest slot of the hash in the live bucket (the one there
// goes apart), apart, or in a bucket of its own: the dead one it left on the
// hash's path when there is one, else a new one.
void NameIndex::Insert(std::uint32_t slot, std::uint32_t hash) {
  std::uint64_t visited = 1;
  if (!buckets.IsEmpty()) {
    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t revive = kNone;
    const std::uint32_t tagged = kLiveBit | TagOf(hash);
    for (std::size_t at = buckets.Home(Policy::Hash(hash));;
         at = buckets.Next(at)) {
      ++visited;
      Bucket& bucket = buckets.At(at);
      if (Policy::IsFree(bucket)) break;
      const std::uint32_t first = SlotOf(bucket);
      if ((bucket.word & 0xFFu) == tagged) {
        if (hashes[first] != hash) continue;
        // The bucket must name the lowest slot: if it holds 9, inserting slot 3 puts 3 there and
        // sends 9 to apart, while slot 12 would go straight to apart.
        if (slot < first) {
          bucket = MakeBucket(slot, hash);
          apart.insert(ApartKey(hash, first));
        } else {
          // A rebuild's ascending scan always appends.
          apart.emplace_hint(apart.end(), ApartKey(hash, slot));
        }
        workcount::SlotsVisited(visited);
        return;
      }
      if (revive == kNone && first == slot &&
          (bucket.word & 0xFFu) == TagOf(hash)) {
        revive = at;
      }
    }
    // A dead bucket is revived only after the walk has reached a free one. A live bucket of the
    // hash may lie further on and must win, or the hash would have two live buckets and Find would
    // stop at the first.
    if (revive != kNone) {
      buckets.At(revive) = MakeBucket(slot, hash);
      ++liveBuckets;
      workcount::SlotsVisited(visited);
      return;
    }
  }
  buckets.Insert(MakeBucket(slot, hash));
  ++liveBuckets;
  workcount::SlotsVisited(visited);
}

void NameIndex::Erase(std::uint32_t slot, std::uint32_t hash) {
  if (buckets.IsEmpty()) return;
  std::uint64_t visited = 0;
  const std::size_t at = buckets.Locate(hash, &visited);
  workcount::SlotsVisited(visited);
  Bucket& bucket = buckets.At(at);
  if (Policy::IsFree(bucket)) return;
  if (SlotOf(bucket) != slot) {
    apart.erase(ApartKey(hash, slot));
    return;
  }
  // The next slot of the hash, if any, becomes its lowest.
  const auto next = apart.lower_bound(ApartKey(hash, 0));
  if (next != apart.end() && (*next >> 32) == hash) {
    bucket = MakeBucket(static_cast<std::uint32_t>(*next), hash);
    apart.erase(next);
    return;
  }
  // Only the live bit is cleared. Slot and tag stay, so that Insert can recognise the bucket and
  // revive it if the same slot comes back to this hash.
  bucket.word &= ~kLiveBit;
  --liveBuckets;
  // Dead buckets beyond a quarter of the live ones go in one rehash.
  const std::size_t dead = buckets.Size() - liveBuckets;
  // With 100 live buckets the limit is 100 / 4 + 16 = 41, so the 42nd dead one sets off the
  // rehash. The 16 keeps a small table from rehashing after every few removals.
  if (dead > liveBuckets / 4 + 16) buckets.Compact(liveBuckets);
}

void NameIndex::MarkIndexed(std::uint32_t slot, bool indexed) {
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  if (indexed) {
    indexedBits[slot / 64] |= bit;
  } else {
    indexedBits[slot / 64] &= ~bit;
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
  // The summary bit is cleared only when none of the word's slots is empty; LowestEmpty relies on
  // this when it takes the lowest bit of the word without testing it for zero.
  const std::uint64_t summaryBit = std::uint64_t{1} << (word % 64);
  if (emptyBits[word] != 0) {
    emptySummary[word / 64] |= summaryBit;
  } else {
    emptySummary[word / 64] &= ~summaryBit;
  }
}

}  // namespace vornelix
