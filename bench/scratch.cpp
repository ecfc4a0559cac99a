/*
 * Hands out directories below one root and copies chosen files from one of them into a new one.
 * ScratchRoot names each directory from the process id and a counter, and returns it as a
 * ScratchDir, whose destructor or reassignment deletes it with its contents. A copy starts from a
 * fresh directory and fills it file by file, so a failed copy throws and the half-filled directory
 * goes with its owner.
 */
#include "scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace vornelix {
namespace bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 20;

// A file descriptor, closed by the destructor.
class Fd {
 public:
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd; }

 private:
  int fd;
};

// Reads errno for the message, so call it straight after the failed call, before anything else can
// change errno.
[[noreturn]] void CopyFailed(const std::string& from, const std::string& to) {
  throw std::runtime_error(
      "cannot copy " + from + " to " + to + ": " +
      std::error_code(errno, std::generic_category()).message());
}

// Copies the data of `from` and leaves its holes as holes: the files of
// LMDB with a writable map and of Boost.Interprocess are as long as their
// maps, mostly holes, which a plain copy would write out in full.
void CopySparse(const std::string& from, const std::string& to) {
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) CopyFailed(from, to);
  struct stat status {};
  if (fstat(in.Get(), &status) != 0) CopyFailed(from, to);
  // O_EXCL makes the open fail when the target exists, so a copy never overwrites a file.
  Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
              status.st_mode & 07777));
  if (out.Get() < 0) CopyFailed(from, to);
  std::vector<char> buffer(kCopyChunkBytes);
  off_t at = 0;
  while (at < status.st_size) {
    const off_t data = lseek(in.Get(), at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole to the end
    if (data < 0) CopyFailed(from, to);
    off_t hole = lseek(in.Get(), data, SEEK_HOLE);
    if (hole < 0) CopyFailed(from, to);
    // Leaves `at` at the start of the next hole, from which the outer loop seeks data again. With
    // data at 0-4096 and 1 MiB-1 MiB+4096, two short writes are made and the gap is skipped.
    for (at = data; at < hole;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
      const ssize_t got = pread(in.Get(), buffer.data(), want, at);
      if (got <= 0) CopyFailed(from, to);
      if (pwrite(out.Get(), buffer.data(), static_cast<std::size_t>(got), at) !=
          got) {
        CopyFailed(from, to);
      }
      at += got;
    }
  }
  // Sets the full length, since a hole at the end of the file is never written to.
  if (ftruncate(out.Get(), status.st_size) != 0) CopyFailed(from, to);
}

}  // namespace

ScratchDir::~ScratchDir() { Remove(); }

// Empties the source, so that its destructor finds no path and leaves the directory to the new
// owner.
ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path(std::exchange(other.path, std::string())) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path = std::exchange(other.path, std::string());
  }
  return *this;
}

void ScratchDir::Remove() {
  if (path.empty()) return;
  // Runs in the destructor and in a noexcept move, so a failed removal must not throw.
  std::error_code ignored;
  fs::remove_all(path, ignored);
  path.clear();
}

ScratchRoot::ScratchRoot(std::string rootPath) : root(std::move(rootPath)) {
  fs::create_directories(root);
}

ScratchDir ScratchRoot::Fresh() {
  for (;;) {
    std::string path =
        root + "/" + std::to_string(getpid()) + "-" + std::to_string(next++);
    std::error_code error;
    // False without an error means that the directory exists already, perhaps left by an earlier
    // process with the same id; the loop then tries the next number.
    if (fs::create_directory(path, error)) return ScratchDir(path);
    if (error) throw std::runtime_error("cannot create " + path);
  }
}

ScratchDir ScratchRoot::CopyOf(const ScratchDir& from,
                               const std::vector<std::string>& files) {
  ScratchDir copy = Fresh();
  for (const std::string& file : files) {
    CopySparse(from.Path() + "/" + file, copy.Path() + "/" + file);
  }
  return copy;
}

}  // namespace bench
}  // namespace vornelix
