#include "support/child_process.h"

#include <cstdio>
#include <map>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
extern char** environ;
#endif

namespace vornelix {
namespace testing {

namespace {
std::map<std::string, ChildBody>& Registry() {
  static std::map<std::string, ChildBody> registry;
  return registry;
}

}  // namespace

std::string QuoteCommandLineArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

ChildRegistration::ChildRegistration(const char* name, ChildBody body) {
  Registry()[name] = std::move(body);
}

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
  if (argc < 3 || std::string(argv[1]) != "--child") return false;
  auto found = Registry().find(argv[2]);
  if (found == Registry().end()) {
    std::fprintf(stderr, "no child body named %s\n", argv[2]);
    *exitCode = 100;
    return true;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  *exitCode = found->second(args);
  return true;
}

std::string SelfExecutable() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
#else
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : "";
#endif
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (IsStarted()) Kill();
#if defined(_WIN32)
    process_ = std::exchange(other.process_, nullptr);
#else
    pid_ = std::exchange(other.pid_, -1);
#endif
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (IsStarted()) Kill();
}

ChildProcess ChildProcess::Start(const std::string& name,
                                 const std::vector<std::string>& args,
                                 const std::string& executable) {
  ChildProcess child;
#if defined(_WIN32)
  std::string commandLine =
      QuoteCommandLineArgument(executable) + " --child " + name;
  for (const auto& arg : args)
    commandLine += " " + QuoteCommandLineArgument(arg);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (CreateProcessA(executable.c_str(), &commandLine[0], nullptr, nullptr,
                     FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    child.process_ = info.hProcess;
  }
#else
  std::vector<std::string> words = {executable, "--child", name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(),
                  environ) == 0) {
    child.pid_ = pid;
  }
#endif
  return child;
}

bool ChildProcess::IsStarted() const {
#if defined(_WIN32)
  return process_ != nullptr;
#else
  return pid_ > 0;
#endif
}

int ChildProcess::Wait() {
  if (!IsStarted()) return -1;
#if defined(_WIN32)
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  return static_cast<int>(code);
#else
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void ChildProcess::Kill() {
  if (!IsStarted()) return;
#if defined(_WIN32)
  TerminateProcess(process_, 137);
#else
  kill(pid_, SIGKILL);
#endif
  Wait();
}

}  // namespace testing
}  // namespace vornelix
