/*
 * Reads a directory's entries through an InspectReader that lives for one call, its destructor
 * closing the handle on either return, and cuts names out of fixed-size slots.
 */
#include "read_access.h"

#include "output.h"
#include "store/file_layout.h"

namespace vornelix {
namespace tool {

std::string SlotName(const NameTable& table, std::uint32_t slot) {
  const char* bytes = reinterpret_cast<const char*>(table.SlotBytes(slot));
  // A name that fills its slot has no zero byte; the bound ends the scan.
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
