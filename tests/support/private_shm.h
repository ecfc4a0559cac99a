// Child processes with a shared-memory directory of their own: a private
// mount namespace in which /dev/shm is a fresh tmpfs of a chosen size, for
// the tests of what the locks do when /dev/shm is emptied or full (and of
// files in a small file system), without touching any other process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

struct PrivateShmRun {
  // The system would not make the namespace (not root, or not permitted
  // here); `whySkipped` says so, for GTEST_SKIP.
  bool skipped = false;
  std::string whySkipped;
  // What the child body returned (-1 when it did not exit normally, as
  // after a signal).
  int exitCode = -1;
};

// Runs the child body `name` (VORNELIX_CHILD) with `args` in a new process
// whose /dev/shm is an empty tmpfs of `tmpfsBytes` bytes, seen by it and by
// the processes that it starts (ChildProcess::Start) alone. Only on Linux;
// elsewhere always skipped. The body must not return 77, which tells that
// the namespace could not be made.
PrivateShmRun RunWithPrivateShm(std::size_t tmpfsBytes, const std::string& name,
                                const std::vector<std::string>& args);

}  // namespace testing
}  // namespace vornelix
