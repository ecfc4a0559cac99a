// File mappings with the semantics of CreateFileMappingA over a whole file,
// MapViewOfFile and UnmapViewOfFile.
//
// A view's length is what munmap needs but UnmapViewOfFile is not given, so
// every view is recorded with its length until it is unmapped.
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

 private:
  std::mutex guard_;
  std::map<void*, std::size_t> views_;
};

ViewRegistry& Views() {
  static ViewRegistry* registry = new ViewRegistry;
  return *registry;
}

// The length of a file that can be mapped: a regular file, not empty, and
// not longer than this process can address.
bool MappableLength(int fd, std::size_t* length) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    SetThreadLastError(win32::kErrorFileInvalid);
    return false;
  }
  if (static_cast<std::uint64_t>(status.st_size) >
      std::numeric_limits<std::size_t>::max()) {
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return false;
  }
  *length = static_cast<std::size_t>(status.st_size);
  return true;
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
  void* view = mmap(nullptr, mapping->length, PROT_READ | PROT_WRITE,
                    MAP_SHARED, mapping->fd, 0);
  if (view == MAP_FAILED) {
    posix::SetLastErrorFromErrno(errno);
    return nullptr;
  }
  try {
    Views().Add(view, mapping->length);
  } catch (...) {
    munmap(view, mapping->length);
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return nullptr;
  }
  return view;
}

// mremap keeps the pages of the old extent mapped and adds the new ones
// behind them, moving the whole view only when the address space behind it
// is taken.
bool RemapWholeFile(FileHandle file, MappingHandle* mapping, void** view) {
  if (file == nullptr || file == InvalidFileHandle() || *mapping == nullptr) {
    SetThreadLastError(win32::kErrorInvalidHandle);
    return false;
  }
  std::size_t length = 0;
  if (!MappableLength((*mapping)->fd, &length)) return false;
  std::size_t oldLength = 0;
  if (*view == nullptr || !Views().Take(*view, &oldLength)) {
    SetThreadLastError(win32::kErrorInvalidAddress);
    return false;
  }
  void* moved = mremap(*view, oldLength, length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) {
    posix::SetLastErrorFromErrno(errno);
    Views().Add(*view, oldLength);
    return false;
  }
  try {
    Views().Add(moved, length);
  } catch (...) {
    munmap(moved, length);
    *view = nullptr;
    SetThreadLastError(win32::kErrorNotEnoughMemory);
    return false;
  }
  (*mapping)->length = length;
  *view = moved;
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
