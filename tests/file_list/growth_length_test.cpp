// The lengths a data file goes through as a list grows it: whole chunks, as
// many as each add needs, whatever the way the file is lengthened (blocks
// taken ahead of the length, the view following it). A table of the adds
// after which the length changed, and to what.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "support/data_file.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::TempDir;

struct LengthStep {
  int adds;  // after this many adds
  std::uint64_t bytes;
};

TEST(GrowthLengthTest, EveryAddLeavesTheLengthTheChunksGive) {
  const LengthStep expected[] = {
      {0, 5248},     {1, 10496},    {18, 15744},   {21, 20992},   {27, 31488},
      {32, 47232},   {41, 62976},   {62, 68224},   {93, 78720},   {110, 120704},
      {140, 173184}, {210, 204672}, {247, 293888}, {315, 414592}, {372, 556288},
  };
  TempDir dir;
  const std::string path = dir.File(DataFile::kFileName);
  FileTCList list(dir.path().c_str());
  std::vector<LengthStep> seen{{0, testing::FileSize(path)}};
  for (int i = 0; i < 400; ++i) {
    const std::string group =
        "group" + std::to_string(i / 7) + std::string(i % 11 * 9, 'g');
    const std::string cookie =
        "cookie" + std::to_string(i) + std::string(i % 13 * 17, 'c');
    list.Add(group.c_str(), cookie.c_str());
    if (i % 50 == 49) list.Remove(group.c_str(), nullptr);
    const std::uint64_t bytes = testing::FileSize(path);
    if (bytes != seen.back().bytes) seen.push_back({i + 1, bytes});
  }
  ASSERT_EQ(seen.size(), sizeof expected / sizeof expected[0]);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].adds, expected[k].adds) << k;
    EXPECT_EQ(seen[k].bytes, expected[k].bytes) << k;
  }
}

}  // namespace
}  // namespace vornelix
