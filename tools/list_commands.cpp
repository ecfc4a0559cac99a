// list and export: the entries in pair order, names as stored and escaped
// (see EscapedName), so that no name reaches the output raw.
#include <string>
#include <vector>

#include "commands.h"
#include "import_line.h"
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
    out += "  {\"group\": " + JsonName(entries[i].group) +
           ", \"cookie\": " + JsonName(entries[i].cookie) + "}";
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

// The line of an entry, as import reads it back.
std::string Line(const Entry& entry) {
  return EscapedName(entry.group) + "\t" + EscapedName(entry.cookie) + "\n";
}

// list writes the lines alone; export begins with the format's version.
int PrintLines(const char* command, const Arguments& args,
               const std::string& first) {
  std::vector<Entry> entries;
  int exitCode = ReadEntries(command, args.operands[0], &entries);
  if (exitCode != kExitOk) return exitCode;
  std::string out = first;
  for (const Entry& entry : entries) out += Line(entry);
  Print(out);
  return kExitOk;
}

}  // namespace

int RunList(const Arguments& args) {
  if (!args.json) return PrintLines("list", args, std::string());
  std::vector<Entry> entries;
  int exitCode = ReadEntries("list", args.operands[0], &entries);
  if (exitCode != kExitOk) return exitCode;
  Print(JsonList(entries));
  return kExitOk;
}

// export writes the lines of list after its version line: the escaping makes
// every entry one line that import reads back as the same entry.
int RunExport(const Arguments& args) {
  return PrintLines("export", args, ExportVersionLine() + "\n");
}

}  // namespace tool
}  // namespace vornelix
