// The data-file fuzzer's case, replayed in the test suite (natively and
// under Wine): every input kept in fuzz/regressions/, which once made it
// fail, and a few built-in ones of each kind of image.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "support/fuzz_body.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// fuzz/regressions/ of the source tree this file was compiled from. Under
// Wine a path from the root names the current drive, which is the one that
// holds the tree when the suite runs from it; Z: holds every Unix path.
fs::path RegressionsDir() {
  const fs::path dir =
      fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "regressions";
  std::error_code error;
  if (fs::is_directory(dir, error)) return dir;
  return fs::path("Z:" + dir.generic_string());
}

std::string Replay(const Bytes& input) {
  return RunDataFileCase(input.data(), input.size());
}

TEST(FuzzRegressionTest, EveryKeptInputPasses) {
  const fs::path dir = RegressionsDir();
  std::error_code error;
  ASSERT_TRUE(fs::is_directory(dir, error)) << dir.string();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const std::vector<unsigned char> bytes =
        ReadFileBytes(entry.path().string());
    EXPECT_EQ(Replay(Bytes(bytes.begin(), bytes.end())), "")
        << entry.path().filename().string();
  }
}

Bytes ListFile(int entries) {
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    for (int i = 0; i < entries; ++i) {
      list.Add(("group " + std::to_string(i % 3)).c_str(),
               ("cookie " + std::to_string(i)).c_str());
    }
  }
  const std::vector<unsigned char> bytes =
      ReadFileBytes(dir.File(DataFile::kFileName));
  return Bytes(bytes.begin(), bytes.end());
}

// Each kind of image once, with operations of every form: the case judges
// what the library answers (a sound file must keep and extend its entries).
TEST(FuzzRegressionTest, BuiltInInputsOfEveryKindPass) {
  const Bytes ops = {0x00, 0x04, 0x01, 0x02, 0x03, 0x1A, 0x08, 0x00};
  Bytes damaged = ListFile(12);
  damaged[8] = 0xFF;  // the free-list head outside the heap
  const std::vector<Bytes> images = {
      Bytes(),
      Bytes(17, 0x42),
      Bytes(kFileChunkBytes, 0x00),
      Bytes(2 * kFileChunkBytes, 0x5A),
      ListFile(0),
      ListFile(30),
      damaged,
  };
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(Replay(MakeDataFileCase(images[i], ops)), "") << "image " << i;
  }
}

}  // namespace
}  // namespace testing
}  // namespace vornelix
