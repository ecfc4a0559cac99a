#include "read_access.h"

#include "output.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

std::string Where(const std::string& command, const DataFileSession& session) {
  return command + ": " + session.Path();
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
  return ReportDamage(command, session.Path());
}

std::string SlotName(const NameTable& table, std::uint32_t slot) {
  const char* bytes = reinterpret_cast<const char*>(table.SlotBytes(slot));
  std::size_t length = 0;
  while (length < kNameSlotBytes && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

int ReadEntries(const std::string& command, const std::string& dir,
                std::vector<Entry>* entries) {
  InspectReader reader;
  const int opened = reader.Open(command, dir, false);
  if (opened != kExitOk) return opened;
  return reader.ReadEntries(entries);
}

}  // namespace tool
}  // namespace vornelix
