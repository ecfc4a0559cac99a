#include "support/run_program.h"

#include <cerrno>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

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

#if defined(_WIN32)
HANDLE OpenInheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Spawn(const std::string& program, const std::vector<std::string>& args,
          const StreamFiles& files, std::chrono::seconds limit) {
  std::string commandLine = QuoteCommandLineArgument(program);
  for (const auto& arg : args)
    commandLine += " " + QuoteCommandLineArgument(arg);
  HANDLE in = OpenInheritable(files.in, false);
  HANDLE out = OpenInheritable(files.out, true);
  HANDLE err = OpenInheritable(files.err, true);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info = {};
  BOOL started =
      CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &info);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return -1;
  CloseHandle(info.hThread);
  int exitCode = -1;
  DWORD millis = static_cast<DWORD>(limit.count() * 1000);
  if (WaitForSingleObject(info.hProcess, millis) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) {
      exitCode = static_cast<int>(code);
    }
  } else {
    TerminateProcess(info.hProcess, 137);
    WaitForSingleObject(info.hProcess, INFINITE);
  }
  CloseHandle(info.hProcess);
  return exitCode;
}
#else
int Spawn(const std::string& program, const std::vector<std::string>& args,
          const StreamFiles& files, std::chrono::seconds limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, files.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                            argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

ProgramResult RunProgram(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& input, std::chrono::seconds limit) {
  StreamFiles files;
  WriteFileBytes(files.in,
                 std::vector<unsigned char>(input.begin(), input.end()));
  ProgramResult result;
  result.exitCode = Spawn(program, args, files, limit);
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
