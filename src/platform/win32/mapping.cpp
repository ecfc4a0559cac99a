// Views of whole files through a file mapping object. Every process's view
// of the same file shows the same bytes: the views share the system's page
// cache.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

using win32backend::FromWin32;
using win32backend::ToWin32;

namespace {

// A mapping object and its view, made together.
struct WholeView {
  HANDLE mapping = nullptr;
  void* base = nullptr;
  std::uint64_t length = 0;
};

bool MapWhole(FileHandle file, FileAccess access, WholeView* made) {
  if (!QueryFileLength(file, &made->length)) return false;
  // Maximum size 0/0: the mapping spans the file as it is now. An empty
  // file cannot be mapped; the system reports ERROR_FILE_INVALID for it.
  const bool writable = access == FileAccess::kReadWrite;
  made->mapping = ::CreateFileMappingA(
      ToWin32(file), nullptr,
      writable ? PAGE_READWRITE | SEC_COMMIT : PAGE_READONLY, 0, 0, nullptr);
  if (made->mapping == nullptr) return false;
  made->base = ::MapViewOfFile(
      made->mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  if (made->base != nullptr) return true;
  const DWORD error = ::GetLastError();
  ::CloseHandle(made->mapping);
  ::SetLastError(error);
  return false;
}

}  // namespace

bool FileView::Map(FileHandle file, FileAccess access) {
  Unmap();
  WholeView made;
  if (!MapWhole(file, access, &made)) return false;
  mapping_ = FromWin32<MappingHandle>(made.mapping);
  base_ = made.base;
  length_ = made.length;
  span_ = static_cast<std::size_t>(made.length);
  access_ = access;
  return true;
}

// A view cannot grow in place: the new mapping and view are made first, so
// that a failure leaves the old ones in use, and only then released.
bool FileView::Extend(FileHandle file) {
  if (base_ == nullptr) {
    ::SetLastError(ERROR_INVALID_ADDRESS);
    return false;
  }
  WholeView made;
  if (!MapWhole(file, access_, &made)) return false;
  Unmap();
  mapping_ = FromWin32<MappingHandle>(made.mapping);
  base_ = made.base;
  length_ = made.length;
  span_ = static_cast<std::size_t>(made.length);
  return true;
}

// The length is asked again: a view of a file on Windows is made from its
// present length.
bool FileView::ExtendTo(FileHandle file, std::uint64_t) { return Extend(file); }

void FileView::Prefault(std::uint64_t, std::uint64_t) {}

// The view stays valid after its mapping object is closed, as the system
// keeps the section while any view of it exists.
void FileView::Unmap() {
  if (base_ != nullptr) ::UnmapViewOfFile(base_);
  if (mapping_ != nullptr) ::CloseHandle(ToWin32(mapping_));
  mapping_ = nullptr;
  base_ = nullptr;
  length_ = 0;
  span_ = 0;
}

}  // namespace platform
}  // namespace vornelix
