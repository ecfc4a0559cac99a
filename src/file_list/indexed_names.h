// IndexedNames: one name table of the mapped data file together with this
// process's index over it, kept in step.
//
// Every look-up, store and clear of a name goes through here, so the table
// and the index never disagree and every change is noted in the journal for
// the other processes. The table is the accessor of the owner's DataFile,
// which stays at one address and is rebound there at every attach; the
// index is this object's own.
//
// `exact` is the owner's word that the index agrees with the file (the
// journal or a scan has said so in this operation): only then is a miss
// trusted and the lowest empty slot taken from the index; otherwise the
// table is scanned, as without an index, and what the scan finds is noted.
// A slot that the index names is always checked against the mapped bytes.
//
// Owned by FileTCList through ListIndex; used only under the list's lock.
#pragma once

#include <cstdint>

#include "file_list/change_journal.h"
#include "file_list/name_index.h"
#include "store/name_table.h"

namespace vornelix {

class IndexedNames {
 public:
  // `kind` is the journal's name for a change of one of this table's slots.
  IndexedNames(NameTable& table, ChangeKind kind)
      : table_(table), kind_(kind) {}
  IndexedNames(const IndexedNames&) = delete;
  IndexedNames& operator=(const IndexedNames&) = delete;

  // The index from one scan of the table.
  void Rebuild();
  // Covers the table's slots as they are now (new ones empty), after other
  // processes grew it.
  void Cover();
  // Makes one slot agree with its bytes, after another process changed it.
  void Sync(std::uint32_t slot);

  // The lowest slot that holds `name`, or kNotFound.
  std::uint32_t Find(const char* name, bool exact);
  // The same, after Prepare(name), which hashes the name and asks for its
  // bucket ahead, so that two look-ups prepared one after the other wait
  // for their memory together.
  std::uint32_t Prepare(const char* name) const { return index_.Prepare(name); }
  // The name's hash for Find, from the key alone: any thread, any time (the
  // names of an operation are hashed before it takes the lock).
  std::uint32_t Hash(const char* name) const { return index_.Hash(name); }
  // Asks for the bucket of `hash` ahead, as Prepare does.
  void Prefetch(std::uint32_t hash) const { index_.Prefetch(hash); }
  std::uint32_t Find(const char* name, std::uint32_t hash, bool exact);
  // For a reader without the lock that found `name` in `slot` (below the
  // table's count): true when none of the `count` slots at `changed`, which
  // other processes changed since the index was current, is `slot` itself
  // or a lower slot that now holds the name, which would then be the first
  // to hold it. Raises DamageException as the table's reads do.
  bool FirstDespite(const std::uint32_t* changed, std::uint32_t count,
                    std::uint32_t slot, const char* name) const;
  // The lowest empty slot, or kNotFound when every slot holds a name.
  std::uint32_t LowestEmpty() const { return index_.LowestEmpty(); }
  // Stores a name that the table lacks in its lowest empty slot, growing the
  // table when none is empty, and notes what changed. kNotFound, nothing
  // stored and the need noted in the heap, when the table cannot grow.
  std::uint32_t Store(const char* name, bool exact, ChangeJournal& journal);
  // Empties a slot (nothing for kNotFound or a slot outside the table) and
  // notes it. The caller has begun a change in the journal.
  void Clear(std::uint32_t slot, ChangeJournal& journal);

  // How many pairs refer to each slot index (see NameIndex).
  void AddReference(std::uint32_t slot) { index_.AddReference(slot); }
  void DropReference(std::uint32_t slot) { index_.DropReference(slot); }
  bool IsReferenced(std::uint32_t slot) const {
    return index_.IsReferenced(slot);
  }
  std::uint32_t References(std::uint32_t slot) const {
    return index_.References(slot);
  }
  void ForgetReferences() { index_.ForgetReferences(); }

  // For a build of the index that reads the table itself (see
  // ApartBuild): the index alone, which agrees with the table only once
  // the build has ended.
  NameIndex& Index() { return index_; }
  const NameIndex& Index() const { return index_; }
  std::size_t AllocatedBytes() const { return index_.AllocatedBytes(); }

 private:
  // The slot agrees with its bytes, the index covering the table first.
  void SyncSlot(std::uint32_t slot);

  NameTable& table_;
  ChangeKind kind_;
  NameIndex index_;
};

}  // namespace vornelix
