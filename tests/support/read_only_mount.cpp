/*
 * Records the data file's bytes, lets the child work through its read-only mount, then compares
 * the bytes again. The assertions and the skip return from this helper only, so a caller's later
 * statements would still run.
 */
#include "support/read_only_mount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "support/child_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {

void ExpectChildReadsOnAReadOnlyMount(const char* child) {
  TempDir dir;
  {
    // The inner scope destroys the list before the bytes are recorded and the child starts.
    FileTCList list(dir.path().c_str());
    ASSERT_TRUE(list.Add("example.com", "sid"));
    ASSERT_TRUE(list.Add("EXAMPLE.COM", "pref"));
    ASSERT_TRUE(list.Add("tracker.net", "uid"));
  }
  const std::vector<unsigned char> before =
      ReadFileBytes(dir.File(DataFile::kFileName));
  // The report needs a directory of its own, since the child sees `dir` read-only.
  TempDir scratch;
  const std::string report = scratch.File("report");
  ChildProcess started = ChildProcess::Start(child, {dir.path(), report});
  ASSERT_TRUE(started.IsStarted());
  const int code = started.Wait();
  if (code == kNoMountNamespaceExit)
    GTEST_SKIP() << "needs a mount namespace of its own (root)";
  const std::vector<unsigned char> text = ReadFileBytes(report);
  EXPECT_EQ(code, 0) << std::string(text.begin(), text.end());
  EXPECT_EQ(ReadFileBytes(dir.File(DataFile::kFileName)), before);
}

}  // namespace testing
}  // namespace vornelix
