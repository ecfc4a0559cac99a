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
#include "file_list/list_follower.h"
#include "file_list/list_index.h"
#include "store/file_image.h"

namespace vornelix {

class IndexedTables {
 public:
  IndexedTables(FileImage& image, ListIndex& index, HeapIndex& heapIndex,
                ListFollower& follower)
      : image(image), index(index), heapIndex(heapIndex), follower(follower) {}

  bool Add(const char* group, const char* cookie);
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
