// IsBadStringPtrA without structured exceptions: before the first byte of
// each page is read, the kernel is asked whether that page can be read, so an
// unreadable or unmapped page is reported instead of raising a signal. The
// bytes themselves are then read one at a time, each only once it is known
// to be needed, so nothing past the terminator or the limit is touched.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace vornelix {
namespace platform {

namespace {

std::uintptr_t PageBytes() {
  static const std::uintptr_t bytes = [] {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uintptr_t>(size) : 4096u;
  }();
  return bytes;
}

// For systems that forbid process_vm_readv (a seccomp filter, say): writing
// the byte into a pipe fails with EFAULT when it cannot be read.
bool ProbeThroughPipe(std::uintptr_t address) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  ssize_t written = write(ends[1], reinterpret_cast<const void*>(address), 1);
  close(ends[0]);
  close(ends[1]);
  return written == 1;
}

// Asks the kernel to read the aligned 32-bit word around `address` (in the
// same page, so readable exactly when the byte is) as a futex word, with a
// wait of no time: a readable word returns at once (a value other than the
// one given) or times out at once, an unreadable one gives EFAULT. It writes
// nothing and is the cheapest call that reads this process's memory.
// *decided is false when the call itself is not to be had.
bool ProbeByFutex(std::uintptr_t address, bool* decided) {
  const std::uintptr_t word = address & ~std::uintptr_t{3};
  timespec none{0, 0};
  const long result = syscall(SYS_futex, reinterpret_cast<void*>(word),
                              FUTEX_WAIT_PRIVATE, 0u, &none, nullptr, 0);
  *decided = true;
  if (result == 0) return true;
  if (errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR) return true;
  if (errno == EFAULT) return false;
  *decided = false;
  return false;
}

// Whether the byte at `address` can be read by this process.
bool ProbeReadable(std::uintptr_t address) {
  bool decided = false;
  const bool readable = ProbeByFutex(address, &decided);
  if (decided) return readable;
  char copy;
  iovec local{&copy, 1};
  iovec remote{reinterpret_cast<void*>(address), 1};
  ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (read == 1) return true;
  if (read < 0 && (errno == ENOSYS || errno == EPERM)) {
    return ProbeThroughPipe(address);
  }
  return false;
}

// Whether a zero byte lies among the `count` bytes at `address`, all of them
// inside one readable page. Reads stop at the zero byte.
bool HoldsTerminator(std::uintptr_t address, std::uintptr_t count) {
  const volatile char* bytes = reinterpret_cast<const volatile char*>(address);
  for (std::uintptr_t i = 0; i < count; ++i) {
    if (bytes[i] == '\0') return true;
  }
  return false;
}

}  // namespace

bool IsReadableString(const char* text, std::size_t maxBytes) {
  if (maxBytes == 0) return true;
  if (text == nullptr) return false;
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
  std::uintptr_t left = maxBytes;
  while (left > 0) {
    if (!ProbeReadable(address)) return false;
    std::uintptr_t toPageEnd = PageBytes() - address % PageBytes();
    std::uintptr_t span = left < toPageEnd ? left : toPageEnd;
    if (HoldsTerminator(address, span)) return true;
    address += span;
    left -= span;
  }
  return true;
}

}  // namespace platform
}  // namespace vornelix
