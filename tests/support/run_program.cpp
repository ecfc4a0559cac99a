#include "support/run_program.h"

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {

namespace {

// The standard streams pass through files: nothing can block on a full
// pipe, and the output is read once the program has ended.
struct StreamFiles {
  TempDir dir;
  std::string in = dir.File("stdin");
  std::string out = dir.File("stdout");
  std::string err = dir.File("stderr");
};

std::string ReadText(const std::string& path) {
  std::vector<unsigned char> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

ProgramResult RunProgram(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& input, std::chrono::seconds limit) {
  StreamFiles files;
  WriteFileBytes(files.in,
                 std::vector<unsigned char>(input.begin(), input.end()));
  ProgramResult result;
  const StandardStreams streams{files.in, files.out, files.err};
  ChildProcess child = ChildProcess::StartProgram(program, args, &streams);
  result.exitCode = child.WaitAtMost(limit);
  result.out = ReadText(files.out);
  result.err = ReadText(files.err);
  return result;
}

std::string BesideSelf(const std::string& fileName) {
  std::string self = SelfExecutable();
  std::size_t slash = self.find_last_of("/\\");
  if (slash == std::string::npos) return fileName;
  return self.substr(0, slash + 1) + fileName;
}

}  // namespace testing
}  // namespace vornelix
