// The DLL's entry point. Loading and unloading do no work of their own:
// the list exists only between vornelixInitialize and vornelixFinalize, and
// a list that the host left in place is not destroyed on unload (the
// process may be ending, with other threads already gone). Linked into
// vornelix.dll only, never into the static library or the programs.
#include "platform/win32/win32_handle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                               LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
