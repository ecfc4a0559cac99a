// The inspection library on a read-only mount: the lock file may not be
// written there, so each read is a checked copy, and every read answers as
// on a writable directory while nothing of the directory changes. The tests
// run as root, for whom a file's mode stops no writer, so only a mount
// refuses the opens that ask to write.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "support/child_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "vornelix_inspect.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

constexpr int kSkipped = 77;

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
  if (remount == testing::Remount::kNoNamespace) return kSkipped;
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
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    ASSERT_TRUE(list.Add("example.com", "sid"));
    ASSERT_TRUE(list.Add("EXAMPLE.COM", "pref"));
    ASSERT_TRUE(list.Add("tracker.net", "uid"));
  }
  const std::vector<unsigned char> before =
      testing::ReadFileBytes(dir.File(DataFile::kFileName));
  TempDir scratch;
  const std::string report = scratch.File("report");
  ChildProcess child = ChildProcess::Start("inspect_reads_a_read_only_mount",
                                           {dir.path(), report});
  ASSERT_TRUE(child.IsStarted());
  const int code = child.Wait();
  if (code == kSkipped)
    GTEST_SKIP() << "needs a mount namespace of its own (root)";
  const std::vector<unsigned char> text = testing::ReadFileBytes(report);
  EXPECT_EQ(code, 0) << std::string(text.begin(), text.end());
  EXPECT_EQ(testing::ReadFileBytes(dir.File(DataFile::kFileName)), before);
}

}  // namespace
}  // namespace vornelix
