// Memory that ends where an unreadable page begins, for tests of code that
// must never read past a limit: a run of readable, writable pages followed
// by one page that faults on any access.
#pragma once

#include <cstddef>

namespace vornelix {
namespace testing {

class GuardedPages {
 public:
  // How the page after the readable ones is made to fault.
  enum class Guard {
    kNoAccess,  // mapped, with every access forbidden
    kReleased,  // not backed at all (unmapped, or decommitted)
  };

  explicit GuardedPages(std::size_t readablePages = 1,
                        Guard guard = Guard::kNoAccess);
  ~GuardedPages();
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  bool IsValid() const { return begin_ != nullptr; }
  static std::size_t PageBytes();
  // The first readable byte.
  char* Begin() const { return begin_; }
  // The first byte of the guard page, just past the last readable one.
  char* End() const { return begin_ + readableBytes_; }

 private:
  char* begin_ = nullptr;
  std::size_t readableBytes_ = 0;
  Guard guard_;
};

}  // namespace testing
}  // namespace vornelix
