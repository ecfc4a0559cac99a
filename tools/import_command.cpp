// import: adds every line of a file or of standard input. The input is
// streamed a line at a time through a bounded buffer, never held whole, and
// no lock is held while it is read: each line's add takes the lock on its
// own, as a host's call does.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "import_line.h"
#include "line_reader.h"
#include "list_access.h"
#include "output.h"
#include "system_failure.h"

namespace vornelix {
namespace tool {

namespace {

struct ImportCounts {
  std::size_t added = 0;
  std::size_t listed = 0;
  std::size_t malformed = 0;
};

// The input named on the command line: "-" is standard input, which is
// borrowed, not closed; any other name is a file opened for reading.
class Input {
 public:
  explicit Input(const std::string& name)
      : name_(name == "-" ? "standard input" : name),
        owned(name == "-" ? nullptr : std::fopen(name.c_str(), "rb"),
              &std::fclose),
        openError_(errno) {
    stream_ = name == "-" ? stdin : owned.get();
  }

  std::FILE* stream() const { return stream_; }
  const std::string& name() const { return name_; }
  int openError() const { return openError_; }

 private:
  std::string name_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned;
  int openError_;
  std::FILE* stream_ = nullptr;
};

std::string Summary(const ImportCounts& counts) {
  return "added " + std::to_string(counts.added) + ", listed already " +
         std::to_string(counts.listed) + ", malformed " +
         std::to_string(counts.malformed) + "\n";
}

void ReportMalformed(std::size_t number, const std::string& why,
                     ImportCounts* counts) {
  PrintError("import: line " + std::to_string(number) + ": " + why +
             "; not added");
  ++counts->malformed;
}

// Adds line `number`; false when the list failed (it is then detached).
bool ImportLine(FileTCList& list, const std::string& dir,
                const std::string& line, std::size_t number,
                ImportCounts* counts) {
  std::string group, cookie, why;
  if (!ParseImportLine(line, &group, &cookie, &why)) {
    ReportMalformed(number, why, counts);
    return true;
  }
  try {
    if (list.Add(group.c_str(), cookie.c_str()))
      ++counts->added;
    else
      ++counts->listed;
  } catch (const TCList::Exception& error) {
    ReportFailure("import", DataFilePath(dir),
                  "adding line " + std::to_string(number), FailureText(error));
    return false;
  }
  return true;
}

}  // namespace

int RunImport(const Arguments& args) {
  const std::string& dir = args.operands[0];
  Input input(args.operands[1]);
  if (input.stream() == nullptr) {
    ReportFailure("import", input.name(), "opening the input",
                  ErrnoText(input.openError()));
    return kExitFailed;
  }
  int exitCode;
  std::unique_ptr<FileTCList> list =
      OpenList("import", dir, MissingFile::kCreate, &exitCode);
  if (list == nullptr) return exitCode;

  ImportCounts counts;
  LineReader reader(input.stream(), kMaxImportLineBytes);
  std::string line;
  std::size_t number = 0;
  for (LineReader::Result result;
       (result = reader.Next(&line)) != LineReader::Result::kEnd;) {
    ++number;
    if (result == LineReader::Result::kTooLong) {
      ReportMalformed(number,
                      "longer than " + std::to_string(kMaxImportLineBytes) +
                          " bytes, the most that an entry's line can need",
                      &counts);
    } else if (int version; IsVersionLine(line, &version)) {
      // The version line of an export, first in its file; a later one
      // begins another export joined to the first.
      if (version != kExportFormat) {
        PrintError(
            "import: line " + std::to_string(number) +
            ": an export of format " +
            (version == 0 ? std::string("unknown") : std::to_string(version)) +
            ", which this vornelix cannot read (it reads format " +
            std::to_string(kExportFormat) + "); stopped there");
        Print(Summary(counts));
        return kExitFailed;
      }
    } else if (!ImportLine(*list, dir, line, number, &counts)) {
      Print(Summary(counts));
      return kExitFailed;
    }
  }
  if (reader.Failed()) {
    ReportFailure("import", input.name(), "reading the input",
                  ErrnoText(reader.ReadError()));
    Print(Summary(counts));
    return kExitFailed;
  }
  Print(Summary(counts));
  return counts.malformed == 0 ? kExitOk : kExitProblems;
}

}  // namespace tool
}  // namespace vornelix
