// The calling thread's own stack. For threads that the C library created,
// the stack block above its guard pages, as it reports it the first time
// the thread checks a string. For the main thread, the stack's mapping as
// the kernel lists it (/proc/self/maps): the C library's bounds for it are
// reckoned from the stack's resource limit and reach down to whatever
// mapping lay below when it was asked, which under an unlimited limit is
// the end of the heap, so memory that is mapped later between the two
// (the heap grown, a stack of a fibre's placed there) would be taken for
// the thread's. The mapping grows downwards as the stack does: a frame
// below its known start, but above the lowest the stack may reach, has the
// list read again. Only the part from the checking frame up to the top is
// ever taken: everything there is mapped, since the frame itself is, and
// the stack is one mapping.
#include <pthread.h>

#include <atomic>

#include "platform/posix/string_check/known_regions.h"

#if defined(__GLIBC__)
// Where the C library found the stack of the main thread at start-up,
// exported by its dynamic loader.
extern "C" void* __libc_stack_end;
#endif

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

// high stays 0 until low is in place, so a signal handler that interrupts
// the first query on its own thread finds no stack instead of half of one.
// A handler that interrupts a later look of the main thread finds either
// low, each of which was the start of the stack's mapping when it was read.
struct ThreadStack {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool asked = false;
  // The main thread's stack, which may grow below low.
  bool growsDown = false;
  // The lowest the C library says the stack may reach: a frame below it
  // is on another stack, with no need to look.
  std::uintptr_t floor = 0;
  // The last mapping below low that held a checking frame and was not the
  // stack's (a fibre's stack): its frames need no look either.
  std::uintptr_t otherLow = 0;
  std::uintptr_t otherHigh = 0;
};

thread_local ThreadStack threadStack;

void Publish(ThreadStack* stack, std::uintptr_t low, std::uintptr_t high) {
  stack->low = low;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stack->high = high;
}

// Whether the C library's bounds are those of the main thread's stack.
bool IsMainStack(std::uintptr_t low, std::uintptr_t high) {
#if defined(__GLIBC__)
  const auto end = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  return end >= low && end < high;
#else
  (void)low;
  (void)high;
  return false;
#endif
}

void AskForStack(ThreadStack* stack) {
  stack->asked = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 &&
                     low != nullptr && size != 0;
  pthread_attr_destroy(&attributes);
  if (!known) return;
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  if (!IsMainStack(bottom, bottom + size)) {
    Publish(stack, bottom, bottom + size);
    return;
  }
  // The whole mapping, the arguments and environment at its top included;
  // without the kernel's list no stack is known, and its strings are probed.
  std::uintptr_t from = 0;
  std::uintptr_t to = 0;
  if (!FindMapping(bottom + size - 1, &from, &to)) return;
  stack->growsDown = true;
  stack->floor = bottom;
  Publish(stack, from, to);
}

// For a frame below the known start of the main thread's stack: whether
// the stack has grown down to it since, and if so the new start.
bool HasGrownTo(ThreadStack* stack, std::uintptr_t frame) {
  if (!stack->growsDown || frame < stack->floor) return false;
  if (frame >= stack->otherLow && frame < stack->otherHigh) return false;
  std::uintptr_t from = 0;
  std::uintptr_t to = 0;
  if (!FindMapping(frame, &from, &to)) return false;
  if (to != stack->high) {
    stack->otherLow = 0;
    stack->otherHigh = to;
    stack->otherLow = from;
    return false;
  }
  stack->low = from;
  return true;
}

}  // namespace

std::uintptr_t KnownStackEnd(std::uintptr_t address, std::uintptr_t frame) {
  ThreadStack& stack = threadStack;
  if (!stack.asked) AskForStack(&stack);
  const std::uintptr_t high = stack.high;
  // A frame outside the bounds runs on a stack of its own (a signal
  // stack, a fibre's): what lies above it is not this thread's stack.
  if (high == 0 || frame >= high) return 0;
  if (frame < stack.low && !HasGrownTo(&stack, frame)) return 0;
  if (address < frame || address >= high) return 0;
  return high;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
