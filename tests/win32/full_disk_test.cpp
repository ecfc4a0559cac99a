// A full disk when the data file is lengthened on Windows: for a new file's
// first chunk and for growth. SetEndOfFile alone may leave the new bytes
// without blocks (under Wine, a sparse file on the Linux side), and the
// first write of such a page through the view then faults and ends the
// host; written as zeros, the new bytes fail the lengthening with
// ERROR_DISK_FULL instead, and the file keeps its old length.
//
// Needs a small file system of its own: VORNELIX_SMALL_DISK names an empty
// directory on one (test.sh mounts a small tmpfs for the Wine runs when it
// runs as root). Without it the test is skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "store/file_layout.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::ChildProcess;

bool WriteNewFile(const std::string& path, std::size_t bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static const char kBytes[64 * 1024] = {1};
  // Ever smaller writes once the disk refuses a part, down to single bytes.
  for (DWORD part = sizeof kBytes; part > 0 && bytes > 0; part /= 4) {
    DWORD written = 0;
    while (bytes >= part && WriteFile(file, kBytes, part, &written, nullptr) &&
           written == part) {
      bytes -= part;
    }
  }
  FlushFileBuffers(file);
  CloseHandle(file);
  return true;
}

// Fills the disk but for `sparePages` pages of 4 KiB. Wine lengthens a
// file by writing a byte at its new end, which takes the page there; a
// spare page or two let that write succeed, and leave the pages before it
// without blocks.
bool FillDisk(const std::string& filler, std::size_t sparePages) {
  const std::string spare = filler + ".spare";
  if (sparePages > 0 && !WriteNewFile(spare, sparePages * 4096)) return false;
  const bool filled = WriteNewFile(filler, ~std::size_t{0});
  return (sparePages == 0 || DeleteFileA(spare.c_str())) && filled;
}

// args: dir, filler path, "new" (the disk fills before the list is
// created) or "growth" (after its first add), spare pages. Adds until the
// disk refuses.
VORNELIX_CHILD(win32_full_disk) {
  const std::string dir = args.at(0);
  const std::string path = DataFile::ComposePath(dir.c_str());
  const bool growth = args.at(2) == "growth";
  const std::size_t spare = std::strtoul(args.at(3).c_str(), nullptr, 10);
  try {
    if (!growth && !FillDisk(args.at(1), spare)) return 2;
    FileTCList list(dir.c_str());
    if (growth) {
      if (!list.Add("before", "the disk is full")) return 3;
      if (!FillDisk(args.at(1), spare)) return 4;
    }
    for (int i = 0; i < 100000; ++i) {
      list.Add("growth", std::to_string(i).c_str());
    }
    return 5;
  } catch (const TCList::Exception& error) {
    std::fprintf(stderr, "the list gave %u\n", error.Code());
    if (error.Code() != ERROR_DISK_FULL) return 6;
  }
  // The length came back to what it was: nothing, or whole chunks.
  return testing::FileSize(path) % kFileChunkBytes == 0 ? 0 : 7;
}

struct FullDiskCase {
  const char* call;
  std::size_t sparePages;
};

class FullDiskWindowsTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskWindowsTest, LengtheningFailsWithDiskFullAndNoFault) {
  const char* disk = std::getenv("VORNELIX_SMALL_DISK");
  if (disk == nullptr || disk[0] == '\0') {
    GTEST_SKIP() << "VORNELIX_SMALL_DISK names no small file system";
  }
  const FullDiskCase& c = GetParam();
  const std::filesystem::path dir =
      std::filesystem::path(disk) /
      ("full-" + std::string(c.call) + "-" + std::to_string(c.sparePages) +
       "-" + std::to_string(GetCurrentProcessId()));
  const std::filesystem::path filler = dir.string() + ".filler";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  ChildProcess child = ChildProcess::Start(
      "win32_full_disk",
      {dir.string(), filler.string(), c.call, std::to_string(c.sparePages)});
  ASSERT_TRUE(child.IsStarted());
  const int code = child.Wait();
  std::error_code ignored;
  std::filesystem::remove(filler, ignored);
  std::filesystem::remove_all(dir, ignored);
  // Anything else: the host ended with an unhandled fault.
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskWindowsTest,
    ::testing::Values(FullDiskCase{"new", 0}, FullDiskCase{"new", 1},
                      FullDiskCase{"new", 2}, FullDiskCase{"growth", 0},
                      FullDiskCase{"growth", 1}, FullDiskCase{"growth", 2},
                      FullDiskCase{"growth", 3}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) {
      return std::string(info.param.call) + "WithSparePages" +
             std::to_string(info.param.sparePages);
    });

}  // namespace
}  // namespace vornelix
