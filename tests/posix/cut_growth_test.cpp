// A host killed while it lengthened the data file the way an older build
// did (writing zeros page by page, cut off between two pages by the kill):
// the length it leaves is no whole number of chunks. The next host to take
// the lock (found abandoned) makes the file whole again, whether it
// attaches afterwards or had the file open all along, and every entry the
// killed host acknowledged is still listed, in a sound file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "inspect/structure_check.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;

constexpr int kEntries = 60;

std::string Group(int i) { return "group " + std::to_string(i % 7); }
std::string Cookie(int i) { return "cookie " + std::to_string(i); }

class HoldingList : public FileTCList {
 public:
  using FileTCList::FileTCList;
  void Take() { Lock(); }
};

// args: dir. Adds the entries, then, holding the lock, writes one page of
// zeros past the end of the file, as an older build's growth did before a
// kill reached it between two pages, and dies there.
VORNELIX_CHILD(cut_growth_writer) {
  const std::string dir = args.at(0);
  HoldingList list(dir.c_str());
  for (int i = 0; i < kEntries; ++i) {
    if (!list.Add(Group(i).c_str(), Cookie(i).c_str())) return 2;
  }
  list.Take();
  const std::string path = DataFile::ComposePath(dir.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return 4;
  const off_t end = lseek(fd, 0, SEEK_END);
  const std::vector<char> page(4096, 0);
  if (pwrite(fd, page.data(), page.size(), end) != 4096) return 5;
  std::_Exit(9);
}

// args: dir, "open" when the host has the file open before the writer
// starts (otherwise it attaches after the writer's death). Runs the writer
// to its death, then the host's next operations, and checks.
int CutGrowthScenario(const std::vector<std::string>& args) {
  const std::string dir = args.at(0);
  std::unique_ptr<FileTCList> host;
  if (args.at(1) == "open") host = std::make_unique<FileTCList>(dir.c_str());
  ChildProcess writer = ChildProcess::Start("cut_growth_writer", {dir});
  if (!writer.IsStarted() || writer.Wait() != 9) return 10;
  const std::string path = DataFile::ComposePath(dir.c_str());
  if (testing::FileSize(path) % kFileChunkBytes == 0) return 11;
  {
    if (host == nullptr) host = std::make_unique<FileTCList>(dir.c_str());
    for (int i = 0; i < kEntries; ++i) {
      if (host->Add(Group(i).c_str(), Cookie(i).c_str())) return 12;
    }
    if (!host->Add("after", "the kill")) return 13;
    host.reset();
  }
  const testing::Words words = testing::ReadWords(path);
  if (words.size() % kFileChunkWords != 0) return 14;
  const std::vector<Problem> problems =
      CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()));
  return problems.empty() ? 0 : 15;
}

class CutGrowthKillTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CutGrowthKillTest, TheNextHostMakesTheFileWholeAndKeepsEveryEntry) {
  testing::TempDir dir;
  EXPECT_EQ(CutGrowthScenario({dir.path(), GetParam()}), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, CutGrowthKillTest,
                         ::testing::Values("attaching", "open"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace vornelix
