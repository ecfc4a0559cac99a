// IndexedTables: the operations of a file-backed list through its
// process-local indexes (ListIndex for names and pairs, HeapIndex for the
// free list), each change written to the mapped tables, told to the indexes
// and noted in the journal.
//
// Owned by FileTCList; runs under the lock, after ListFollower::Prepare.
// Raises what the format raises (DamageException) and std::bad_alloc; an
// add that finds no room in the heap says so (NeedsRoom) instead of
// raising, and its owner grows the file and runs it again.
#pragma once

#include <cstdint>

#include "file_list/heap_index.h"
#include "file_list/later_changes.h"
#include "file_list/list_follower.h"
#include "file_list/list_index.h"
#include "store/file_image.h"

namespace vornelix {

// The hashes of an entry's two names, for the look-ups of one operation.
struct EntryHashes {
  std::uint32_t group;
  std::uint32_t cookie;
};

class IndexedTables {
 public:
  IndexedTables(FileImage& image, ListIndex& index, HeapIndex& heapIndex,
                ListFollower& follower)
      : image(image), index(index), heapIndex(heapIndex), follower(follower) {}

  // The names' hashes, from the indexes' keys alone: any thread, before
  // any lock is taken.
  EntryHashes Hash(const char* group, const char* cookie) const {
    return EntryHashes{index.groups.Hash(group), index.cookies.Hash(cookie)};
  }
  bool Add(const char* group, const char* cookie, EntryHashes hashes);
  // Whether the indexes list the entry, each name checked against the
  // mapped bytes, and no change in `later` (made since the indexes were
  // current) touched the pair, its slots or a lower slot that may now hold
  // one of its names; changes nothing. For a reader that takes no lock (see
  // ListFollower::BeginQuietRead), whose answer counts only when the
  // journal shows the file unchanged across it. Raises DamageException when
  // a table's block does not lie inside the heap as this list maps it.
  bool IsListed(const char* group, const char* cookie, EntryHashes hashes,
                const LaterChanges& later);
  // The last Add stopped for want of room in the heap (it returned false,
  // having written only what a run again finds: a name stored, a table
  // grown); MemAlloc::ChunksToFitRefused tells how much it needs.
  bool NeedsRoom() const { return needsRoom; }
  void Remove(const char* group, const char* cookie);

 private:
  bool HasPair(std::uint32_t groupSlot, std::uint32_t cookieSlot);
  void RemoveGroup(std::uint32_t groupSlot);
  void RemovePair(std::uint32_t groupSlot, std::uint32_t cookieSlot);
  void ClearName(IndexedNames& names, std::uint32_t slot);
  void CheckHeapBeforeWrite();
  bool NoRoom() {
    needsRoom = true;
    return false;
  }

  FileImage& image;
  ListIndex& index;
  HeapIndex& heapIndex;
  ListFollower& follower;
  bool needsRoom = false;
};

}  // namespace vornelix
