// Seeds that no other process can predict: each call and each process
// gets its own, and asking for one leaves the last error alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

TEST(SeedTest, EveryCallGivesAnotherSeedAndKeepsTheLastError) {
  platform::SetThreadLastError(win32::kErrorDiskFull);
  std::set<std::uint64_t> seeds;
  for (int i = 0; i < 64; ++i) seeds.insert(platform::UnpredictableSeed());
  EXPECT_EQ(seeds.size(), 64u);
  EXPECT_EQ(platform::GetThreadLastError(), win32::kErrorDiskFull);
}

// args: file that gets the seed.
VORNELIX_CHILD(seed_report) {
  std::ofstream(args.at(0)) << platform::UnpredictableSeed();
  return 0;
}

TEST(SeedTest, EveryProcessGetsAnotherSeed) {
  TempDir temp;
  std::set<std::uint64_t> seeds{platform::UnpredictableSeed()};
  for (int i = 0; i < 3; ++i) {
    const std::string file = temp.File("seed" + std::to_string(i));
    ASSERT_EQ(ChildProcess::Start("seed_report", {file}).Wait(), 0);
    std::ifstream in(file);
    std::uint64_t seed = 0;
    ASSERT_TRUE(in >> seed);
    seeds.insert(seed);
  }
  EXPECT_EQ(seeds.size(), 4u);
}

}  // namespace
}  // namespace vornelix
