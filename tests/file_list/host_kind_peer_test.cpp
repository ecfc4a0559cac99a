// Hosts of one kind share a data file; hosts of two kinds (a Linux host and
// a Windows host under Wine, or Windows hosts of two Wine prefixes) refuse
// each other. The children here are the hosts that tests/host_kinds.sh
// starts natively and under Wine, in prefixes of their own, on one file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

std::string DataPath(const std::string& dir) {
  return DataFile::ComposePath(dir.c_str());
}

// args: dir, ready file, stop file. Has the file open from the ready file
// until the stop file.
VORNELIX_CHILD(host_kind_hold) {
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  const int added = vornelixAddTrackingCookie("kind", "held");
  if (added != TC_ADDED && added != TC_ALREADY_LISTED) return 3;
  testing::WriteFileBytes(args.at(1), {});
  if (!testing::WaitForFile(args.at(2))) return 4;
  return vornelixFinalize() == TC_OK ? 0 : 5;
}

// args: dir. 0 when initialising is refused with ERROR_SHARING_VIOLATION
// and the data file keeps its bytes.
VORNELIX_CHILD(host_kind_refused) {
  const std::vector<unsigned char> before =
      testing::ReadFileBytes(DataPath(args.at(0)));
  const int result = vornelixInitialize(args.at(0).c_str());
  const std::uint32_t error = platform::GetThreadLastError();
  if (result == TC_OK) {
    vornelixFinalize();
    return 1;
  }
  if (result != TC_E_WIN32 || error != win32::kErrorSharingViolation) return 2;
  return testing::ReadFileBytes(DataPath(args.at(0))) == before ? 0 : 3;
}

// args: dir, cookie. 0 when the host gets the file, finds the held entry
// and adds one of its own.
VORNELIX_CHILD(host_kind_joins) {
  if (vornelixInitialize(args.at(0).c_str()) != TC_OK) return 2;
  const bool held =
      vornelixAddTrackingCookie("kind", "held") == TC_ALREADY_LISTED;
  const bool added =
      vornelixAddTrackingCookie("kind", args.at(1).c_str()) == TC_ADDED;
  vornelixFinalize();
  return held && added ? 0 : 3;
}

// Two lists of one process, and a second process of the same kind, share
// the file and its lock; the kind lock keeps none of them out.
TEST(HostKindPeerTest, HostsOfOneKindShareTheFile) {
  testing::TempDir dir;
  FileTCList first(dir.path().c_str());
  FileTCList second(dir.path().c_str());
  EXPECT_TRUE(first.Add("kind", "held"));
  EXPECT_FALSE(second.Add("KIND", "HELD"));
  EXPECT_EQ(
      testing::ChildProcess::Start("host_kind_joins", {dir.path(), "child"})
          .Wait(),
      0);
  EXPECT_FALSE(first.Add("kind", "child"));
}

}  // namespace
}  // namespace vornelix
