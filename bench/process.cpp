/*
 * Wraps pipes and forked children so that their destructors close the descriptors and reap the
 * processes. Transfers move the whole size or return false, and calls interrupted by a signal are
 * repeated.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vornelix {
namespace bench {

namespace {

constexpr int kChildGuardMs = 600 * 1000;

}  // namespace

Pipe::Pipe() {
  // Close-on-exec: a started program gets only the ends it is given.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

Pipe::~Pipe() {
  CloseRead();
  CloseWrite();
}

void Pipe::Close(int& fd) {
  if (fd >= 0) close(fd);
  // With -1 stored, a second close does nothing; otherwise the destructor could close a descriptor
  // that has since been given the same number.
  fd = -1;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFromChildren(int fd, void* data, std::size_t size) {
  pollfd waitFor{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&waitFor, 1, kChildGuardMs);
  } while (ready < 0 && errno == EINTR);
  // A closed write end also ends the poll, and ReadAll then returns false at once. The guard
  // covers the wait for the first bytes only.
  return ready > 0 && ReadAll(fd, data, size);
}

Child::~Child() {
  // The pid is -1 after Wait or a move, and kill with -1 would signal every process that the
  // caller may signal.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  Wait();
}

int Child::Wait() {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  // A child ended by a signal gives 128, so it can't pass for a success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace bench
}  // namespace vornelix
