// The inspection library on a read-only mount: the lock file may not be
// written there, so each read is a checked copy, and every read answers as
// on a writable directory while nothing of the directory changes. The tests
// run as root, for whom a file's mode stops no writer, so only a mount
// refuses the opens that ask to write.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/read_only_mount.h"
#include "support/small_disk.h"
#include "vornelix_inspect.h"

namespace vornelix {
namespace {

int VORNELIX_INSPECT_CALL Collect(void* context, const char* group,
                                  const char* cookie) {
  *static_cast<std::string*>(context) +=
      std::string(group) + "\t" + cookie + "\n";
  return 0;
}

// args: a directory with a data file, a report file. Mounts the directory
// again read-only in a mount namespace of its own and reads it through the
// library; writes what went wrong to the report.
VORNELIX_CHILD(inspect_reads_a_read_only_mount) {
  const std::string dir = args.at(0);
  std::ofstream report(args.at(1), std::ios::binary);
  const testing::Remount remount = testing::RemountReadOnly(dir);
  if (remount == testing::Remount::kNoNamespace)
    return testing::kNoMountNamespaceExit;
  if (remount != testing::Remount::kDone) return 3;
  VornelixInspect* inspect = nullptr;
  if (vornelixInspectOpen(dir.c_str(), &inspect) != VORNELIX_INSPECT_OK) {
    return 6;
  }
  int wrong = 0;
  unsigned long count = 0;
  if (vornelixInspectCount(inspect, &count) != VORNELIX_INSPECT_OK ||
      count != 3) {
    report << "count: " << count << "\n";
    ++wrong;
  }
  std::string walked;
  if (vornelixInspectWalk(inspect, Collect, &walked) != VORNELIX_INSPECT_OK ||
      walked != "example.com\tsid\nexample.com\tpref\ntracker.net\tuid\n") {
    report << "walk:\n" << walked;
    ++wrong;
  }
  if (vornelixInspectIsListed(inspect, "Example.Com", "PREF") !=
      VORNELIX_INSPECT_LISTED) {
    report << "example.com / pref is not listed\n";
    ++wrong;
  }
  VornelixInspectFindings* findings = nullptr;
  if (vornelixInspectCheck(inspect, &findings) != VORNELIX_INSPECT_OK ||
      vornelixInspectFindingCount(findings) != 0) {
    report << "the check found " << vornelixInspectFindingCount(findings)
           << " problems\n";
    ++wrong;
  }
  vornelixInspectFreeFindings(findings);
  vornelixInspectClose(inspect);
  return wrong == 0 ? 0 : 1;
}

TEST(InspectReadOnlyMountTest, ReadsAsOnAWritableDirectory) {
  testing::ExpectChildReadsOnAReadOnlyMount("inspect_reads_a_read_only_mount");
}

}  // namespace
}  // namespace vornelix
