/* A host built for the MSVC ABI (clang --target=*-pc-windows-msvc, lld-link)
 * against vornelix.lib, with no C runtime: its own entry point, and imports
 * from vornelix.dll and KERNEL32 alone. It runs the four exports on the
 * directory named by the environment variable VORNELIX_HOST_DIR and exits
 * 0 when every result is the documented one, 1 otherwise.
 */
#include "vornelix.h"

/* The few KERNEL32 functions the host needs, declared here since no
 * Windows SDK headers are at hand for this ABI. */
typedef void* Handle;
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* bytes,
                                              unsigned long count,
                                              unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(
    const char* name, char* buffer, unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void Print(const char* text) {
  unsigned long length = 0;
  unsigned long written = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static int failures;

static void Expect(const char* call, int result, int expected) {
  if (result == expected) return;
  Print("msvc host: unexpected result of ");
  Print(call);
  Print("\r\n");
  ++failures;
}

/* dir followed by "\missing", in `buffer` of `size` bytes. */
static void MissingBelow(const char* dir, char* buffer, unsigned long size) {
  const char* tail = "\\missing";
  unsigned long at = 0;
  while (*dir != '\0' && at + 1 < size) buffer[at++] = *dir++;
  while (*tail != '\0' && at + 1 < size) buffer[at++] = *tail++;
  buffer[at] = '\0';
}

void __cdecl HostMain(void) {
  char dir[261];
  char missing[300];
  unsigned long length =
      GetEnvironmentVariableA("VORNELIX_HOST_DIR", dir, sizeof dir);
  if (length == 0 || length >= sizeof dir) {
    Print("msvc host: set VORNELIX_HOST_DIR to a directory\r\n");
    ExitProcess(2);
  }
  MissingBelow(dir, missing, sizeof missing);

  /* The last error crosses the DLL boundary to the host. */
  Expect("vornelixInitialize(missing)", vornelixInitialize(missing),
         TC_E_WIN32);
  Expect("GetLastError() after it", (int)GetLastError(), 3);

  Expect("vornelixInitialize(dir)", vornelixInitialize(dir), TC_OK);
  Expect("vornelixInitialize(dir) again", vornelixInitialize(dir),
         TC_E_ALREADY_INITIALIZED);
  Expect("vornelixAddTrackingCookie(ads, Uid)",
         vornelixAddTrackingCookie("ads", "Uid"), TC_ADDED);
  Expect("vornelixAddTrackingCookie(ADS, uid)",
         vornelixAddTrackingCookie("ADS", "uid"), TC_ALREADY_LISTED);
  Expect("vornelixAddTrackingCookie(ads, \"\")",
         vornelixAddTrackingCookie("ads", ""), TC_E_INVALID_ARG);
  Expect("vornelixRemoveTrackingCookie(ads, NULL)",
         vornelixRemoveTrackingCookie("ads", 0), TC_OK);
  Expect("vornelixAddTrackingCookie(ads, uid) after the removal",
         vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
  Expect("vornelixFinalize()", vornelixFinalize(), TC_OK);
  Expect("vornelixFinalize() again", vornelixFinalize(), TC_E_NOT_INITIALIZED);

  /* The entry stays in the data file; a process-local list starts empty. */
  Expect("vornelixInitialize(dir) anew", vornelixInitialize(dir), TC_OK);
  Expect("vornelixAddTrackingCookie(Ads, UID) anew",
         vornelixAddTrackingCookie("Ads", "UID"), TC_ALREADY_LISTED);
  Expect("vornelixFinalize() anew", vornelixFinalize(), TC_OK);
  Expect("vornelixInitialize(NULL)", vornelixInitialize(0), TC_OK);
  Expect("vornelixAddTrackingCookie(ads, uid) in memory",
         vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
  Expect("vornelixFinalize() in memory", vornelixFinalize(), TC_OK);

  if (failures != 0) ExitProcess(1);
  Print("msvc host: vornelix " VORNELIX_VERSION_STRING ": ok\r\n");
  ExitProcess(0);
}
