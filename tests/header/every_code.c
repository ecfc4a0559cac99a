/* Every use that a host makes of the public header, in a file that is C89
 * and C++98 alike: scripts/check-header.sh compiles it, with nothing but
 * -Iinclude, as every C and C++ standard with every warning that a host may
 * turn on, and fails on any warning. Nothing here runs. */
#include "vornelix.h"

#if VORNELIX_VERSION_NUMBER < 10201 || VORNELIX_VERSION_MAJOR != 1
#error "the version macros are not constant expressions of this version"
#endif

#if TC_E_UNEXPECTED >= 0 || TC_E_ALREADY_INITIALIZED >= 0
#error "the failure codes are not negative in the preprocessor"
#endif

static const char* CodeName(int result) {
  switch (result) {
    case TC_OK:
      return "TC_OK";
    case TC_ADDED:
      return "TC_ADDED";
    case TC_ALREADY_LISTED:
      return "TC_ALREADY_LISTED";
    case TC_E_ALREADY_INITIALIZED:
      return "TC_E_ALREADY_INITIALIZED";
    case TC_E_NOT_INITIALIZED:
      return "TC_E_NOT_INITIALIZED";
    case TC_E_WIN32:
      return "TC_E_WIN32";
    case TC_E_INVALID_ARG:
      return "TC_E_INVALID_ARG";
    case TC_E_UNEXPECTED:
      return "TC_E_UNEXPECTED";
    default:
      return "unknown";
  }
}

static int IsFailure(int result) { return result < 0; }

static long Widened(void) { return TC_E_WIN32; }

static int Uses(void) {
  const int codes[8] = {TC_OK,
                        TC_ADDED,
                        TC_ALREADY_LISTED,
                        TC_E_ALREADY_INITIALIZED,
                        TC_E_NOT_INITIALIZED,
                        TC_E_WIN32,
                        TC_E_INVALID_ARG,
                        TC_E_UNEXPECTED};
  int result = vornelixInitialize(0);
  int failures = 0;
  int i;
  for (i = 0; i < 8; ++i) failures += IsFailure(codes[i]);
  if (result == TC_E_WIN32 || result != TC_OK) return 1;
  result = vornelixAddTrackingCookie("example.com", "sid");
  if (result == TC_ADDED || result == TC_ALREADY_LISTED) ++failures;
  if (vornelixRemoveTrackingCookie("example.com", 0) == TC_E_UNEXPECTED) {
    return 2;
  }
  if (vornelixFinalize() != TC_OK) return TC_E_NOT_INITIALIZED;
  if (Widened() == TC_E_WIN32) ++failures;
  return CodeName(result)[0] == 'T' ? failures : TC_E_INVALID_ARG;
}

/* Keeps Uses from being unused, in C and C++ alike. */
extern int (*vornelix_header_uses)(void);
int (*vornelix_header_uses)(void) = Uses;
