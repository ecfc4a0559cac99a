/* A host of both libraries, as an outside project builds it: through
 * pkg-config or find_package against an installed vornelix. It writes two
 * entries through the four exports into the directory given as its
 * argument, then reads them back through the inspection library, and exits
 * 0 when every result is the documented one.
 *
 *   inspect_host DIR
 */
#include <stdio.h>
#include <string.h>

#include <vornelix.h>
#include <vornelix_inspect.h>

static int failures;

static void Expect(const char* call, long result, long expected) {
  if (result == expected) return;
  fprintf(stderr, "inspect_host: %s gave %ld, expected %ld\n", call, result,
          expected);
  ++failures;
}

static int VORNELIX_INSPECT_CALL Visit(void* context, const char* group,
                                       const char* cookie) {
  int* seen = (int*)context;
  if (strcmp(group, "Example.com") != 0) ++failures;
  if (strcmp(cookie, *seen == 0 ? "sid" : "pref") != 0) ++failures;
  ++*seen;
  return 0;
}

int main(int argc, char** argv) {
  VornelixInspect* inspect = NULL;
  VornelixInspectFindings* findings = NULL;
  unsigned long count = 0;
  int seen = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: inspect_host DIR\n");
    return 2;
  }
  Expect("vornelixInitialize", vornelixInitialize(argv[1]), TC_OK);
  Expect("vornelixAddTrackingCookie",
         vornelixAddTrackingCookie("Example.com", "sid"), TC_ADDED);
  Expect("vornelixAddTrackingCookie",
         vornelixAddTrackingCookie("EXAMPLE.COM", "pref"), TC_ADDED);
  Expect("vornelixFinalize", vornelixFinalize(), TC_OK);

  Expect("vornelixInspectOpen", vornelixInspectOpen(argv[1], &inspect),
         VORNELIX_INSPECT_OK);
  Expect("vornelixInspectCount", vornelixInspectCount(inspect, &count),
         VORNELIX_INSPECT_OK);
  Expect("the count", (long)count, 2);
  Expect("vornelixInspectIsListed",
         vornelixInspectIsListed(inspect, "example.COM", "PREF"),
         VORNELIX_INSPECT_LISTED);
  Expect("vornelixInspectWalk", vornelixInspectWalk(inspect, Visit, &seen),
         VORNELIX_INSPECT_OK);
  Expect("the entries walked", seen, 2);
  Expect("vornelixInspectCheck", vornelixInspectCheck(inspect, &findings),
         VORNELIX_INSPECT_OK);
  Expect("the findings", (long)vornelixInspectFindingCount(findings), 0);
  vornelixInspectFreeFindings(findings);
  Expect("vornelixInspectClose", vornelixInspectClose(inspect),
         VORNELIX_INSPECT_OK);
  if (failures == 0) printf("inspect_host: ok\n");
  return failures == 0 ? 0 : 1;
}
