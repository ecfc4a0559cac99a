#include "platform/posix/string_check/known_regions.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// Cheapest first: the heap costs a read of the C library's break, the
// stack two comparisons after a look-up of the thread's own bounds, the
// objects a lookup in their table. The regions do not overlap, so the order
// changes no answer.
std::uintptr_t KnownReadableEnd(std::uintptr_t address, std::uintptr_t frame,
                                StringCheckMemo* memo) {
  std::uintptr_t end = KnownHeapEnd(address);
  if (end == 0) end = KnownStackEnd(address, frame);
  if (end == 0) end = KnownObjectEnd(address, memo);
  return end;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
