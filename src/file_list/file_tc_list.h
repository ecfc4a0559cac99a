// FileTCList: the list kept in "vornelix.dat" in a directory, mapped into
// memory and shared by every process that names the same directory.
//
// The object owns the data file (DataFile: the file, its view, its lengths
// and the format over the view) and, through TCList, the lock of the data
// file (one handle, opened with the file); all lasting state is in the file.
// Beside them it keeps process-local indexes (ListIndex over the names and
// pairs, HeapIndex over the free list), which ListFollower keeps up with
// other processes' changes and IndexedTables with this list's own; a list
// of plain scans (ListVariant, for tests) works through ScannedTables
// instead. Construction, Add and Remove hold the lock for their whole run,
// but for an add whose entry is listed: where the lock has a coordination
// area (POSIX), such an add answers from the indexes without the lock when
// the journal shows that nothing changed since they were last brought up
// to the file, and nothing changed while it read (see ListFollower::
// BeginQuietRead); its threads read this process's state inside the
// process's CallGate, which every holder of the lock closes while it runs.
// Destruction touches only this process's own objects. After a failure the
// list is detached (its view released) and only destruction follows.
#pragma once

#include "file_list/data_file.h"
#include "file_list/heap_index.h"
#include "file_list/indexed_tables.h"
#include "file_list/list_follower.h"
#include "file_list/list_index.h"
#include "file_list/list_variant.h"
#include "file_list/scanned_tables.h"
#include "lists/call_gate.h"
#include "lists/tc_list.h"

namespace vornelix {

class FileTCList : public TCList {
 public:
  // Opens or creates the data file in `dir` (possibly empty: the current
  // directory) with its lock, and attaches to it. Raises TCList::Exception
  // when a system call fails or the lock cannot be had
  // (platform::OpenLockedDataFile tells the codes), with
  // ERROR_FILENAME_EXCED_RANGE for a path too long for the system,
  // ERROR_FILE_INVALID for a file that is not a data file and that no list
  // left (another program's: it stays as it was) or one of 4 GiB or more,
  // and ERROR_FILE_CORRUPT for a damaged one.
  explicit FileTCList(const char* dir);
  ~FileTCList() override;

  bool Add(const char* group, const char* cookie) override;
  bool AddInCall(const char* group, const char* cookie,
                 CallGate::Pass& pass) override;
  void Remove(const char* group, const char* cookie) override;
  // Detaches, so that nothing of this process keeps the view after a
  // failure. Runs while the failing operation still holds the lock.
  void OnError(Exception& exception) override;

 private:
  EntryHashes Hash(const char* group, const char* cookie) const;
  bool IsListedWithoutLock(const char* group, const char* cookie,
                           EntryHashes hashes);
  bool AddWithLock(const char* group, const char* cookie, EntryHashes hashes);
  void Detach();
  void RequireAttached();
  void Prepare();
  template <typename Body>
  auto Guarded(Body&& body) -> decltype(body());
  [[noreturn]] void Fail();
  [[noreturn]] void FailWith(std::uint32_t code);

  const ListVariant variant = ListVariant::OfNewLists();
  // Answers the heap's searches of the free list for the image of `data`
  // (unless the list works by plain scans); declared first, as the image
  // keeps its address.
  HeapIndex heapIndex;
  DataFile data;
  ListIndex index{data.Image().Groups(), data.Image().Cookies()};
  ListFollower follower{data, index, heapIndex, !variant.plainScans};
  IndexedTables indexed{data.Image(), index, heapIndex, follower};
  ScannedTables scanned{data.Image(), nullptr, follower};
  // Adds may answer without the lock: set once by the constructor.
  bool readsWithoutLock = false;
};

}  // namespace vornelix
