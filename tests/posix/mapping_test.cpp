// Views on POSIX reserve address space beyond the end of the file; a process
// that is short of address space gets views of the file's length instead,
// and growth still works.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The process's address space in bytes, as the kernel counts it.
std::size_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// args: file path. The address space left fits the file and its growth but
// not the room ahead that views take when they can.
VORNELIX_CHILD(posix_views_short_of_address_space) {
  const std::string path = args.at(0);
  bool created = false;
  platform::ScopedFile file(
      platform::OpenDataFile(path.c_str(), platform::FileAccess::kReadWrite,
                             platform::FileCreation::kOpenOrCreate, &created));
  if (!file.IsValid()) return 2;
  if (truncate(path.c_str(), 64 * kMiB) != 0) return 3;
  const std::size_t inUse = AddressSpaceInUse();
  if (inUse == 0) return 4;
  rlimit limit{inUse + 100 * kMiB, inUse + 100 * kMiB};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 5;
  platform::FileView view;
  if (!view.Map(file.Get(), platform::FileAccess::kReadWrite)) return 7;
  static_cast<volatile char*>(view.Base())[64 * kMiB - 1] = 1;
  if (truncate(path.c_str(), 80 * kMiB) != 0) return 8;
  if (!view.Extend(file.Get())) return 9;
  static_cast<volatile char*>(view.Base())[80 * kMiB - 1] = 2;
  if (static_cast<volatile char*>(view.Base())[64 * kMiB - 1] != 1) return 10;
  view.Unmap();
  return 0;
}

TEST(ViewPosixTest, ShortOfAddressSpaceAViewCoversTheFileAlone) {
  TempDir temp;
  ChildProcess child = ChildProcess::Start("posix_views_short_of_address_space",
                                           {temp.File("data.bin")});
  ASSERT_TRUE(child.IsStarted());
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace vornelix
