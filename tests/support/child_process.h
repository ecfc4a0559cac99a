// Real child processes for the multi-process tests.
//
// The test binary doubles as its own child: `vornelix_tests --child NAME
// ARGS...` runs the child body registered under NAME instead of the tests,
// and exits with what it returns. A test may also start another build's
// test binary (the 64-bit one from the 32-bit one, say) by giving its path.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

using ChildBody = std::function<int(const std::vector<std::string>& args)>;

// Registers a child body at static initialisation.
struct ChildRegistration {
  ChildRegistration(const char* name, ChildBody body);
};

#define VORNELIX_CHILD(name)                                              \
  static int ChildBody_##name(const std::vector<std::string>& args);      \
  static ::vornelix::testing::ChildRegistration ChildRegistration_##name( \
      #name, ChildBody_##name);                                           \
  static int ChildBody_##name(const std::vector<std::string>& args)

// Runs the child named in argv when argv[1] is "--child"; sets *exitCode and
// returns true then.
bool RunChildIfAsked(int argc, char** argv, int* exitCode);

// Quotes one argument so that the C runtime of a Windows program splits the
// command line back into the same argument.
std::string QuoteCommandLineArgument(const std::string& arg);

// The path of this test binary.
std::string SelfExecutable();

// Files that a started program's standard input, output and error come
// from and go to.
struct StandardStreams {
  std::string in;
  std::string out;
  std::string err;
};

// A started child process: the one way the tests start a program. The
// destructor kills it if it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `executable --child name args...`.
  static ChildProcess Start(const std::string& name,
                            const std::vector<std::string>& args,
                            const std::string& executable = SelfExecutable());
  // Starts `program` with `args` after its name, with the standard streams
  // of this process, or those of `streams` when given (the output files
  // made anew).
  static ChildProcess StartProgram(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const StandardStreams* streams = nullptr);

  bool IsStarted() const;
  // Waits for the end and returns the exit code (-1 when it did not exit
  // normally, as after a kill on POSIX).
  int Wait();
  // Wait for at most `limit`; a process still running then is killed, and
  // the result is -1.
  int WaitAtMost(std::chrono::seconds limit);
  // Ends the process abruptly: SIGKILL, or TerminateProcess once its threads
  // have stopped; returns when it has ended.
  void Kill();

 private:
#if defined(_WIN32)
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
};

}  // namespace testing
}  // namespace vornelix
