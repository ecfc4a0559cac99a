// The pieces of the benchmark's multi-process parts: pipes between a parent
// and its children, and the children themselves.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vornelix {
namespace bench {

// Both ends of a pipe, closed by the destructor.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int Read() const { return fds[0]; }
  int Write() const { return fds[1]; }
  void CloseRead() { Close(fds[0]); }
  void CloseWrite() { Close(fds[1]); }

 private:
  static void Close(int& fd);

  int fds[2] = {-1, -1};
};

// Whole reads and writes, retried after a signal; false at the end of the
// pipe or on an error.
bool ReadAll(int fd, void* data, std::size_t size);
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads from the parent's end of a pipe, with a guard against a child that
// died without writing: far beyond any normal run, not a measurement.
bool ReadFromChildren(int fd, void* data, std::size_t size);

// A forked process; the destructor kills it if it is still running and
// reaps it.
class Child {
 public:
  explicit Child(pid_t pid) : pid(pid) {}
  ~Child();
  Child(Child&& other) noexcept : pid(other.pid) { other.pid = -1; }
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status; 0 when it ended normally with status 0.
  int Wait();

 private:
  pid_t pid;
};

}  // namespace bench
}  // namespace vornelix
