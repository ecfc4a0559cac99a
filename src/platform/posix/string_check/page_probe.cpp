#include "platform/posix/string_check/page_probe.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <initializer_list>

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

// The kernel's signal set is 64 bits on every architecture this library is
// built for; where it is not, the call refuses every word alike and the
// calibration below passes the way over.
constexpr unsigned long kKernelSignalSetBytes = 8;

using Probe = ProbeAnswer (*)(std::uintptr_t);

// Whether `probe` answers correctly for a word known readable and for a page
// known unreadable.
bool TellsApart(Probe probe) {
  static const std::uint64_t readableWord = 1;
  if (probe(reinterpret_cast<std::uintptr_t>(&readableWord)) !=
      ProbeAnswer::kReadable) {
    return false;
  }
  // One byte asked for is one whole page given, and taken back.
  void* page = mmap(nullptr, 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without a page of its own the lowest page stands in: no process maps it.
  const std::uintptr_t unreadable =
      page == MAP_FAILED ? 16 : reinterpret_cast<std::uintptr_t>(page);
  const bool told = probe(unreadable) == ProbeAnswer::kUnreadable;
  if (page != MAP_FAILED) munmap(page, 1);
  return told;
}

Probe ChooseProbe() {
  for (Probe probe : {ProbeBySignalMask, ProbeByFutex}) {
    if (TellsApart(probe)) return probe;
  }
  return ProbeThroughPipe;
}

}  // namespace

ProbeAnswer ProbeBySignalMask(std::uintptr_t address) {
  if (address == 0) return ProbeAnswer::kUnreadable;
  std::uintptr_t word = address & ~std::uintptr_t{7};
  // A null set means "no new set" to the kernel; from the lowest page the
  // word is read where it stands, still inside that page.
  if (word == 0) word = address;
  const long result =
      syscall(SYS_rt_sigprocmask, INT_MIN, reinterpret_cast<const void*>(word),
              nullptr, kKernelSignalSetBytes);
  if (result != 0 && errno == EINVAL) return ProbeAnswer::kReadable;
  if (result != 0 && errno == EFAULT) return ProbeAnswer::kUnreadable;
  return ProbeAnswer::kUnavailable;
}

ProbeAnswer ProbeByFutex(std::uintptr_t address) {
  void* word = reinterpret_cast<void*>(address & ~std::uintptr_t{3});
  const long result =
      syscall(SYS_futex, word, FUTEX_CMP_REQUEUE_PRIVATE, 0, 0, word, 0u);
  if (result >= 0 || errno == EAGAIN) return ProbeAnswer::kReadable;
  if (errno == EFAULT) return ProbeAnswer::kUnreadable;
  return ProbeAnswer::kUnavailable;
}

ProbeAnswer ProbeThroughPipe(std::uintptr_t address) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return ProbeAnswer::kUnavailable;
  const ssize_t written =
      write(ends[1], reinterpret_cast<const void*>(address), 1);
  const int error = errno;
  close(ends[0]);
  close(ends[1]);
  if (written == 1) return ProbeAnswer::kReadable;
  return error == EFAULT ? ProbeAnswer::kUnreadable : ProbeAnswer::kUnavailable;
}

ProbeAnswer ProbeReadable(std::uintptr_t address) {
  static const Probe chosen = ChooseProbe();
  return chosen(address);
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
