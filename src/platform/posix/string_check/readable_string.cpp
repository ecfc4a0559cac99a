// IsBadStringPtrA without structured exceptions. Most strings lie where
// this process knows readable memory without asking (the calling thread's
// stack, the main heap, the loaded objects' readable segments: see
// known_regions.h for what that assumes); for any other page, before its
// first byte is read, the kernel is asked whether it can be read, so an
// unreadable or unmapped page is reported instead of raising a signal. The
// bytes are searched piece by piece, and the search stops at the
// terminator or the limit, so no later page is ever touched.
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/string_check/known_regions.h"
#include "platform/posix/string_check/page_probe.h"
#include "platform/posix/string_check/string_scan.h"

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
  if (memo != nullptr && memo->readablePage != 0 &&
      memo->readablePage == page) {
    return true;
  }
  if (posixbackend::ProbeReadable(address) !=
      posixbackend::ProbeAnswer::kReadable)
    return false;
  if (memo != nullptr && page != 0) memo->readablePage = page;
  return true;
}

}  // namespace

bool IsReadableString(const char* text, std::size_t maxBytes,
                      StringCheckMemo* memo, bool* terminated) {
  if (terminated != nullptr) *terminated = false;
  if (maxBytes == 0) return true;
  if (text == nullptr) return false;
  // This function's own frame: a caller's string on this thread's stack
  // lies above it.
  const std::uintptr_t frame =
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return posixbackend::ScanString(
      reinterpret_cast<std::uintptr_t>(text), maxBytes, PageBytes(),
      [frame, memo](std::uintptr_t address) {
        return posixbackend::KnownReadableEnd(address, frame, memo);
      },
      [memo](std::uintptr_t address) { return IsReadablePage(address, memo); },
      terminated);
}

}  // namespace platform
}  // namespace vornelix
