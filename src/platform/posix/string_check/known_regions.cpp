#include "platform/posix/string_check/known_regions.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// Cheapest first: the stack costs two comparisons, the heap a read of the
// C library's break, the objects a lookup in their table.
std::uintptr_t KnownReadableEnd(std::uintptr_t address, std::uintptr_t frame,
                                StringCheckMemo* memo) {
  std::uintptr_t end = KnownStackEnd(address, frame);
  if (end == 0) end = KnownHeapEnd(address);
  if (end == 0) end = KnownObjectEnd(address, memo);
  return end;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
