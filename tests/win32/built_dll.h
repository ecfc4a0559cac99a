// The built vornelix.dll, loaded by file name from the folder of the test
// binary, as a host would load it. The test binary also links the library
// statically; the DLL keeps its own copy of every variable, so the two are
// two separate libraries in one process.
#pragma once

#include <windows.h>

#include <string>

namespace vornelix {
namespace testing {

// The full path of the built DLL: the folder of this test binary and the
// file name that the build passes in VORNELIX_LIBRARY_FILE.
inline std::string BuiltDllPath() {
  char self[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, length);
  std::string::size_type slash = path.find_last_of("\\/");
  path.erase(slash == std::string::npos ? 0 : slash + 1);
  return path + VORNELIX_LIBRARY_FILE;
}

// A loaded copy of the DLL, freed by the destructor.
class LoadedDll {
 public:
  LoadedDll() : module_(LoadLibraryA(BuiltDllPath().c_str())) {}
  ~LoadedDll() { Unload(); }
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  bool IsLoaded() const { return module_ != nullptr; }
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

  // The export of that name as a function of type F, or null.
  template <typename F>
  F Function(const char* name) const {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

}  // namespace testing
}  // namespace vornelix
