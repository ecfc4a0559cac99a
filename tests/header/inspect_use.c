/* Every use that a host makes of the inspection library's header, in a file
 * that is C99 and C++11 alike: scripts/check-header.sh compiles it, with
 * nothing but -Iinclude, as every C standard from C99 and every C++ standard
 * from C++11 with every warning that a host may turn on, and fails on any
 * warning. Nothing here runs. */
#include "vornelix_inspect.h"

#if VORNELIX_INSPECT_E_UNEXPECTED >= 0 || VORNELIX_INSPECT_E_WIN32 >= 0
#error "the failure codes are not negative in the preprocessor"
#endif

static const char* CodeName(int result) {
  switch (result) {
    case VORNELIX_INSPECT_OK:
      return "VORNELIX_INSPECT_OK";
    case VORNELIX_INSPECT_LISTED:
      return "VORNELIX_INSPECT_LISTED";
    case VORNELIX_INSPECT_NOT_LISTED:
      return "VORNELIX_INSPECT_NOT_LISTED";
    case VORNELIX_INSPECT_STOPPED:
      return "VORNELIX_INSPECT_STOPPED";
    case VORNELIX_INSPECT_E_WIN32:
      return "VORNELIX_INSPECT_E_WIN32";
    case VORNELIX_INSPECT_E_INVALID_ARG:
      return "VORNELIX_INSPECT_E_INVALID_ARG";
    case VORNELIX_INSPECT_E_UNEXPECTED:
      return "VORNELIX_INSPECT_E_UNEXPECTED";
    default:
      return "unknown";
  }
}

static const char* StateName(const VornelixInspectFile* file) {
  switch (file->state) {
    case VORNELIX_INSPECT_FILE_DATA:
      return "data";
    case VORNELIX_INSPECT_FILE_EMPTY:
      return "empty";
    case VORNELIX_INSPECT_FILE_SHORT:
      return "short";
    case VORNELIX_INSPECT_FILE_FOREIGN:
      return "foreign";
    case VORNELIX_INSPECT_FILE_TOO_LONG:
      return "too long";
    default:
      return "unknown";
  }
}

static int VORNELIX_INSPECT_CALL Visit(void* context, const char* group,
                                       const char* cookie) {
  (void)context;
  return group[0] == cookie[0];
}

int UseEveryFunction(const char* dir);
int UseEveryFunction(const char* dir) {
  VornelixInspect* inspect = 0;
  VornelixInspectFindings* findings = 0;
  VornelixInspectFile file;
  VornelixInspectEntryCallback callback = Visit;
  unsigned long count = 0;
  unsigned long code = 0;
  unsigned long bytes = 0;
  unsigned char buffer[16];
  int systemError = 0;
  int result = vornelixInspectOpen(dir, &inspect);
  if (result < 0) {
    vornelixInspectLastError(&code, &systemError);
    return CodeName(result)[0] + (code == 2u ? 1 : 0) + systemError;
  }
  result = vornelixInspectDescribe(inspect, &file);
  if (result == VORNELIX_INSPECT_OK && StateName(&file)[0] == 'd') ++result;
  result += vornelixInspectCount(inspect, &count);
  result += vornelixInspectIsListed(inspect, "group", "cookie");
  result += vornelixInspectWalk(inspect, callback, 0);
  result += vornelixInspectCopy(inspect, buffer, sizeof buffer, &bytes);
  if (vornelixInspectCheck(inspect, &findings) == VORNELIX_INSPECT_OK &&
      vornelixInspectFindingCount(findings) > 0) {
    result += vornelixInspectFindingKind(findings, 0)[0];
    result += vornelixInspectFindingText(findings, 0)[0];
  }
  vornelixInspectFreeFindings(findings);
  result += vornelixInspectClose(inspect);
  return result;
}
