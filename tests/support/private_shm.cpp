/*
 * Runs a test's child body in two stages. The parent starts private_shm_enter, which builds the
 * namespace and the tmpfs and then replaces itself by exec with this same binary running the
 * requested body. Exec keeps the process, so the parent's one Wait yields the body's own exit
 * code, or a setup code when the body was never reached.
 */
#include "support/private_shm.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include "support/child_process.h"

namespace vornelix {
namespace testing {

#if defined(__linux__)

namespace {

constexpr int kNotPermitted = 77;
constexpr int kExecFailed = 78;

int Refused(const char* what) {
  std::fprintf(stderr, "private /dev/shm: %s failed: %s\n", what,
               std::strerror(errno));
  return kNotPermitted;
}

}  // namespace

// args: tmpfs bytes, body name, the body's args. Makes the namespace and
// the tmpfs, then runs the body in a fresh image of this binary, which
// keeps the namespace.
VORNELIX_CHILD(private_shm_enter) {
  // This comes first so that the mounts below change this process's copy of the mount table.
  if (unshare(CLONE_NEWNS) != 0) return Refused("unshare(CLONE_NEWNS)");
  // Nothing mounted here may reach the namespace that the test runs in.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Refused("making the mounts private");
  }
  const std::string options = "size=" + args.at(0) + ",mode=1777";
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV,
            options.c_str()) != 0) {
    return Refused("mounting a tmpfs on /dev/shm");
  }
  std::vector<std::string> words = {SelfExecutable(), "--child"};
  // args[0] was the tmpfs size and is dropped here: {"65536", "body", "x"} runs this binary with
  // --child body x.
  words.insert(words.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  // The pointers refer into `words`, which must stay unchanged until execv; the null added
  // afterwards ends the list.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // Returns only on failure.
  execv(argv[0], argv.data());
  std::fprintf(stderr, "private /dev/shm: exec failed: %s\n",
               std::strerror(errno));
  return kExecFailed;
}

PrivateShmRun RunWithPrivateShm(std::size_t tmpfsBytes, const std::string& name,
                                const std::vector<std::string>& args) {
  PrivateShmRun run;
  if (geteuid() != 0) {
    run.skipped = true;
    run.whySkipped = "needs root to mount a tmpfs of its own on /dev/shm";
    return run;
  }
  std::vector<std::string> enterArgs = {std::to_string(tmpfsBytes), name};
  enterArgs.insert(enterArgs.end(), args.begin(), args.end());
  ChildProcess child = ChildProcess::Start("private_shm_enter", enterArgs);
  run.exitCode = child.Wait();
  // Only this code becomes a skip; kExecFailed stays in exitCode, where the test can see it.
  if (run.exitCode == kNotPermitted) {
    run.skipped = true;
    run.whySkipped =
        "this system does not let the tests make a mount namespace with a "
        "tmpfs on "
        "/dev/shm (see the child's message above)";
  }
  return run;
}

#else

PrivateShmRun RunWithPrivateShm(std::size_t, const std::string&,
                                const std::vector<std::string>&) {
  PrivateShmRun run;
  run.skipped = true;
  run.whySkipped = "a /dev/shm of its own exists only on Linux";
  return run;
}

#endif

}  // namespace testing
}  // namespace vornelix
