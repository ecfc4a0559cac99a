// list and export: the entries in pair order, names as stored and escaped
// (see EscapedName), so that no name reaches the output raw.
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

// The line of an entry, as import reads it back.
std::string Line(const Entry& entry) {
  return EscapedName(entry.group) + "\t" + EscapedName(entry.cookie) + "\n";
}

int PrintLines(const char* command, const Arguments& args) {
  std::vector<Entry> entries;
  int exitCode = ReadEntries(command, args.operands[0], &entries);
  if (exitCode != kExitOk) return exitCode;
  std::string out;
  for (const Entry& entry : entries) out += Line(entry);
  Print(out);
  return kExitOk;
}

}  // namespace

int RunList(const Arguments& args) {
  if (!args.json) return PrintLines("list", args);
  std::vector<Entry> entries;
  int exitCode = ReadEntries("list", args.operands[0], &entries);
  if (exitCode != kExitOk) return exitCode;
  Print(JsonList(entries));
  return kExitOk;
}

// export writes the lines of list: the escaping makes every entry one line
// that import reads back as the same entry.
int RunExport(const Arguments& args) { return PrintLines("export", args); }

}  // namespace tool
}  // namespace vornelix
