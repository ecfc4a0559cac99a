// A look at the data file of a directory, for programs that show or check
// it beside live hosts (the command-line tool).
//
// A session opens only a file that exists and never creates one. It takes
// the file's lock when it can and holds it for its whole life, so no list
// operation of any process changes the file while it is read; it maps the
// file (read-only, unless it is opened for the repair) and hands out const
// accessors over the view; only the repair writes through it. A read-only
// session that may take no lock on POSIX (it may not write the lock file,
// as on a read-only mount, or finds none and creates nothing) copies the
// file instead, in a read that platform::ReadUnchanged checks for changes of
// others, and hands out accessors over the copy. Whoever owns the session
// should copy what it needs and let the session go soon: live hosts wait
// for the lock meanwhile.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "file_list/data_file.h"
#include "lists/win32_exception.h"
#include "platform/platform.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {

// A failed system call, with its Win32 code and the message
// "Error: <code>: <the system's text>".
using SystemError = Win32Exception<std::string, std::runtime_error>;

class DataFileSession {
 public:
  enum class Access {
    kRead,    // a read-only view (or copy): the file need only be readable
    kRepair,  // a writable view, for the repair of the tool
  };
  enum class OpenResult {
    kOpened,   // mapped; see IsDataFile
    kMissing,  // no data file in the directory; nothing was created
    kEmpty,    // a file of 0 bytes, which cannot be mapped; it holds nothing
    kTooLong,  // longer than any data file can be; not mapped
  };

  DataFileSession() = default;
  DataFileSession(const DataFileSession&) = delete;
  DataFileSession& operator=(const DataFileSession&) = delete;

  // Opens the data file of `dir` with its lock, when it exists, and maps
  // (or copies) it. Raises SystemError when a system call fails or the lock
  // cannot be had (also ERROR_FILENAME_EXCED_RANGE for a path too long for
  // the system, ERROR_BUSY for a copy that other processes' changes kept
  // overlapping). A lock that the session took stays held after kEmpty and
  // kTooLong too, until the session ends, so a caller may act on the answer
  // before any other process can change it.
  OpenResult Open(const char* dir, Access access = Access::kRead);

  // The data file's path, composed as the list composes it.
  const std::string& Path() const { return data.Path(); }
  std::uint64_t FileBytes() const { return data.FileBytes(); }
  // FileBytes() / 4 words of the mapped file; only after kOpened.
  const std::uint32_t* Words() const { return data.Words(); }
  std::uint32_t SizeWords() const {
    return static_cast<std::uint32_t>(data.FileBytes() / 4);
  }

  // At least one chunk long and beginning with the magic word: only then
  // may the accessors be used.
  bool IsDataFile() const { return data.IsDataFile(); }

  // Accessors over the view, for a data file only. Their readers raise
  // DamageException on a structure that does not fit the heap; a const
  // accessor offers readers alone.
  const NameTable& Groups() const { return data.Image().Groups(); }
  const NameTable& Cookies() const { return data.Image().Cookies(); }
  const PairTable& Pairs() const { return data.Image().Pairs(); }

  // For the repair (Access::kRepair) alone: the words, writable.
  std::uint32_t* WritableWords() const { return data.Words(); }
  // The take of the lock that a repair session holds (for UntoldChange).
  const platform::MutexTake& HeldLock() const { return lock.take; }
  // Lengthens a file whose length is no whole number of chunks to the next
  // whole number, as a process killed while lengthening it should have; the
  // words added belong to nothing until the repair hands them to the heap.
  // Raises SystemError when the system refuses.
  void MakeWholeChunks();

 private:
  // Declared before `data`, so that the file is closed before the lock
  // is let go.
  platform::DataFileLock lock;
  DataFile data;
};

}  // namespace vornelix
