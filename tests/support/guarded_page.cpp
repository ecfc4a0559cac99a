/*
 * Allocates the readable pages and one more in a single piece, then makes the last page fault.
 * begin_ is set only when both steps succeed, so a null begin_ means failure to IsValid and leaves
 * the destructor nothing to free.
 */
#include "support/guarded_page.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vornelix {
namespace testing {

std::size_t GuardedPages::PageBytes() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

GuardedPages::GuardedPages(std::size_t readablePages, Guard guard)
    : readableBytes_(readablePages * PageBytes()), guard_(guard) {
  // With 4096-byte pages and two readable ones, 8192 + 4096 = 12288 bytes are requested, and the
  // guard page starts at offset 8192.
  std::size_t total = readableBytes_ + PageBytes();
#if defined(_WIN32)
  void* base =
      VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return;
  char* guardPage = static_cast<char*>(base) + readableBytes_;
  DWORD old;
  bool guarded =
      guard == Guard::kNoAccess
          ? VirtualProtect(guardPage, PageBytes(), PAGE_NOACCESS, &old)
          : VirtualFree(guardPage, PageBytes(), MEM_DECOMMIT);
  if (!guarded) {
    VirtualFree(base, 0, MEM_RELEASE);
    return;
  }
#else
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  char* guardPage = static_cast<char*>(base) + readableBytes_;
  bool guarded = guard == Guard::kNoAccess
                     ? mprotect(guardPage, PageBytes(), PROT_NONE) == 0
                     : munmap(guardPage, PageBytes()) == 0;
  if (!guarded) {
    munmap(base, total);
    return;
  }
#endif
  begin_ = static_cast<char*>(base);
}

GuardedPages::~GuardedPages() {
  if (begin_ == nullptr) return;
#if defined(_WIN32)
  // MEM_RELEASE takes size 0 and frees the whole reservation, a decommitted guard page included.
  VirtualFree(begin_, 0, MEM_RELEASE);
#else
  // A released guard page was already unmapped; unmapping it again could remove a mapping placed
  // there since.
  std::size_t mapped = guard_ == Guard::kNoAccess ? readableBytes_ + PageBytes()
                                                  : readableBytes_;
  munmap(begin_, mapped);
#endif
}

}  // namespace testing
}  // namespace vornelix
