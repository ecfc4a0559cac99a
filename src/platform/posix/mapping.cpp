// File mappings with the semantics of CreateFileMappingA over a whole file,
// MapViewOfFile and UnmapViewOfFile.
//
// A view's length is what munmap needs but UnmapViewOfFile is not given, so
// every view is recorded with its length until it is unmapped.
//
// A view reserves address space beyond the file's end (Linux maps past the
// end and faults only on an access there), so that a file that grows by a
// chunk at a time is mostly remapped without a call: its new pages already
// lie in the view. The users of a view read and write only within the
// file's length, as on Windows, where the view ends there.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_object.h"

namespace vornelix {
namespace platform {

namespace {

// The views of this process: base address to length. Never destroyed, so
// that a view may be unmapped while static objects are being destroyed.
class ViewRegistry {
 public:
  void Add(void* view, std::size_t length) {
    std::lock_guard<std::mutex> hold(guard_);
    views_[view] = length;
  }
  // Removes the view and gives its length; false for an unknown address.
  bool Take(void* view, std::size_t* length) {
    std::lock_guard<std::mutex> hold(guard_);
    auto found = views_.find(view);
    if (found == views_.end()) return false;
    *length = found->second;
    views_.erase(found);
    return true;
  }
  // The length of a view; false for an unknown address.
  bool Find(void* view, std::size_t* length) {
    std::lock_guard<std::mutex> hold(guard_);
    auto found = views_.find(view);
    if (found == views_.end()) return false;
    *length = found->second;
    return true;
  }
  // A known view that moved or changed its length; reuses its entry, so it
  // allocates nothing and cannot fail.
  void Update(void* from, void* to, std::size_t length) {
    std::lock_guard<std::mutex> hold(guard_);
    auto entry = views_.extract(from);
    entry.key() = to;
    entry.mapped() = length;
    views_.insert(std::move(entry));
  }

 private:
  std::mutex guard_;
  std::map<void*, std::size_t> views_;
};

ViewRegistry& Views() {
  static ViewRegistry* registry = new ViewRegistry;
  return *registry;
}

// A file length that a view can show: not empty, and not longer than this
// process can address.
bool ViewableLength(off_t bytes, std::size_t* length) {
  if (bytes <= 0) {
    SetThreadLastError(win32::kErrorFileInvalid);
    return false;
  }
  if (static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max()) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return false;
  }
  *length = static_cast<std::size_t>(bytes);
  return true;
}

// The length of a file that can be mapped: a regular file, not empty, and
// not longer than this process can address.
bool MappableLength(int fd, std::size_t* length) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    SetThreadLastError(win32::kErrorFileInvalid);
    return false;
  }
  return ViewableLength(status.st_size, length);
}

// The address space a view of a file of `length` bytes takes: room for the
// file to double, at least 1 MiB, in whole pages.
std::size_t ViewSpan(std::size_t length) {
  constexpr std::size_t kLeastAhead = std::size_t{1} << 20;
  const std::size_t ahead = length > kLeastAhead ? length : kLeastAhead;
  if (length > std::numeric_limits<std::size_t>::max() - ahead) return length;
  const long pageBytes = sysconf(_SC_PAGESIZE);
  const std::size_t page = pageBytes > 0 ? static_cast<std::size_t>(pageBytes) : 4096u;
  // Rounding down keeps the span past `length`: the room ahead exceeds a page.
  const std::size_t span = length + ahead;
  return span - span % page;
}

}  // namespace

MappingHandle CreateWholeFileMapping(FileHandle file) {
  if (file == nullptr || file == InvalidFileHandle()) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return nullptr;
  }
  std::size_t length = 0;
  if (!MappableLength(file->fd, &length)) return nullptr;
  int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    posix::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  MappingObject* mapping = new (std::nothrow) MappingObject{fd, length};
  if (mapping == nullptr) {
    close(fd);
    SetThreadLastError(win32::kErrorNotEnoughMemory);
  }
  return mapping;
}

// Views stay valid after their mapping is closed, as on Windows.
bool CloseMapping(MappingHandle mapping) {
  if (mapping == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  close(mapping->fd);
  delete mapping;
  return true;
}

void* MapWholeView(MappingHandle mapping) {
  if (mapping == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return nullptr;
  }
  std::size_t span = ViewSpan(mapping->length);
  void* view = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED,
                    mapping->fd, 0);
  if (view == MAP_FAILED && errno == ENOMEM && span > mapping->length) {
    // The room ahead is worth having, not needed: a process short of
    // address space gets a view of the file's length, as on Windows.
    span = mapping->length;
    view = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
  }
  if (view == MAP_FAILED) {
    posix::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  try {
    Views().Add(view, span);
  } catch (...) {
    munmap(view, span);
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return nullptr;
  }
  return view;
}

// A file that still fits in the view's span needs no call at all; beyond
// it, mremap keeps the pages already mapped and adds the new ones behind
// them, moving the whole view only when the address space behind it is
// taken. On failure the view stays as it was.
bool RemapWholeFile(FileHandle file, MappingHandle* mapping, void** view) {
  if (file == nullptr || file == InvalidFileHandle() || *mapping == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  // The mapping's file was found mappable when the mapping was made; only
  // its length can have changed, and lseek tells that most cheaply.
  const off_t end = lseek((*mapping)->fd, 0, SEEK_END);
  if (end < 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  std::size_t length = 0;
  if (!ViewableLength(end, &length)) return false;
  std::size_t oldSpan = 0;
  if (*view == nullptr || !Views().Find(*view, &oldSpan)) {
    SetThreadLastError(win32::kErrorInvalidAddress);
    return false;
  }
  if (length > oldSpan) {
    std::size_t span = ViewSpan(length);
    void* moved = mremap(*view, oldSpan, span, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED && errno == ENOMEM && span > length) {
      span = length;  // short of address space: no room ahead, as above
      moved = mremap(*view, oldSpan, span, MREMAP_MAYMOVE);
    }
    if (moved == MAP_FAILED) {
      posix::SetLastErrorFromErrno(errno);
      return false;
    }
    Views().Update(*view, moved, span);
    *view = moved;
  }
  (*mapping)->length = length;
  return true;
}

bool UnmapWholeView(void* view) {
  std::size_t length = 0;
  if (view == nullptr || !Views().Take(view, &length)) {
    SetThreadLastError(win32::kErrorInvalidAddress);
    return false;
  }
  if (munmap(view, length) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace vornelix
