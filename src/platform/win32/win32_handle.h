// Conversions between the seam's opaque handle types and Win32 HANDLEs.
//
// The seam's handle types are pointers to structs that are never defined on
// Windows: a value of one of them is a HANDLE, unchanged. Only the files of
// this backend convert; nothing else may look inside a handle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vornelix {
namespace platform {
namespace win32backend {

template <typename Handle>
HANDLE ToWin32(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

template <typename Handle>
Handle FromWin32(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

}  // namespace win32backend
}  // namespace platform
}  // namespace vornelix
