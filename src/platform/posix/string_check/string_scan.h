// The walk of IsReadableString over a string, apart from where its answers
// come from, so that the tests can drive it with regions of their own.
//
// At each step the bytes from `address` on are either known readable up to
// some end (knownEnd(address) > address) or asked about one page at a time
// (isReadablePage(address)). Only the part of a string inside a known
// region is taken from it; the rest is asked about page by page. Each piece
// is searched for the terminator before the next one is looked at, so
// nothing past the terminator or past `maxBytes` is ever touched.
#pragma once

#include <cstdint>
#include <cstring>

namespace vornelix {
namespace platform {
namespace posixbackend {

// `pageBytes` is a power of two. True when the string may be read up to its
// terminator or up to maxBytes bytes; false at the first unreadable page.
// *terminated, when given, tells on true whether the terminator was found.
template <typename KnownEnd, typename IsReadablePage>
bool ScanString(std::uintptr_t address, std::uintptr_t maxBytes,
                std::uintptr_t pageBytes, KnownEnd knownEnd,
                IsReadablePage isReadablePage, bool* terminated = nullptr) {
  if (terminated != nullptr) *terminated = false;
  std::uintptr_t left = maxBytes;
  while (left > 0) {
    std::uintptr_t span;
    const std::uintptr_t end = knownEnd(address);
    if (end > address) {
      span = end - address;
    } else {
      if (!isReadablePage(address)) return false;
      span = pageBytes - (address & (pageBytes - 1));
    }
    if (span > left) span = left;
    // memchr stops at the zero byte; what it may read around the piece, in
    // the aligned blocks that hold its first and last bytes, lies in their
    // pages, which are readable.
    if (std::memchr(reinterpret_cast<const void*>(address), 0, span) !=
        nullptr) {
      if (terminated != nullptr) *terminated = true;
      return true;
    }
    address += span;
    left -= span;
  }
  return true;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
