#include "inspect_api/read_view.h"

#include <cerrno>

#include "platform/platform.h"
#include "platform/win32_errors.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"

namespace vornelix {
namespace inspectapi {

bool ReadView::Open(const std::string& directory) {
  result = session.Open(directory.c_str(), DataFileSession::Access::kRead);
  if (result != DataFileSession::OpenResult::kMissing) return true;
  // The open's own failure (a missing file or a missing directory) and the
  // system's number behind it, as the host should read them.
  refusal = platform::GetThreadLastError();
  refusalSystemError = platform::SystemErrorBehind(refusal);
  // The library finds a file missing without a failed call of its own;
  // a host that reads errno reads the system's word for it. (Windows
  // ignores the number.)
  if (refusalSystemError == 0) refusalSystemError = ENOENT;
  return false;
}

bool ReadView::OpenForEntries(const std::string& directory) {
  if (!OpenForBytes(directory)) return false;
  if (HoldsNoEntries() || session.IsDataFile()) return true;
  refusal = win32::kErrorFileInvalid;
  return false;
}

bool ReadView::OpenForBytes(const std::string& directory) {
  if (!Open(directory)) return false;
  if (result != DataFileSession::OpenResult::kTooLong) return true;
  refusal = win32::kErrorFileInvalid;
  return false;
}

const std::uint32_t* ReadView::Words() const {
  // The check and the copy read no word of an empty file; they are handed
  // a pointer that may be read all the same.
  static const std::uint32_t kNoWords[1] = {0};
  return HoldsNoEntries() ? kNoWords : session.Words();
}

void CheckStoredName(const NameTable& table, std::uint32_t slot) {
  if (slot >= table.SlotCount() || table.SlotBytes(slot)[0] == 0) {
    throw DamageException();
  }
}

std::string StoredName(const NameTable& table, std::uint32_t slot) {
  CheckStoredName(table, slot);
  const char* bytes = reinterpret_cast<const char*>(table.SlotBytes(slot));
  std::size_t length = 0;
  while (length < kNameSlotBytes && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

}  // namespace inspectapi
}  // namespace vornelix
