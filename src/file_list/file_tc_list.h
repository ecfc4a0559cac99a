// FileTCList: the list kept in "vornelix.dat" in a directory, mapped into
// memory and shared by every process that names the same directory.
//
// The object owns the data file (DataFile: the file handle, the view and the
// four accessors over the view) and, through TCList, the lock of the data
// file (one handle, opened with the file); all lasting state is in the file.
// It is either attached (view and accessors present, the heap spanning
// cachedSize / 4 words) or detached (view released, accessors unusable);
// the file stays open in both states. Construction, Add and Remove hold the
// lock for their whole run; destruction touches only this process's own
// objects.
//
// Look-ups go through process-local indexes (ListIndex) built by one scan at
// attach and kept up to date with this object's own changes; the heap's
// searches of its free list through another (HeapIndex), built by the
// first write. Where the lock
// has a coordination area (POSIX), the journal in it tells what other
// processes changed: a counter found where this object left it means that
// nothing changed, so neither the file's size is queried nor anything read
// again, and an operation whose heap has room makes no system call. Without
// an area (Windows, where other programs may share the file unknown to any
// area), the size is queried at every operation, a name or pair that the
// index names is checked against the mapped bytes, and anything else (a
// miss, a Remove) first reads the tables afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file_list/change_journal.h"
#include "file_list/data_file.h"
#include "file_list/heap_index.h"
#include "file_list/list_index.h"
#include "lists/tc_list.h"
#include "platform/platform.h"
#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {

namespace testing {
class ListVariants;
}  // namespace testing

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
  void Remove(const char* group, const char* cookie) override;
  // Detaches, so that nothing of this process keeps the view after a
  // failure. Runs while the failing operation still holds the lock.
  void OnError(Exception& exception) override;

 private:
  void AttachAtStart();
  void Attached();
  void ReclaimUnusedTail();
  void Detach();
  void Refresh(bool grown);
  bool Remap(bool grown);
  void ExtendFile(std::uint32_t chunks);
  bool AddToTables(const char* group, const char* cookie);
  void RemoveFromTables(const char* group, const char* cookie);
  void RequireAttached();

  // The indexed paths.
  void Prepare();
  void CatchUp();
  void ApplyChange(const Change& change);
  void RebuildIndex();
  void EndOperation();
  void BeginChange();
  bool HasPair(std::uint32_t group, std::uint32_t cookie);
  void ClearName(IndexedNames& names, std::uint32_t slot);
  bool AddIndexed(const char* group, const char* cookie);
  void RemoveIndexed(const char* group, const char* cookie);
  void RemoveGroupIndexed(std::uint32_t group);
  template <typename Body>
  auto Guarded(Body&& body) -> decltype(body());
  void RemovePairIndexed(std::uint32_t group, std::uint32_t cookie);
  void CheckHeapBeforeWrite();
  [[noreturn]] void Fail();
  [[noreturn]] void FailWith(std::uint32_t code);

  std::uint32_t cachedSize = 0;
  // Answers the heap's searches of the free list for the accessors of
  // `data` (unless the list works by plain scans); declared first, as
  // they keep its address.
  HeapIndex heapIndex;
  DataFile data;
  // The view and the accessors of `data` may be used: from an attach until
  // a failure detaches the list.
  bool attached = false;

  ChangeJournal journal;
  ListIndex index{data.groups(), data.cookies()};
  // The change counter as this object last knew the file to agree with its
  // index.
  std::uint64_t seenChanges = 0;
  // The index agrees with the file: within an operation once the journal
  // or a scan has said so; never across operations without a journal.
  bool indexExact = false;
  // Ways of working that give the same answers and bytes, for tests that
  // run both and compare (tests/support/list_variants.h sets the way of
  // the lists made from then on). A list keeps the way it was made in.
  friend class testing::ListVariants;
  struct Variant {
    // Names and pairs looked up by plain scans of the mapped tables, as
    // without any index.
    bool plainScans = false;
    // A file that must grow for an add grows one chunk per run of the add,
    // not by all the chunks it needs at once.
    bool chunkByChunk = false;
  };
  static Variant VariantOfNewLists();
  static void SetVariantOfNewLists(Variant variant);

  const Variant variant = VariantOfNewLists();
  const bool scans = variant.plainScans;
};

}  // namespace vornelix
