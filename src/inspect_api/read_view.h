// One read of the data file for one exported call: a DataFileSession opened
// read-only (under the file's lock, or as a checked copy where the lock may
// not be taken), and what the call may do with what it found.
//
// A view lives on the stack of one call and ends before the call hands
// anything to its caller, so no host waits for the lock longer than the
// copy of an answer takes. It never creates, writes or locks a file for
// writing.
#pragma once

#include <cstdint>
#include <string>

#include "inspect/data_file_session.h"
#include "store/name_table.h"

namespace vornelix {
namespace inspectapi {

// ERROR_MORE_DATA: the caller's buffer is shorter than the file.
constexpr std::uint32_t kErrorMoreData = 234;

class ReadView {
 public:
  // Opens the directory's file, whatever it holds. False, with Refusal()
  // set, when there is no file; SystemError when a system call fails.
  bool Open(const std::string& directory);
  // Open, and the file holds entries that may be read: a data file, or an
  // empty file (which holds none). False with Refusal() otherwise.
  bool OpenForEntries(const std::string& directory);
  // Open, and the file's bytes are at hand: any file shorter than 4 GiB.
  bool OpenForBytes(const std::string& directory);

  // The Win32 code of a refusal; only after an Open gave false.
  std::uint32_t Refusal() const { return refusal; }
  // The system's number behind Refusal(), or 0 for the library's own.
  int RefusalSystemError() const { return refusalSystemError; }
  DataFileSession::OpenResult Result() const { return result; }
  const DataFileSession& Session() const { return session; }

  // An empty file: nothing mapped, no entries.
  bool HoldsNoEntries() const {
    return result == DataFileSession::OpenResult::kEmpty;
  }
  // The file's whole words, Session().FileBytes() / 4 of them; a valid
  // pointer also for an empty file. Only after OpenForBytes.
  const std::uint32_t* Words() const;
  // The file's bytes, Session().FileBytes() of them. Only after OpenForBytes.
  const void* Bytes() const { return Words(); }

 private:
  DataFileSession session;
  DataFileSession::OpenResult result = DataFileSession::OpenResult::kMissing;
  std::uint32_t refusal = 0;
  int refusalSystemError = 0;
};

// The name in an occupied slot of `table`, as stored (its bytes up to the
// first zero byte); DamageException for a slot outside the table or an
// empty one, which no pair may name.
std::string StoredName(const NameTable& table, std::uint32_t slot);
// StoredName's check alone, without a copy of the name.
void CheckStoredName(const NameTable& table, std::uint32_t slot);

}  // namespace inspectapi
}  // namespace vornelix
