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
// Every operation takes time bounded by the slots that share the name's
// hash, whatever the table holds: there is one bucket per distinct hash,
// and the slots of a hash are chained in ascending order, so that a table
// holding one name in every slot (a crafted file) is indexed in one pass
// and answers with its lowest slot at once. The hash is keyed per process
// (ProcessIndexKeys), so names that share a hash cannot be chosen.
//
// Owned by FileTCList through ListIndex; used only under the list's lock.
// Allocates only when the table grows or the hash table must grow.
#pragma once

#include <cstdint>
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
        strayReferences(0, SlotHash{keys.pairStart, keys.pairMultiplier}) {}

  // Forgets everything and indexes every slot of `slots`.
  void Rebuild(const NameTable::SlotArray& slots);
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

 private:
  // One distinct hash and the lowest of its slots.
  struct Bucket {
    std::uint32_t first;  // kNotFound: the bucket is free
    std::uint32_t hash;
  };
  enum SlotState : unsigned char { kEmpty, kIndexed, kUnmatchable };
  // Slot indices from outside the table, keyed like pairs: a crafted file
  // cannot pile them into one bucket.
  struct SlotHash {
    std::uint64_t start;
    std::uint64_t multiplier;
    std::size_t operator()(std::uint32_t slot) const {
      return static_cast<std::size_t>(FoldedProduct(start ^ slot, multiplier));
    }
  };

  // The distinct hashes of the indexed slots, each with the lowest of its
  // slots.
  struct Policy {
    using Key = std::uint32_t;
    static bool IsFree(const Bucket& bucket) {
      return bucket.first == kNotFound;
    }
    static Bucket FreeBucket() { return Bucket{kNotFound, 0}; }
    static Key KeyOf(const Bucket& bucket) { return bucket.hash; }
    // The name hash is keyed already; the multiply spreads it over the
    // top bits that pick the home bucket.
    std::uint64_t Hash(Key hash) const { return hash * 0x9E3779B97F4A7C15ull; }
  };

  void Insert(std::uint32_t slot, std::uint32_t hash);
  void Erase(std::uint32_t slot, std::uint32_t hash);
  void MarkEmpty(std::uint32_t slot, bool empty);

  NameHashKey key;
  std::uint32_t covered = 0;
  std::vector<SlotState> states;
  std::vector<std::uint32_t> hashes;
  // The chain of the indexed slots of one hash, in ascending order: next
  // ends with kNotFound, and the first slot's `previous` is the last slot,
  // so that the ascending scan of a rebuild appends in O(1).
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> previous;
  ProbedTable<Bucket, Policy> buckets{Policy{}};
  // Empty slots: one bit each, and one summary bit per word of them.
  std::vector<std::uint64_t> emptyBits;
  std::vector<std::uint64_t> emptySummary;
  std::vector<std::uint32_t> references;
  std::unordered_map<std::uint32_t, std::uint32_t, SlotHash> strayReferences;
};

}  // namespace vornelix
