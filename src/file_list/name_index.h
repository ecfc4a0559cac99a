// NameIndex: a process-local index over one name table of the mapped file.
//
// It knows, for every slot it covers, whether the slot is empty, the hash of
// the name it holds, and how many pairs refer to it; and it maps hashes of
// folded names to slots. Its answers are those of a scan of the table
// ("the first match wins", "the lowest empty slot") as long as it agrees
// with the table, which its owner ensures: it rebuilds the index by one scan
// and tells it of every slot that changed since. A slot that it names can
// always be checked against the mapped bytes in O(1).
//
// Compact: about 5 bytes a slot (its hash, a byte of references, two bits)
// and a 4-byte bucket for each distinct hash, which holds the lowest slot of
// that hash and 8 bits of the hash, so that a probe looks at the mapped
// bytes of a slot only when those bits match. The other slots of a hash
// (the same name in several slots, which only a crafted file has, or names
// whose hashes collide) are kept apart in ascending order, so every
// operation takes time bounded by the slots that share the name's hash (and
// the log of their number) whatever the table holds: a table holding one
// name in every slot is indexed in one pass and answers with its lowest
// slot at once. The hash is keyed per process (ProcessIndexKeys), so names
// that share a hash cannot be chosen.
//
// Owned by FileTCList through ListIndex; used only under the list's lock.
// Allocates only when the table grows or the hash table must grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "file_list/index_keys.h"
#include "file_list/probed_table.h"
#include "store/name_table.h"

namespace vornelix {

class NameIndex {
 public:
  NameIndex() : NameIndex(ProcessIndexKeys()) {}
  explicit NameIndex(const IndexKeys& keys)
      : key(keys.names),
        buckets(Policy{&hashes}),
        extraReferences(0, SlotHash{keys.pairStart, keys.pairMultiplier}) {}
  // The buckets point at this object's hashes.
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // What one slot's bytes give the index, judged apart from applying it, so
  // that a build that reads the mapping without the lock can read first and
  // apply only what a read that held still gave.
  enum SlotState : unsigned char { kEmpty, kIndexed, kUnmatchable };
  struct SlotLook {
    SlotState state;
    std::uint32_t hash;  // of an indexed slot
  };
  // Reads at most one slot's bytes, whatever they hold.
  SlotLook Judge(const unsigned char* bytes) const;

  // Forgets everything and indexes every slot of `slots`.
  void Rebuild(const NameTable::SlotArray& slots);
  // Forgets everything and covers `count` empty slots, for a build that
  // then applies every slot in ascending order.
  void Begin(std::uint32_t count);
  // After a build: the hash table as small as the names allow.
  void Fit() { buckets.Fit(); }
  // Makes slot `slot` (below Covered()) agree with what Judge gave.
  void Apply(std::uint32_t slot, const SlotLook& look);
  // Asks for the bucket that applying `look` will probe first, so that a
  // build applying many slots waits for several at once.
  void PrefetchFor(const SlotLook& look) const {
    if (look.state == kIndexed) buckets.Prefetch(look.hash);
  }
  // Covers slots up to `count` (new ones empty); never shrinks.
  void Cover(std::uint32_t count);
  // Makes slot `slot` agree with its bytes; a slot beyond the table (one
  // that a Clear took away) is left alone.
  void Sync(const NameTable::SlotArray& slots, std::uint32_t slot);

  // The lowest slot that holds `name`, or kNotFound.
  std::uint32_t Find(const NameTable::SlotArray& slots, const char* name) const;
  // The same, with the name's hash from Prepare.
  std::uint32_t Find(const NameTable::SlotArray& slots, const char* name,
                     std::uint32_t hash) const;
  // The name's hash, its bucket asked for ahead: a caller that looks two
  // names up prepares both first, so that their cache misses overlap.
  std::uint32_t Prepare(const char* name) const;
  // The two halves of Prepare: the hash alone reads nothing but the key,
  // which never changes, so any thread may ask for it at any time.
  std::uint32_t Hash(const char* name) const;
  void Prefetch(std::uint32_t hash) const { buckets.Prefetch(hash); }
  // The lowest empty slot, or kNotFound when every covered slot holds a
  // name.
  std::uint32_t LowestEmpty() const;
  std::uint32_t Covered() const { return covered; }

  // Pairs that refer to a slot index; any 32-bit index may be counted,
  // those outside the table included (only a damaged file has such pairs).
  void AddReference(std::uint32_t slot);
  void DropReference(std::uint32_t slot);
  bool IsReferenced(std::uint32_t slot) const;
  // How many pairs refer to the slot.
  std::uint32_t References(std::uint32_t slot) const;
  void ForgetReferences();

