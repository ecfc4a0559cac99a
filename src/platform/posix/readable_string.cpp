// IsBadStringPtrA without structured exceptions: before the first byte of
// each page is read, the kernel is asked whether that page can be read, so an
// unreadable or unmapped page is reported instead of raising a signal. The
// bytes are then searched page by page, and the search of a page stops at
// the terminator or the limit, so no later page is ever touched.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/page_probe.h"

namespace vornelix {
namespace platform {

namespace {

// The offset of `address` within its page. Pages are a power of two long,
// so a mask gives it (a division here would cost more than the rest of a
// check of a short name).
std::uintptr_t PageOffset(std::uintptr_t address) {
  static const std::uintptr_t mask = [] {
    const long size = sysconf(_SC_PAGESIZE);
    const bool usable = size > 0 && (size & (size - 1)) == 0;
    return static_cast<std::uintptr_t>(usable ? size : 4096) - 1;
  }();
  return address & mask;
}

std::uintptr_t PageBytes() { return PageOffset(~std::uintptr_t{0}) + 1; }

// Whether the page that holds `address` can be read; a page that the memo
// already knows readable costs no call.
bool IsReadablePage(std::uintptr_t address, StringCheckMemo* memo) {
  const std::uintptr_t page = address - PageOffset(address);
  if (memo != nullptr && memo->readablePage != 0 && memo->readablePage == page) {
    return true;
  }
  if (posix::ProbeReadable(address) != posix::ProbeAnswer::kReadable) return false;
  if (memo != nullptr && page != 0) memo->readablePage = page;
  return true;
}

// Whether a zero byte lies among the `count` bytes at `address`, all of them
// inside one readable page. memchr stops at the zero byte; what it may read
// beyond in the same aligned block lies in the same page, which is readable.
bool HoldsTerminator(std::uintptr_t address, std::uintptr_t count) {
  return std::memchr(reinterpret_cast<const void*>(address), 0, count) != nullptr;
}

}  // namespace

bool IsReadableString(const char* text, std::size_t maxBytes,
                      StringCheckMemo* memo) {
  if (maxBytes == 0) return true;
  if (text == nullptr) return false;
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
  std::uintptr_t left = maxBytes;
  while (left > 0) {
    if (!IsReadablePage(address, memo)) return false;
    std::uintptr_t toPageEnd = PageBytes() - PageOffset(address);
    std::uintptr_t span = left < toPageEnd ? left : toPageEnd;
    if (HoldsTerminator(address, span)) return true;
    address += span;
    left -= span;
  }
  return true;
}

}  // namespace platform
}  // namespace vornelix
