// Running another program (the built command-line tool) as a person or a
// script would: with arguments and standard input, capturing its exit code,
// standard output and standard error.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

struct ProgramResult {
  // The exit code; -1 when the program could not be started, did not exit
  // normally, or was killed after the time limit.
  int exitCode = -1;
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
};

// Runs `program` with `args`, `input` as its standard input, and waits for
// it. The limit guards against a hang; it is far beyond any normal run.
ProgramResult RunProgram(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& input = std::string(),
    std::chrono::seconds limit = std::chrono::seconds(120));

// The path of `fileName` in the folder of this test binary.
std::string BesideSelf(const std::string& fileName);

}  // namespace testing
}  // namespace vornelix
