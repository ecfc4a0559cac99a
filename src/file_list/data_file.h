// DataFile: the data file of a directory, open and mapped, and its life.
//
// The one owner of the file's handle and view and the one code that asks
// the system about the file: the file-backed list, the tool's session and
// the repair reach the file through it alone. It opens the file in a
// directory with its lock (Open), decides every length the file has (the
// first look at it, following another process's growth, growth, a length
// off the chunk put right: the whole-chunks rule of store/file_layout.h),
// and binds the format over the view (FileImage). When to do which is its
// owner's business. Every call that touches the file is made while the
// owner holds the lock that Open handed out, or, for a reader that may
// take none, through MapAsItIs, whose copy platform::ReadUnchanged checks.
//
// Failures give false with the thread's last error set, so that each owner
// raises its own kind of exception; a structure that does not fit the heap
// raises DamageException from the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/file_image.h"
#include "store/free_block_index.h"

namespace vornelix {

// What the owner of a writable DataFile hears before the file itself is
// written by DataFile (its length, a format, words handed to the heap), so
// that it marks a change begun before the first byte changes. Called under
// the lock, only on the rare paths: never by an operation whose heap has
// room.
class FileWrites {
 public:
  // Before a write that other processes can follow only by reading the
  // file afresh.
  virtual void BeforeUntoldWrite() = 0;
  // Before the file is lengthened for growth, and after the heap took the
  // new words in, with the file's new length.
  virtual void BeforeGrowth() = 0;
  virtual void AfterGrowth(std::uint32_t fileBytes) = 0;

 protected:
  ~FileWrites() = default;
};

class DataFile {
 public:
  static constexpr const char kFileName[] = "vornelix.dat";
  // The lock file beside it on POSIX; see platform::OpenLockedDataFile.
  static constexpr const char kLockFileName[] = "vornelix.lock";

  // The path of the data file in `dir` (possibly empty: the current
  // directory): `dir`, a separator unless it ends in one, and the file name.
  // Empty when the path does not fit the system's limit.
  static std::string ComposePath(const char* dir);

  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens the data file of `dir` with its lock, which `lock` receives
  // (platform::OpenLockedDataFile): held once by the calling thread, or for
  // a reader that may take none the means of checking its reads. False with
  // the last error set; ERROR_FILENAME_EXCED_RANGE for a path too long for
  // the system.
  bool Open(const char* dir, platform::FileAccess access,
            platform::FileCreation creation, platform::DataFileLock* lock);
  // The path composed by Open (or being opened).
  const std::string& Path() const { return path; }
  // Every heap bound from now on asks `index` (not owned; null: none) in
  // place of walking its free list.
  void UseHeapIndex(FreeBlockIndex* index) { image.UseHeapIndex(index); }

  // --- The list's file, writable, under the lock ---------------------------
  // The first look at the file, before anything is written: a data file is
  // attached as it is; a file that a list left before formatting it (new,
  // empty, zeros, or formatting cut short) is made whole chunks and
  // formatted; words at the end that a kill left to nobody go to the heap.
  // Anything else, and a file that no data file can be (4 GiB or more), is
  // refused untouched (ERROR_FILE_INVALID).
  bool Attach(FileWrites& writes);
  // Follows the file to its present length when another process changed it
  // (*followed), making it whole chunks where an older build's process was
  // killed while it lengthened it; the words are the heap's already. A
  // length no data file has (ERROR_FILE_INVALID) or a lost magic word
  // (ERROR_FILE_CORRUPT) fails.
  bool Follow(FileWrites& writes, bool* followed);
  // Lengthens the file from its end, wherever that is now, by `chunks` whole
  // chunks in one step and hands the new words to the heap;
  // ERROR_FILE_TOO_LARGE past the longest data file.
  bool Extend(std::uint32_t chunks, FileWrites& writes);
  // Hands words at the end that no table and no free block holds (a process
  // was killed between lengthening the file and growing the heap) to the
  // heap. A free list that cannot be walked is left to the first operation
  // that needs it.
  void ReclaimUnusedTail(FileWrites& writes);
  // Lets the view go; the image must not be used until the next Attach.
  void Detach();
  // Attached, and not detached since: the image may be used.
  bool IsAttached() const { return attached; }

  // --- A look at the file as it is, never changing it -----------------------
  enum class Look {
    kMapped,   // the whole file mapped (or copied); see IsDataFile
    kEmpty,    // 0 bytes, which cannot be mapped; it holds nothing
    kTooLong,  // longer than any data file can be; not mapped
  };
  // Maps the file at its present length under the lock that Open took
  // (read-only unless opened for writing), or, for a reader that took none,
  // copies its words into memory of this process alone in a read that
  // `lock.readCheck` checks for changes of others (ERROR_BUSY when they kept
  // overlapping).
  bool MapAsItIs(const platform::DataFileLock& lock, Look* look);
  // For the repair: lengthens a file whose length is no whole number of
  // chunks to the next whole number, as a process killed while lengthening
  // it should have; the words added belong to nothing until the repair
  // hands them to the heap.
  bool MakeWholeChunks();
  // At least one chunk long and beginning with the magic word: only then
  // may the image be used.
  bool IsDataFile() const;
  // The file's length as last found (or made).
  std::uint64_t FileBytes() const { return fileBytes; }

  // FileBytes() / 4 words of the view (or copy), and the format over them.
  std::uint32_t* Words() const;
  FileImage& Image() { return image; }
  const FileImage& Image() const { return image; }

 private:
  bool QueryLength(std::uint64_t* length) const;
  bool SetLength(std::uint64_t length);
  static std::uint64_t ReserveAhead(std::uint64_t length);
  bool FailWith(std::uint32_t code);
  bool MakeWholeChunksAgain(FileWrites& writes, std::uint64_t* length);
  bool HeapStillFormatted();
  // Maps the whole file at its present length, backed by blocks unless it
  // is another program's, and binds the image over all of it.
  bool Map();
  // The view follows the file to its present length (the base may move)
  // and the image is bound again, the heap spanning `heapBytes`.
  bool FollowLength(std::uint32_t heapBytes);
  // Backs the writable view by blocks from backedBytes to its end, so that
  // no write through it meets a hole on a full disk (see
  // platform::EnsureBlocksAllocated).
  bool BackWithBlocks();
  bool CopyWhole();
  bool TakeAsItIs(bool copy, Look* look);
  std::uint32_t MappedBytes() const;
  FileContent Content() const;
  void Unmap();
  // The image is bound over the view; a damaged file fails here.
  void BindChecked(std::uint32_t heapBytes);

  std::string path;
  platform::FileAccess access = platform::FileAccess::kReadOnly;
  platform::ScopedFile file;
  platform::FileView view;
  // How much of the view, from its start, is known to be backed by blocks.
  std::uint64_t backedBytes = 0;
  // How far blocks are known taken ahead of the file's length by this
  // list's growths (platform::GrowFileLength); 0: not known.
  std::uint64_t reservedBytes = 0;
  std::vector<std::uint32_t> copy;
  bool copied = false;
  bool attached = false;
  std::uint64_t fileBytes = 0;
  FileImage image;
};

}  // namespace vornelix
