// The kernel's own list of this process's mappings, /proc/self/maps, read
// with plain system calls into a small buffer on the stack and parsed as
// it comes, so that a check running in a signal handler, or on a small
// stack of its own, may ask too. Each line begins "FROM-TO " in hex; the
// lines come in the order of the addresses.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/string_check/known_regions.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the lines' first two numbers as the bytes come; the rest of each
// line is skipped.
class MapsParser {
 public:
  explicit MapsParser(std::uintptr_t address) : address_(address) {}

  // False once the answer is known (found, or past the address).
  bool Feed(char c) {
    if (state_ == State::kRestOfLine) {
      if (c == '\n') StartLine();
      return true;
    }
    const int digit = HexDigit(c);
    if (state_ == State::kFrom && digit >= 0) {
      from_ = from_ * 16 + static_cast<std::uintptr_t>(digit);
    } else if (state_ == State::kFrom && c == '-') {
      state_ = State::kTo;
    } else if (state_ == State::kTo && digit >= 0) {
      to_ = to_ * 16 + static_cast<std::uintptr_t>(digit);
    } else if (state_ == State::kTo && c == ' ') {
      return EndOfRange();
    } else {
      // Not a line this parser knows: skipped.
      state_ = c == '\n' ? State::kFrom : State::kRestOfLine;
      if (c == '\n') StartLine();
    }
    return true;
  }

  bool found() const { return found_; }
  std::uintptr_t from() const { return from_; }
  std::uintptr_t to() const { return to_; }

 private:
  enum class State { kFrom, kTo, kRestOfLine };

  void StartLine() {
    state_ = State::kFrom;
    from_ = 0;
    to_ = 0;
  }
  bool EndOfRange() {
    state_ = State::kRestOfLine;
    if (address_ >= from_ && address_ < to_) {
      found_ = true;
      return false;
    }
    return from_ <= address_;
  }

  const std::uintptr_t address_;
  State state_ = State::kFrom;
  std::uintptr_t from_ = 0;
  std::uintptr_t to_ = 0;
  bool found_ = false;
};

}  // namespace

bool FindMapping(std::uintptr_t address, std::uintptr_t* from,
                 std::uintptr_t* to) {
  const int saved = errno;
  const int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    errno = saved;
    return false;
  }
  MapsParser parser(address);
  char buffer[512];
  bool going = true;
  while (going) {
    const ssize_t got = read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && going; ++i) going = parser.Feed(buffer[i]);
  }
  close(file);
  errno = saved;
  if (!parser.found()) return false;
  *from = parser.from();
  *to = parser.to();
  return true;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
