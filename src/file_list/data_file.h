// DataFile: the data file of a directory, open and mapped.
//
// The one owner of the file's handle and view, and of the accessors over the
// view (the heap and the three tables): the file-backed list, the tool's
// session and the repair reach the file through it alone. It knows how a
// data file is sized, formatted, followed when it grows and put right when a
// process was killed while it grew; what to do when is its owner's
// business. The file is opened together with its lock (OpenLocked), which
// the owner keeps; every call that touches the file is made while the owner
// holds that lock, or, for a reader that may take none, inside a read that
// platform::ReadUnchanged checks.
//
// System calls that fail give false with the thread's last error set, so
// that each owner raises its own kind of exception; a structure that does
// not fit the heap raises DamageException from the accessors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {

// What the first bytes of a file say about it, before anything is written.
enum class FileContent {
  // The magic word, in a file of at least one chunk.
  kDataFile,
  // What a list leaves before its file is formatted: nothing at all, zeros
  // up to the end of the first chunk (or of a shorter file), or a formatting
  // that was cut short (the formatting marker in a file of a chunk or more).
  kUnformatted,
  // Anything else: another program's file, which is never written.
  kForeign,
};

// Judges a file of `length` bytes by its first min(length, kFileChunkBytes)
// bytes, which lie at `bytes` (null when the file is empty).
FileContent JudgeContent(const unsigned char* bytes, std::uint64_t length);

class DataFile {
 public:
  static constexpr const char kFileName[] = "vornelix.dat";
  // The lock file beside it on POSIX; see platform::OpenLockedDataFile.
  static constexpr const char kLockFileName[] = "vornelix.lock";

  // The path of the data file in `dir` (possibly empty: the current
  // directory): `dir`, a separator unless it ends in one, and the file name.
  // Empty when the path does not fit the system's limit.
  static std::string ComposePath(const char* dir);

  DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens the data file at `path` with its lock, which `lock` receives
  // (platform::OpenLockedDataFile): held once by the calling thread, or for
  // a reader that may take none the means of checking its reads. False with
  // the last error set.
  bool OpenLocked(const std::string& path, platform::FileAccess access,
                  platform::FileCreation creation,
                  platform::DataFileLock* lock);
  const std::string& path() const { return path_; }
  bool QueryLength(std::uint64_t* length) const;
  bool QueryIdentity(platform::FileIdentity* identity) const;
  // Sets the file's length in one step; the view follows only at
  // FollowLength.
  bool SetLength(std::uint64_t length);

  // Maps the whole file at its present length, which the caller has found
  // to be at most kMaxFileBytes, and binds the accessors to the view with the
  // heap spanning all of it. A writable view of anything but another
  // program's file (FileContent::kForeign, which is never written) is
  // backed by a block for every byte before it is handed out, so that no
  // write through it meets a hole on a full disk (see
  // platform::EnsureBlocksAllocated); without room for them the map fails
  // and nothing stays mapped.
  bool Map();
  // The view follows the file to its present length (the base may move) and
  // the accessors are bound again, the heap spanning `heapBytes`. A writable
  // view's new part is backed by blocks first, as at Map, whoever grew the
  // file; on failure the list must not write through the view.
  bool FollowLength(std::uint32_t heapBytes);
  // For a reader that holds no lock, inside platform::ReadUnchanged: maps
  // the file at its present length, which the caller has found to be at
  // most kMaxFileBytes, copies its words into memory of this process alone,
  // lets the view go and binds the accessors to the copy, which then stands
  // in for the view. A copy taken before is dropped first.
  bool CopyWhole();
  // Lets the view (or copy) go; the accessors must not be used until the
  // next Map.
  void Unmap();
  bool IsMapped() const { return view_.IsMapped() || copied_; }
  std::uint32_t mappedBytes() const {
    return copied_ ? static_cast<std::uint32_t>(copy_.size() * 4)
                   : static_cast<std::uint32_t>(view_.Length());
  }
  std::uint32_t* words() const {
    return copied_ ? const_cast<std::uint32_t*>(copy_.data())
                   : static_cast<std::uint32_t*>(view_.Base());
  }
  FileContent Content() const;

  // Points the accessors at the view as it is now, the heap spanning
  // heapBytes / 4 words (at most the view). Allocates nothing.
  void Bind(std::uint32_t heapBytes);
  // Every heap bound from now on asks `index` (not owned; null: none) in
  // place of walking its free list, and keeps it in step.
  void UseHeapIndex(FreeBlockIndex* index) { heapIndex_ = index; }
  MemAlloc& heap() { return heap_; }
  NameTable& groups() { return groups_; }
  NameTable& cookies() { return cookies_; }
  PairTable& pairs() { return pairs_; }
  const MemAlloc& heap() const { return heap_; }
  const NameTable& groups() const { return groups_; }
  const NameTable& cookies() const { return cookies_; }
  const PairTable& pairs() const { return pairs_; }

  // Writes the layout of a new data file over the first chunk of the view,
  // which is writable and at least one chunk long, and the heap spanning the
  // whole file. Word 0 holds the formatting marker until the three tables
  // exist and the magic word is written last, so that a process killed
  // anywhere in between leaves a file that the next attach formats again.
  void Format();
  // Reads the roots and counts of the three tables, so that a damaged file
  // raises DamageException before anything relies on them.
  void CheckTables() const;
  // Words at the end of the heap that no table and no free block holds: a
  // process was killed after it lengthened the file and before the heap
  // took the new words in. 0 for every file that nobody killed so.
  std::uint32_t UnusedTailWords() const;
  // Hands those words to the heap as growth does, merging them with a free
  // block that ends where they begin.
  void ReclaimTail();

 private:
  std::uint64_t UsedEnd() const;
  // Backs the writable view by blocks from backedBytes_ to its end.
  bool BackWithBlocks();

  std::string path_;
  platform::FileAccess access_ = platform::FileAccess::kReadOnly;
  platform::ScopedFile file_;
  platform::FileView view_;
  // How much of the view, from its start, is known to be backed by blocks.
  std::uint64_t backedBytes_ = 0;
  FreeBlockIndex* heapIndex_ = nullptr;
  std::vector<std::uint32_t> copy_;
  bool copied_ = false;
  MemAlloc heap_;
  NameTable groups_;
  NameTable cookies_;
  PairTable pairs_;
};

}  // namespace vornelix
