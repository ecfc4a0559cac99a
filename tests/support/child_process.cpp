/*
 * Starts child processes for tests, waits for them with or without a limit, and kills them, on
 * Windows and on POSIX. A test registers a named body; Start() runs an executable with "--child",
 * the name and the arguments, and RunChildIfAsked() in that new process looks the name up and runs
 * the body. A ChildProcess holds one process handle or pid, which the waits and Kill() give up, so
 * an exit code can be fetched once. Moving hands the child over, and destroying an object that
 * still holds one kills it.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
// POSIX leaves the declaration of environ to the program; StartProgram() passes it on so that the
// child gets this process's environment.
extern char** environ;
#endif

namespace vornelix {
namespace testing {

namespace {
// The map is a local static, built on first use, so a ChildRegistration that is itself a static
// object in another source file can fill it whatever the order of initialization.
std::map<std::string, ChildBody>& Registry() {
  static std::map<std::string, ChildBody> registry;
  return registry;
}

}  // namespace

// Windows passes one command line string, which the child splits again. Backslashes are literal
// there unless a quote follows them, so they are counted and written only once the next character
// is known. An empty argument needs quotes or it would vanish.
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
    // Before a quote, n backslashes become 2n + 1: a\"b has one, so three are written and then the
    // quote. Before other characters they stay as they are.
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

// True means this process is a child and should end with *exitCode, also when the name is unknown;
// on false *exitCode is untouched.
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
  // readlink() does not terminate the path with a zero, so its length is needed. A failure gives
  // an empty string.
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : "";
#endif
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

// A child already held is killed before the new one is taken. The source is left not started, so
// its destructor does not kill the child that moved.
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
  std::vector<std::string> words = {"--child", name};
  words.insert(words.end(), args.begin(), args.end());
  return StartProgram(executable, words);
}

#if defined(_WIN32)
namespace {
HANDLE OpenInheritable(const std::string& path, bool write) {
  // The TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Wine now and then refuses to create a process with ERROR_INTERNAL_ERROR
// (its start-up under a busy server failed); the program never ran, so the
// start is tried again a few times. Any other failure, and the last of
// these, is reported at once, on stderr too, so that a test whose child
// never started says why.
BOOL CreateProcessRetried(const std::string& program, std::string* commandLine,
                          bool inheritHandles, STARTUPINFOA* startup,
                          PROCESS_INFORMATION* info) {
  constexpr int kAttempts = 5;
  DWORD error = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // CreateProcessA takes a writable buffer for the command line, hence the pointer into the
    // string.
    if (CreateProcessA(program.c_str(), &(*commandLine)[0], nullptr, nullptr,
                       inheritHandles ? TRUE : FALSE, 0, nullptr, nullptr,
                       startup, info)) {
      return TRUE;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
  }
  std::fprintf(stderr, "starting %s failed: error %lu\n", program.c_str(),
               static_cast<unsigned long>(error));
  // The fprintf above may change the last error, so it is put back for the caller.
  SetLastError(error);
  return FALSE;
}
}  // namespace
#endif

// A failed start does not throw: the object returned is not started, and Wait() on it gives -1.
ChildProcess ChildProcess::StartProgram(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const StandardStreams* streams) {
  ChildProcess child;
#if defined(_WIN32)
  std::string commandLine = QuoteCommandLineArgument(program);
  for (const auto& arg : args)
    commandLine += " " + QuoteCommandLineArgument(arg);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (streams != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = OpenInheritable(streams->in, false);
    startup.hStdOutput = OpenInheritable(streams->out, true);
    startup.hStdError = OpenInheritable(streams->err, true);
  }
  PROCESS_INFORMATION info = {};
  const BOOL started = CreateProcessRetried(
      program, &commandLine, streams != nullptr, &startup, &info);
  if (streams != nullptr) {
    // The child has its own inherited copies, so the parent's are closed whether or not the start
    // succeeded.
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
  }
  if (started) {
    CloseHandle(info.hThread);
    child.process_ = info.hProcess;
  }
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams != nullptr) {
    // These opens take place in the child, so the parent's own descriptors 0 to 2 stay as they
    // are.
    posix_spawn_file_actions_addopen(&actions, 0, streams->in.c_str(), O_RDONLY,
                                     0);
    posix_spawn_file_actions_addopen(&actions, 1, streams->out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, streams->err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and outlive
  // the spawn.
  for (auto& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn returns the error number instead of setting errno, which is why strerror gets
  // spawned.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  argv.data(), environ);
  if (spawned == 0) {
    child.pid_ = pid;
  } else {
    std::fprintf(stderr, "starting %s failed: %s\n", program.c_str(),
                 std::strerror(spawned));
  }
  posix_spawn_file_actions_destroy(&actions);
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

// Afterwards the object counts as not started, and a second call gives -1. On POSIX a child ended
// by a signal also gives -1.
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

// A child still running at the limit is killed, and the result is -1.
int ChildProcess::WaitAtMost(std::chrono::seconds limit) {
  if (!IsStarted()) return -1;
#if defined(_WIN32)
  const DWORD millis = static_cast<DWORD>(limit.count() * 1000);
  if (WaitForSingleObject(process_, millis) != WAIT_OBJECT_0) {
    Kill();
    return -1;
  }
  return Wait();
#else
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // With WNOHANG, waitpid returns 0 while the child runs. It comes before the deadline check, so
    // even a limit of zero looks once.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // An interrupted call is simply polled again; after another error there is no child to wait
    // for, so the pid is dropped.
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

#if defined(_WIN32)
namespace {
// Suspends every thread of the process and waits until each one has
// stopped (GetThreadContext returns only then). Under Wine, TerminateProcess
// hands the process's mutexes to the next waiter before its threads stop,
// so a killed child could go on writing for some microseconds while
// another process holds the lock, which no kill on Windows does; stopped
// first, the child is killed between two instructions, as on Windows.
// Passes are repeated until one finds no thread it had not stopped yet.
void StopEveryThread(DWORD processId) {
  std::set<DWORD> stopped;
  // A running thread may start another after the snapshot; the next pass finds it. Eight passes
  // bound the work.
  for (int pass = 0; pass < 8; ++pass) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    bool found = false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more;
         more = Thread32Next(snapshot, &entry)) {
      // The snapshot lists the threads of the whole system, hence the owner check. The id is
      // recorded before the thread is opened, so one that cannot be opened does not cause further
      // passes.
      if (entry.th32OwnerProcessID != processId ||
          !stopped.insert(entry.th32ThreadID).second) {
        continue;
      }
      found = true;
      HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT,
                                 FALSE, entry.th32ThreadID);
      if (thread == nullptr) continue;
      if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context);
      }
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
    if (!found) return;
  }
}
}  // namespace
#endif

void ChildProcess::Kill() {
  if (!IsStarted()) return;
#if defined(_WIN32)
  StopEveryThread(GetProcessId(process_));
  TerminateProcess(process_, 137);
#else
  kill(pid_, SIGKILL);
#endif
  // Collects the ended child and clears the handle or pid, so that the destructor does not kill
  // again and no later signal can reach a reused pid.
  Wait();
}

}  // namespace testing
}  // namespace vornelix
