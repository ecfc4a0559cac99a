// The calling thread's own stack, as the C library reports it the first time
// the thread checks a string. For threads it created that is the stack block
// above its guard pages; for the main thread, the range the stack may grow
// into up to the page that holds the start of the stack, limited by the
// stack's resource limit and by the mapping below it. Only the part from
// the checking frame up to the top is ever taken: everything there is
// mapped, since the frame itself is, and a stack grows only downwards.
#include <pthread.h>

#include <atomic>

#include "platform/posix/known_regions.h"

namespace vornelix {
namespace platform {
namespace posix {

namespace {

// high stays 0 until low is in place, so a signal handler that interrupts
// the first query on its own thread finds no stack instead of half of one.
struct ThreadStack {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool asked = false;
};

thread_local ThreadStack threadStack;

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
  stack->low = reinterpret_cast<std::uintptr_t>(low);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stack->high = stack->low + size;
}

}  // namespace

std::uintptr_t KnownStackEnd(std::uintptr_t address, std::uintptr_t frame) {
  ThreadStack& stack = threadStack;
  if (!stack.asked) AskForStack(&stack);
  const std::uintptr_t high = stack.high;
  // A frame outside the bounds runs on a stack of its own (a signal
  // stack, a fibre's): what lies above it is not this thread's stack.
  if (frame < stack.low || frame >= high) return 0;
  if (address < frame || address >= high) return 0;
  return high;
}

}  // namespace posix
}  // namespace platform
}  // namespace vornelix
