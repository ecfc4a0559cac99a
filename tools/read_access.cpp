#include "read_access.h"

#include "output.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"
#include "store/pair_table.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

std::string Where(const std::string& command, const DataFileSession& session) {
  return command + ": " + session.Path();
}

// A pair's side names a stored name: its slot lies in the table and is
// occupied.
bool ReadName(const NameTable& table, std::uint32_t slot, std::string* name) {
  if (slot >= table.SlotCount()) return false;
  *name = SlotName(table, slot);
  return !name->empty();
}

}  // namespace

bool OpenForReading(const std::string& command, const std::string& dir,
                    bool anyFile, DataFileSession* session, int* exitCode,
                    DataFileSession::Access access) {
  *exitCode = kExitFailed;
  DataFileSession::OpenResult result;
  if (!OpenSession(command, dir, session, &result, access)) return false;
  if (result == DataFileSession::OpenResult::kMissing) {
    PrintError(Where(command, *session) + ": no data file (nothing created)");
    return false;
  }
  if (result == DataFileSession::OpenResult::kEmpty) {
    PrintError(Where(command, *session) +
               ": the data file is empty (0 bytes): it holds no entries");
    return false;
  }
  if (result == DataFileSession::OpenResult::kTooLong) {
    PrintError(Where(command, *session) + ": not a vornelix data file (" +
               std::to_string(session->FileBytes()) +
               " bytes, longer than a data file can be)");
    return false;
  }
  if (anyFile || session->IsDataFile()) return true;
  PrintError(Where(command, *session) + ": not a vornelix data file" +
             (session->FileBytes() < kFileChunkBytes
                  ? " (" + std::to_string(session->FileBytes()) +
                        " bytes, shorter than one chunk of " +
                        std::to_string(kFileChunkBytes) + ")"
                  : std::string(" (no magic word \"YELK\")")));
  return false;
}

int ReportDamage(const std::string& command, const DataFileSession& session) {
  PrintError(Where(command, session) +
             ": the data file is damaged; \"vornelix check\" shows where");
  return kExitFailed;
}

std::string SlotName(const NameTable& table, std::uint32_t slot) {
  const char* bytes = reinterpret_cast<const char*>(table.SlotBytes(slot));
  std::size_t length = 0;
  while (length < kNameSlotBytes && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

int ReadEntries(const std::string& command, const std::string& dir,
                std::vector<Entry>* entries) {
  DataFileSession session;
  int exitCode;
  if (!OpenForReading(command, dir, false, &session, &exitCode)) {
    return exitCode;
  }
  try {
    const PairTable& pairs = session.Pairs();
    std::uint32_t count = pairs.Count();
    for (std::uint32_t k = 0; k < count; ++k) {
      Entry entry;
      if (!ReadName(session.Groups(), pairs.GroupAt(k), &entry.group) ||
          !ReadName(session.Cookies(), pairs.CookieAt(k), &entry.cookie)) {
        throw DamageException();
      }
      entries->push_back(std::move(entry));
    }
  } catch (const DamageException&) {
    return ReportDamage(command, session);
  }
  return kExitOk;
}

}  // namespace tool
}  // namespace vornelix
