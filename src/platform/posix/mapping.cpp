// Views of whole files on POSIX: shared mappings of the file's descriptor.
//
// A view reserves address space beyond the file's end (Linux maps past the
// end and faults only on an access there), so that a file that grows by a
// chunk at a time is mostly followed without a call: its new pages already
// lie in the view. The users of a view read and write only within the
// file's length, as on Windows, where the view ends there.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_object.h"

namespace vornelix {
namespace platform {

namespace {

using posixbackend::FailWithCode;
using posixbackend::FailWithErrno;

// The length of an open file that a view can show: not empty, and not
// longer than this process can address.
bool ViewableLength(FileHandle file, std::uint64_t* length) {
  if (file == nullptr || file == InvalidFileHandle()) {
    return FailWithCode(win32::kErrorInvalidHandle);
  }
  const off_t end = lseek(file->fd, 0, SEEK_END);
  if (end < 0) return FailWithErrno(errno);
  if (end == 0) return FailWithCode(win32::kErrorFileInvalid);
  if (static_cast<std::uint64_t>(end) >
      std::numeric_limits<std::size_t>::max()) {
    return FailWithCode(win32::kErrorNotEnoughMemory);
  }
  *length = static_cast<std::uint64_t>(end);
  return true;
}

// The address space a view of a file of `length` bytes takes: room for the
// file to double, at least 1 MiB, in whole pages.
std::size_t ViewSpan(std::size_t length) {
  constexpr std::size_t kLeastAhead = std::size_t{1} << 20;
  const std::size_t ahead = length > kLeastAhead ? length : kLeastAhead;
  if (length > std::numeric_limits<std::size_t>::max() - ahead) return length;
  const long pageBytes = sysconf(_SC_PAGESIZE);
  const std::size_t page =
      pageBytes > 0 ? static_cast<std::size_t>(pageBytes) : 4096u;
  // Rounding down keeps the span past `length`: the room ahead exceeds a page.
  const std::size_t span = length + ahead;
  return span - span % page;
}

int Protection(FileAccess access) {
  return access == FileAccess::kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
}

}  // namespace

bool FileView::Map(FileHandle file, FileAccess access) {
  Unmap();
  std::uint64_t length = 0;
  if (!ViewableLength(file, &length)) return false;
  const auto bytes = static_cast<std::size_t>(length);
  std::size_t span = ViewSpan(bytes);
  void* base = mmap(nullptr, span, Protection(access), MAP_SHARED, file->fd, 0);
  if (base == MAP_FAILED && errno == ENOMEM && span > bytes) {
    // The room ahead is worth having, not needed: a process short of
    // address space gets a view of the file's length, as on Windows.
    span = bytes;
    base = mmap(nullptr, span, Protection(access), MAP_SHARED, file->fd, 0);
  }
  if (base == MAP_FAILED) return FailWithErrno(errno);
  base_ = base;
  length_ = length;
  span_ = span;
  access_ = access;
  return true;
}

// A file that still fits in the view's span needs no call at all; beyond
// it, mremap keeps the pages already mapped and adds the new ones behind
// them, moving the whole view only when the address space behind it is
// taken. On failure the view stays as it was.
bool FileView::Extend(FileHandle file) {
  if (base_ == nullptr) return FailWithCode(win32::kErrorInvalidAddress);
  std::uint64_t length = 0;
  if (!ViewableLength(file, &length)) return false;
  const auto bytes = static_cast<std::size_t>(length);
  if (bytes > span_) {
    std::size_t span = ViewSpan(bytes);
    void* moved = mremap(base_, span_, span, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED && errno == ENOMEM && span > bytes) {
      span = bytes;  // short of address space: no room ahead, as above
      moved = mremap(base_, span_, span, MREMAP_MAYMOVE);
    }
    if (moved == MAP_FAILED) return FailWithErrno(errno);
    base_ = moved;
    span_ = span;
  }
  length_ = length;
  return true;
}

bool FileView::ExtendTo(FileHandle file, std::uint64_t length) {
  if (base_ == nullptr) return FailWithCode(win32::kErrorInvalidAddress);
  if (file == nullptr || file == InvalidFileHandle()) {
    return FailWithCode(win32::kErrorInvalidHandle);
  }
  if (length > std::numeric_limits<std::size_t>::max()) {
    return FailWithCode(win32::kErrorNotEnoughMemory);
  }
  const auto bytes = static_cast<std::size_t>(length);
  const std::uint64_t old = length_;
  if (bytes > span_) {
    std::size_t span = ViewSpan(bytes);
    void* moved = mremap(base_, span_, span, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED && errno == ENOMEM && span > bytes) {
      span = bytes;
      moved = mremap(base_, span_, span, MREMAP_MAYMOVE);
    }
    if (moved == MAP_FAILED) return FailWithErrno(errno);
    base_ = moved;
    span_ = span;
  }
  if (length > old) length_ = length;
  if (access_ == FileAccess::kReadWrite && length > old) Prefault(old, length);
  return true;
}

// Faults the pages of [from, to) in with one call, as the first writes to
// them would one page at a time. Only a help: a kernel without
// MADV_POPULATE_WRITE (before Linux 5.14) says EINVAL, and any failure
// leaves the pages to be faulted in as they are written.
void FileView::Prefault(std::uint64_t from, std::uint64_t to) {
#if defined(__linux__)
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE
  const long pageBytes = sysconf(_SC_PAGESIZE);
  const std::uint64_t page =
      pageBytes > 0 ? static_cast<std::uint64_t>(pageBytes) : 4096u;
  const std::uint64_t first = from - from % page;
  const std::uint64_t end = (to + page - 1) / page * page;
  if (end <= first) return;
  const int saved = errno;
  madvise(static_cast<char*>(base_) + first,
          static_cast<std::size_t>(end - first), kPopulateWrite);
  errno = saved;
#else
  (void)from;
  (void)to;
#endif
}

void FileView::Unmap() {
  if (base_ != nullptr) munmap(base_, span_);
  base_ = nullptr;
  length_ = 0;
  span_ = 0;
}

}  // namespace platform
}  // namespace vornelix
