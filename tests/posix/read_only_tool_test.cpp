// The tool's commands that only read (list, export, check, stat, dump)
// open the data file for reading alone: on a read-only mount they answer
// as on a writable one. The tests run as root, for whom a file's mode
// stops no writer, so only a mount refuses the opens that ask to write.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/read_only_mount.h"
#include "support/run_program.h"
#include "support/small_disk.h"

namespace vornelix {
namespace {

using testing::ProgramResult;

std::string ToolPath() {
#if defined(VORNELIX_TOOL_FILE)
  return testing::BesideSelf(VORNELIX_TOOL_FILE);
#else
  return std::string();
#endif
}

const std::vector<std::vector<std::string>> kReadingCommands = {
    {"list"}, {"list", "--json"}, {"export"}, {"check"},
    {"stat"}, {"stat", "--json"}, {"dump"},
};

ProgramResult RunTool(const std::vector<std::string>& command,
                      const std::string& dir) {
  std::vector<std::string> args = {command[0], dir};
  args.insert(args.end(), command.begin() + 1, command.end());
  return testing::RunProgram(ToolPath(), args);
}

std::string Named(const std::vector<std::string>& command) {
  std::string name;
  for (const std::string& word : command)
    name += (name.empty() ? "" : " ") + word;
  return name;
}

// args: a directory with a data file, a report file. Runs each reading
// command, then, in a mount namespace of its own, mounts the directory
// again read-only and runs them again: each must end as before with the
// same output, while an add, which must write, is refused there. Writes
// what differed to the report.
VORNELIX_CHILD(posix_tool_reads_a_read_only_mount) {
  const std::string dir = args.at(0);
  std::ofstream report(args.at(1), std::ios::binary);
  std::vector<ProgramResult> writable;
  for (const auto& command : kReadingCommands) {
    writable.push_back(RunTool(command, dir));
    if (writable.back().exitCode != 0) {
      report << Named(command)
             << " fails on the writable directory: " << writable.back().err;
      return 2;
    }
  }
  const testing::Remount remount = testing::RemountReadOnly(dir);
  if (remount == testing::Remount::kNoNamespace)
    return testing::kNoMountNamespaceExit;
  if (remount != testing::Remount::kDone) return 3;
  int differed = 0;
  for (std::size_t i = 0; i < kReadingCommands.size(); ++i) {
    const ProgramResult readOnly = RunTool(kReadingCommands[i], dir);
    if (readOnly.exitCode != writable[i].exitCode ||
        readOnly.out != writable[i].out) {
      ++differed;
      report << Named(kReadingCommands[i]) << " on the read-only mount: exit "
             << readOnly.exitCode << ", " << readOnly.err;
    }
  }
  const ProgramResult add = RunTool({"add", "g", "c"}, dir);
  if (add.exitCode != 2) {
    report << "add was not refused on the read-only mount: exit "
           << add.exitCode << "\n";
    return 6;
  }
  return differed == 0 ? 0 : 1;
}

TEST(ReadOnlyToolTest, ReadingCommandsAnswerOnAReadOnlyMount) {
  if (ToolPath().empty()) GTEST_SKIP() << "the tool is not built";
  testing::ExpectChildReadsOnAReadOnlyMount(
      "posix_tool_reads_a_read_only_mount");
}

}  // namespace
}  // namespace vornelix
