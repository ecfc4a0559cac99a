// ScannedTables: the operations of a file-backed list by plain scans of the
// mapped tables, as without any index: the way of working that the tests
// compare the indexed one with (ListVariant::plainScans), and the removal
// of an indexed list whose indexes do not agree with the file.
//
// Runs under the lock, after ListFollower::Prepare; every change is noted
// in the journal as "everything". Raises what the format raises.
#pragma once

#include "file_list/heap_index.h"
#include "file_list/list_follower.h"
#include "store/file_image.h"

namespace vornelix {

class ScannedTables {
 public:
  // `heapIndex`: the list's index over the free list, or null for a list
  // of plain scans, whose heap walks its list.
  ScannedTables(FileImage& image, HeapIndex* heapIndex, ListFollower& follower)
      : image(image), heapIndex(heapIndex), follower(follower) {}

  bool Add(const char* group, const char* cookie);
  void Remove(const char* group, const char* cookie);

 private:
  void CheckHeapBeforeWrite();

  FileImage& image;
  HeapIndex* heapIndex;
  ListFollower& follower;
};

}  // namespace vornelix
