// The whole data file mapped with write access. Every process's view of the
// same file shows the same bytes: the views share the system's page cache.
#include "platform/platform.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

using win32backend::FromWin32;
using win32backend::ToWin32;

MappingHandle CreateWholeFileMapping(FileHandle file) {
  // Maximum size 0/0: the mapping spans the file as it is now. An empty file
  // cannot be mapped; the system reports ERROR_FILE_INVALID for it.
  HANDLE mapping = ::CreateFileMappingA(
      ToWin32(file), nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 0, nullptr);
  return FromWin32<MappingHandle>(mapping);
}

bool CloseMapping(MappingHandle mapping) {
  return ::CloseHandle(ToWin32(mapping)) != FALSE;
}

void* MapWholeView(MappingHandle mapping) {
  return ::MapViewOfFile(ToWin32(mapping), FILE_MAP_WRITE, 0, 0, 0);
}

bool UnmapWholeView(void* view) { return ::UnmapViewOfFile(view) != FALSE; }

// A view cannot grow in place: the new mapping and view are made first, so
// that a failure leaves the old ones in use, and only then released.
bool RemapWholeFile(FileHandle file, MappingHandle* mapping, void** view) {
  MappingHandle grown = CreateWholeFileMapping(file);
  if (grown == nullptr) return false;
  void* grownView = MapWholeView(grown);
  if (grownView == nullptr) {
    const DWORD error = ::GetLastError();
    CloseMapping(grown);
    ::SetLastError(error);
    return false;
  }
  UnmapWholeView(*view);
  CloseMapping(*mapping);
  *mapping = grown;
  *view = grownView;
  return true;
}

}  // namespace platform
}  // namespace vornelix
