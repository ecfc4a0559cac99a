// A host whose file size limit (RLIMIT_FSIZE) is below a length the data
// file needs: a new file's first chunk, the next growth, or the whole
// chunks that a file left off the chunk is made. Lengthening past the limit
// raises SIGXFSZ, which ends a host that left the signal as the system
// sets it; the library must refuse the length first, with the code of a
// file too large and EFBIG, and leave the file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "inspect/structure_check.h"
#include "store/file_layout.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// args: dir, limit in bytes, what is refused ("initialisation" or "add"),
// another dir. A list opened on the other dir first sets up the lock, so
// that only the data file can meet the limit.
VORNELIX_CHILD(file_size_limited_host) {
  { FileTCList other(args.at(3).c_str()); }
  testing::ScopedFileSizeLimit limit(
      std::strtoull(args.at(1).c_str(), nullptr, 10));
  if (!limit.IsSet()) return 2;
  const char* dir = args.at(0).c_str();
  if (args.at(2) == "initialisation") {
    errno = 0;
    const int result = vornelixInitialize(dir);
    const int error = errno;
    limit.Lift();
    std::fprintf(stderr, "initialising gave %d, errno %d\n", result, error);
    return result == TC_E_WIN32 && error == EFBIG ? 0 : 3;
  }
  FileTCList list(dir);
  for (int i = 0; i < 1000; ++i) {
    try {
      list.Add("limited", std::to_string(i).c_str());
    } catch (const TCList::Exception& error) {
      limit.Lift();
      std::fprintf(stderr, "the add gave %u\n", error.Code());
      return error.Code() == win32::kErrorFileTooLarge &&
                     error.SystemError() == EFBIG
                 ? 0
                 : 4;
    }
  }
  return 5;
}

struct LimitCase {
  const char* label;
  // What the directory holds before the host starts.
  enum class Before { kNothing, kFreshFile, kFileOffTheChunk } before;
  // The limit, in bytes.
  std::uint64_t limit;
  const char* refused;
};

class FileSizeLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimitTest, TheLengthIsRefusedWithoutASignal) {
  const LimitCase& c = GetParam();
  TempDir temp;
  const std::string path = DataFile::ComposePath(temp.path().c_str());
  if (c.before != LimitCase::Before::kNothing) {
    { FileTCList list(temp.path().c_str()); }
    ASSERT_EQ(testing::FileSize(path), kFileChunkBytes);
  }
  if (c.before == LimitCase::Before::kFileOffTheChunk) {
    // As a process of an older build left it, killed while it lengthened
    // the file.
    std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
    bytes.resize(bytes.size() + 100);
    testing::WriteFileBytes(path, bytes);
  }
  const std::vector<unsigned char> before = testing::ReadFileBytes(path);
  TempDir other;
  ChildProcess host = ChildProcess::Start(
      "file_size_limited_host",
      {temp.path(), std::to_string(c.limit), c.refused, other.path()});
  ASSERT_TRUE(host.IsStarted());
  // -1: SIGXFSZ ended the host.
  EXPECT_EQ(host.Wait(), 0);
  if (c.before == LimitCase::Before::kFreshFile) {
    // The names stored before the growth was refused stay; the length
    // does not change, and the file is sound.
    EXPECT_EQ(testing::FileSize(path), before.size());
    const testing::Words words = testing::ReadWords(path);
    EXPECT_TRUE(
        CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()))
            .empty());
  } else {
    EXPECT_EQ(testing::ReadFileBytes(path), before);
  }
  // Without the limit the list goes on from what the file holds.
  FileTCList list(temp.path().c_str());
  EXPECT_TRUE(list.Add("unlimited", "again"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimitTest,
    ::testing::Values(LimitCase{"NewFileLongerThanTheLimit",
                                LimitCase::Before::kNothing, 4096,
                                "initialisation"},
                      LimitCase{"GrowthPastTheLimit",
                                LimitCase::Before::kFreshFile, kFileChunkBytes,
                                "add"},
                      LimitCase{"WholeChunksPastTheLimit",
                                LimitCase::Before::kFileOffTheChunk,
                                kFileChunkBytes + 100, "initialisation"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vornelix
