/* A host that uses vornelix as an outside project does: built against an
 * installed vornelix through pkg-config or find_package, or with vornelix
 * added as a sub-project. It runs the four exports on the directory given
 * as its argument, checks the version macros and what a Linux host reads
 * in errno, and exits 0 when every result is the documented one.
 *
 *   host DIR
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vornelix.h>

#if !defined(VORNELIX_VERSION_MAJOR) || VORNELIX_VERSION_MAJOR != 1 || \
    VORNELIX_VERSION_MINOR < 2
#error "vornelix.h of version 1.2 or later expected"
#endif

static int failures;

static void Expect(const char* call, long result, long expected) {
  if (result == expected) return;
  fprintf(stderr, "host: %s gave %ld, expected %ld\n", call, result, expected);
  ++failures;
}

int main(int argc, char** argv) {
  char version[32];
  char missing[4096];
  if (argc != 2) {
    fprintf(stderr, "usage: host DIR\n");
    return 2;
  }
  const char* dir = argv[1];

  snprintf(version, sizeof version, "%d.%d.%d", VORNELIX_VERSION_MAJOR,
           VORNELIX_VERSION_MINOR, VORNELIX_VERSION_PATCH);
  Expect("strcmp(VORNELIX_VERSION_STRING, MAJOR.MINOR.PATCH)",
         strcmp(version, VORNELIX_VERSION_STRING), 0);

  /* A host tells a missing directory from a refused file by errno. */
  snprintf(missing, sizeof missing, "%s/missing", dir);
  errno = 0;
  Expect("vornelixInitialize(missing)", vornelixInitialize(missing),
         TC_E_WIN32);
  Expect("errno after it", errno, ENOENT);

  Expect("vornelixInitialize(dir)", vornelixInitialize(dir), TC_OK);
  Expect("vornelixAddTrackingCookie(ads, Uid)",
         vornelixAddTrackingCookie("ads", "Uid"), TC_ADDED);
  Expect("vornelixAddTrackingCookie(ADS, uid)",
         vornelixAddTrackingCookie("ADS", "uid"), TC_ALREADY_LISTED);
  Expect("vornelixRemoveTrackingCookie(ads, NULL)",
         vornelixRemoveTrackingCookie("ads", NULL), TC_OK);
  Expect("vornelixAddTrackingCookie(ads, uid)",
         vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
  Expect("vornelixFinalize()", vornelixFinalize(), TC_OK);
  Expect("vornelixFinalize() again", vornelixFinalize(), TC_E_NOT_INITIALIZED);
  Expect("vornelixInitialize(dir) anew", vornelixInitialize(dir), TC_OK);
  Expect("vornelixAddTrackingCookie(Ads, UID) anew",
         vornelixAddTrackingCookie("Ads", "UID"), TC_ALREADY_LISTED);
  Expect("vornelixFinalize() anew", vornelixFinalize(), TC_OK);

  if (failures != 0) return 1;
  printf("host: vornelix %s: ok\n", VORNELIX_VERSION_STRING);
  return 0;
}
