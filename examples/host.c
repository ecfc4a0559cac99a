/* A small host: initialises the library on a directory, adds an entry,
 * adds it again in another case, removes it and finalises, printing what
 * each call returned.
 *
 *   host [DIR]     DIR defaults to the current directory.
 */
#include <stdio.h>

#include "vornelix.h"

/* Runs a fixed script of library calls on one data file and prints each call beside the name of
   its result. Report prints the line and hands the result back, so main can stop when
   initialisation fails; later results are printed but not acted on. The order matters, since each
   call shows the effect of those before it. */
static const char* ResultName(int result) {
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
      return "unknown result";
  }
}

static int Report(const char* call, int result) {
  printf("%-52s -> %s\n", call, ResultName(result));
  return result;
}

int main(int argc, char** argv) {
  /* The empty string names the current directory; NULL would instead create a list in process
     memory, without a file. */
  const char* dir = argc > 1 ? argv[1] : "";
  char call[512];

  /* A long directory is cut in this label only; the library gets the whole string. */
  snprintf(call, sizeof call, "vornelixInitialize(\"%s\")", dir);
  if (Report(call, vornelixInitialize(dir)) != TC_OK) return 1;

  Report("vornelixAddTrackingCookie(\"ads\", \"Uid\")",
         vornelixAddTrackingCookie("ads", "Uid"));
  /* Differs from the first add only in ASCII case, so it should find the entry listed. */
  Report("vornelixAddTrackingCookie(\"ADS\", \"uid\")",
         vornelixAddTrackingCookie("ADS", "uid"));
  Report("vornelixAddTrackingCookie(\"ads\", \"session\")",
         vornelixAddTrackingCookie("ads", "session"));
  /* Matches the entry stored as "Uid", so the add that follows is new again. */
  Report("vornelixRemoveTrackingCookie(\"ads\", \"uid\")",
         vornelixRemoveTrackingCookie("ads", "uid"));
  Report("vornelixAddTrackingCookie(\"ads\", \"uid\")",
         vornelixAddTrackingCookie("ads", "uid"));
  /* Takes out both "uid" and "session", so the script leaves none of its entries in the file for
     the next run. */
  Report("vornelixRemoveTrackingCookie(\"ads\", NULL)",
         vornelixRemoveTrackingCookie("ads", NULL));
  /* An empty name is refused as an invalid argument. */
  Report("vornelixAddTrackingCookie(\"\", \"uid\")",
         vornelixAddTrackingCookie("", "uid"));
  Report("vornelixFinalize()", vornelixFinalize());
  /* The list is already gone, so this one reports TC_E_NOT_INITIALIZED. */
  Report("vornelixFinalize()", vornelixFinalize());
  return 0;
}