  // The bytes this index holds on the heap (the nodes of the rare slots
  // kept apart and of the counts kept in the map estimated).
  std::size_t AllocatedBytes() const;

 private:
  // The lowest slot of one distinct hash (24 bits: no table has more
  // slots), a bit that the bucket is live, and the low 7 bits of that hash;
  // all ones: free. A hash whose last slot goes leaves its bucket dead where
  // it stands (no later bucket moves, so no hash is looked up for them), and
  // the same slot taking a name of that hash again makes it live again: a
  // name removed and added back costs no probe beyond its own.
  struct Bucket {
    std::uint32_t word;
  };
  static constexpr std::uint32_t kFreeWord = 0xFFFFFFFFu;
  static constexpr std::uint32_t kLiveBit = 0x80u;
  static constexpr std::uint32_t kTagBits = 0x7Fu;
  static std::uint32_t SlotOf(Bucket bucket) { return bucket.word >> 8; }
  static std::uint32_t TagOf(std::uint32_t hash) { return hash & kTagBits; }
  static bool IsLiveBucket(Bucket bucket) {
    return bucket.word != kFreeWord && (bucket.word & kLiveBit) != 0;
  }
  static Bucket MakeBucket(std::uint32_t slot, std::uint32_t hash) {
    return Bucket{slot << 8 | kLiveBit | TagOf(hash)};
  }
  struct Policy {
    using Key = std::uint32_t;  // the name hash
    const std::vector<std::uint32_t>* hashes;
    static bool IsFree(const Bucket& bucket) {
      return bucket.word == kFreeWord;
    }
    static Bucket FreeBucket() { return Bucket{kFreeWord}; }
    bool Matches(const Bucket& bucket, Key hash) const {
      return (bucket.word & 0xFFu) == (kLiveBit | TagOf(hash)) &&
             bucket.word != kFreeWord && (*hashes)[SlotOf(bucket)] == hash;
    }
    // The name hash is keyed already; the multiply spreads it over the
    // top bits that pick the home bucket.
    static std::uint64_t Hash(Key hash) { return hash * 0x9E3779B97F4A7C15ull; }
    std::uint64_t HashOf(const Bucket& bucket) const {
      return Hash((*hashes)[SlotOf(bucket)]);
    }
    static bool IsLive(const Bucket& bucket) { return IsLiveBucket(bucket); }
  };
  // Slot indices keyed like pairs: a crafted file cannot pile them into one
  // bucket of the map of counts.
  struct SlotHash {
    std::uint64_t start;
    std::uint64_t multiplier;
    std::size_t operator()(std::uint32_t slot) const {
      return static_cast<std::size_t>(FoldedProduct(start ^ slot, multiplier));
    }
  };
  // A covered slot's count of references at kManyReferences or more is in
  // extraReferences, as are the counts of slot indices not covered.
  static constexpr unsigned char kManyReferences = 0xFF;

  static std::uint64_t ApartKey(std::uint32_t hash, std::uint32_t slot) {
    return std::uint64_t{hash} << 32 | slot;
  }
  bool IsIndexed(std::uint32_t slot) const {
    return (indexedBits[slot / 64] >> (slot % 64) & 1u) != 0;
  }
  void MarkIndexed(std::uint32_t slot, bool indexed);
  void Insert(std::uint32_t slot, std::uint32_t hash);
  void Erase(std::uint32_t slot, std::uint32_t hash);
  void MarkEmpty(std::uint32_t slot, bool empty);
  std::uint32_t FindApart(const NameTable::SlotArray& slots,
                          const unsigned char* name, std::uint32_t hash,
                          std::uint64_t* visited) const;

  NameHashKey key;
  std::uint32_t covered = 0;
  // The hash of each indexed slot (anything for the others).
  std::vector<std::uint32_t> hashes;
  // Indexed slots: one bit each. A slot neither empty nor indexed holds
  // bytes that match no name.
  std::vector<std::uint64_t> indexedBits;
  ProbedTable<Bucket, Policy> buckets;
  // Buckets that are live; the others the table holds are dead.
  std::size_t liveBuckets = 0;
  // The indexed slots that are not the lowest of their hash, as
  // (hash, slot), in ascending order.
  std::set<std::uint64_t> apart;
  // Empty slots: one bit each, and one summary bit per word of them.
  std::vector<std::uint64_t> emptyBits;
  std::vector<std::uint64_t> emptySummary;
  std::vector<unsigned char> references;
  std::unordered_map<std::uint32_t, std::uint32_t, SlotHash> extraReferences;
};

}  // namespace vornelix
