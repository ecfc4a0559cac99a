// list and export: the entries in pair order, names as stored.
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "read_access.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

std::string JsonList(const std::vector<Entry>& entries) {
  if (entries.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "  {\"group\": " + JsonString(entries[i].group) +
           ", \"cookie\": " + JsonString(entries[i].cookie) + "}";
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

std::string Line(const Entry& entry) {
  return entry.group + "\t" + entry.cookie + "\n";
}

}  // namespace

int RunList(const Arguments& args) {
  std::vector<Entry> entries;
  int exitCode = ReadEntries("list", args.operands[0], &entries);
  if (exitCode != kExitOk) return exitCode;
  if (args.json) {
    Print(JsonList(entries));
  } else {
    for (const Entry& entry : entries) Print(Line(entry));
  }
  return kExitOk;
}

// Unlike list, export writes only what import reads back as the same
// entry: a name with a tab, a line break or another control byte is left
// out and reported.
int RunExport(const Arguments& args) {
  std::vector<Entry> entries;
  int exitCode = ReadEntries("export", args.operands[0], &entries);
  if (exitCode != kExitOk) return exitCode;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (FindControlByte(entry.group) != std::string::npos ||
        FindControlByte(entry.cookie) != std::string::npos) {
      PrintError("export: entry " + std::to_string(i) + " (" +
                 QuotedName(entry.group) + ", " + QuotedName(entry.cookie) +
                 ") holds a control byte and is left out");
      exitCode = kExitProblems;
      continue;
    }
    Print(Line(entry));
  }
  return exitCode;
}

}  // namespace tool
}  // namespace vornelix
