// FileTCList: the list kept in "vornelix.dat" in a directory, mapped into
// memory and shared by every process that names the same directory.
//
// The object owns the file handle, the mapping, the view and the four
// accessors over the view; all lasting state is in the file. It is either
// attached (mapping, view and accessors present, the heap spanning
// cachedSize / 4 words) or detached (all of them released); the file stays
// open in both states. Construction, Add and Remove hold the named lock for
// their whole run; destruction touches only this process's own objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lists/tc_list.h"
#include "platform/platform.h"
#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {

class FileTCList : public TCList {
 public:
  static constexpr const char kFileName[] = "vornelix.dat";

  // Opens or creates the data file in `dir` (possibly empty: the current
  // directory) and attaches to it. Raises TCList::Exception when a system
  // call fails, with ERROR_FILENAME_EXCED_RANGE for a path too long for the
  // system, ERROR_FILE_INVALID for a file too short to be a data file and
  // ERROR_FILE_CORRUPT for a damaged one.
  explicit FileTCList(const char* dir);
  ~FileTCList() override;

  bool Add(const char* group, const char* cookie) override;
  void Remove(const char* group, const char* cookie) override;
  // Detaches, so that nothing of this process keeps the view after a
  // failure. Runs while the failing operation still holds the lock.
  void OnError(Exception& exception) override;

  // The path of the data file for `dir`, or an empty string when it does
  // not fit the system's limit.
  static std::string ComposePath(const char* dir);

 private:
  enum class AttachMode { kFormat, kFormatIfForeign, kExisting };

  void Attach(AttachMode mode);
  void Detach();
  void Refresh(bool grown);
  void ExtendFile();
  void SizeNewFile();
  bool AddToTables(const char* group, const char* cookie);
  void RemoveFromTables(const char* group, const char* cookie);
  void RequireAttached();
  [[noreturn]] void Fail();
  [[noreturn]] void FailWith(std::uint32_t code);

  std::uint32_t cachedSize = 0;
  platform::ScopedFile file;
  platform::ScopedMapping mapping;
  platform::ScopedView view;
  std::unique_ptr<MemAlloc> heap;
  std::unique_ptr<NameTable> groups;
  std::unique_ptr<NameTable> cookies;
  std::unique_ptr<PairTable> pairs;
};

}  // namespace vornelix
