// import: adds every line group<TAB>cookie of a file or of standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "import_line.h"
#include "list_access.h"
#include "output.h"

namespace vornelix {
namespace tool {

namespace {

struct ImportCounts {
  std::size_t added = 0;
  std::size_t listed = 0;
  std::size_t malformed = 0;
};

// The whole input, read before the list is opened, so that a slow writer
// of standard input never holds up the lock. "-" is standard input.
bool ReadInput(const std::string& name, std::string* text) {
  bool isStdin = name == "-";
  std::FILE* in = isStdin ? stdin : std::fopen(name.c_str(), "rb");
  if (in == nullptr) {
    PrintError("import: " + name + ": " + std::strerror(errno));
    return false;
  }
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    text->append(buffer, got);
  }
  bool failed = std::ferror(in) != 0;
  if (!isStdin) std::fclose(in);
  if (failed) PrintError("import: " + name + ": cannot be read");
  return !failed;
}

std::string Summary(const ImportCounts& counts) {
  return "added " + std::to_string(counts.added) + ", listed already " +
         std::to_string(counts.listed) + ", malformed " +
         std::to_string(counts.malformed) + "\n";
}

// Adds line `number`; false when the list failed (it is then detached).
bool ImportLine(FileTCList& list, const std::string& line, std::size_t number,
                ImportCounts* counts) {
  std::string group, cookie, why;
  if (!ParseImportLine(line, &group, &cookie, &why)) {
    PrintError("import: line " + std::to_string(number) + ": " + why +
               "; not added");
    ++counts->malformed;
    return true;
  }
  try {
    if (list.Add(group.c_str(), cookie.c_str())) ++counts->added;
    else ++counts->listed;
  } catch (const TCList::Exception& error) {
    ReportListError("import: line " + std::to_string(number),
                    "TC_E_UNEXPECTED", error);
    return false;
  }
  return true;
}

}  // namespace

int RunImport(const Arguments& args) {
  std::string text;
  if (!ReadInput(args.operands[1], &text)) return kExitFailed;
  int exitCode;
  std::unique_ptr<FileTCList> list =
      OpenList("import", args.operands[0], MissingFile::kCreate, &exitCode);
  if (list == nullptr) return exitCode;

  ImportCounts counts;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!ImportLine(*list, text.substr(start, end - start), ++number,
                    &counts)) {
      Print(Summary(counts));
      return kExitFailed;
    }
    start = end + 1;
  }
  Print(Summary(counts));
  return counts.malformed == 0 ? kExitOk : kExitProblems;
}

}  // namespace tool
}  // namespace vornelix
