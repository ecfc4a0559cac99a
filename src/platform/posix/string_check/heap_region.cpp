// The main heap: the range from where the kernel started the program break
// up to the break itself. The kernel maps every byte below the break and
// unmaps only what the break is moved back over; the C library moves it (malloc
// through sbrk) and keeps its present value, so asking for it costs no system
// call.
//
// Assumed: the host neither unmaps nor protects pages inside that range,
// nor moves the break with a raw system call behind the C library's back.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/string_check/known_regions.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

// Where the trusted range starts: 0 until the first check asks, kNoHeap
// when no start could be learnt.
constexpr std::uintptr_t kNoHeap = ~std::uintptr_t{0};
std::atomic<std::uintptr_t> heapStart{0};

std::uintptr_t CurrentBreak() {
  void* end = sbrk(0);
  return end == reinterpret_cast<void*>(-1)
             ? 0
             : reinterpret_cast<std::uintptr_t>(end);
}

// The kernel's own word for the start, read with plain system calls into
// a buffer on the stack, so that even a signal handler may ask. 0 when
// /proc is not there or does not say.
std::uintptr_t ReadBreakStart() {
  const int file = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char text[2048];
  std::size_t length = 0;
  while (length < sizeof text) {
    const ssize_t got = read(file, text + length, sizeof text - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  close(file);
  std::uintptr_t start = 0;
  return ParseBreakStart(text, length, &start) ? start : 0;
}

// Learnt once per process. Without the kernel's word, the break as it
// stands at the first check is the start: what the heap grows by later is
// still known, what lay below it goes to the probe.
std::uintptr_t HeapStart() {
  std::uintptr_t start = heapStart.load(std::memory_order_relaxed);
  if (start != 0) return start;
  start = ReadBreakStart();
  const std::uintptr_t now = CurrentBreak();
  if (start == 0 || start > now) start = now;
  if (start == 0) start = kNoHeap;
  std::uintptr_t expected = 0;
  // Threads that race here learn the same start, or one of them a higher
  // one; either bounds a range that lies below the break.
  heapStart.compare_exchange_strong(expected, start, std::memory_order_relaxed);
  return heapStart.load(std::memory_order_relaxed);
}

}  // namespace

bool ParseBreakStart(const char* text, std::size_t length,
                     std::uintptr_t* start) {
  // The command name in the second field is in parentheses and may hold
  // spaces and parentheses itself; the fields after it are numbers.
  std::size_t at = length;
  while (at > 0 && text[at - 1] != ')') --at;
  if (at == 0) return false;
  constexpr int kFieldsToSkip = 47 - 3;  // the field after ')' is field 3
  for (int field = 0; field < kFieldsToSkip; ++field) {
    while (at < length && text[at] == ' ') ++at;
    if (at == length) return false;
    while (at < length && text[at] != ' ') ++at;
  }
  while (at < length && text[at] == ' ') ++at;
  std::uintptr_t value = 0;
  std::size_t digits = 0;
  for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    const std::uintptr_t digit = static_cast<std::uintptr_t>(text[at] - '0');
    if (value > (~std::uintptr_t{0} - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (digits == 0 || (at < length && text[at] != ' ' && text[at] != '\n'))
    return false;
  *start = value;
  return true;
}

std::uintptr_t KnownHeapEnd(std::uintptr_t address) {
  const std::uintptr_t start = HeapStart();
  if (address < start) return 0;
  const std::uintptr_t end = CurrentBreak();
  return address < end ? end : 0;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
