// Scratch directories and small file helpers for the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

// A fresh, empty directory, removed with its contents at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + separator + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

std::vector<unsigned char> ReadFileBytes(const std::string& path);
// At most the first `maxBytes` bytes.
std::vector<unsigned char> ReadFileBytes(const std::string& path,
                                         std::size_t maxBytes);
void WriteFileBytes(const std::string& path,
                    const std::vector<unsigned char>& bytes);
bool FileExists(const std::string& path);
std::uint64_t FileSize(const std::string& path);

// Waits until `path` exists. A guard against a child that died, not a
// timing assertion: the limit is far beyond any normal run.
bool WaitForFile(const std::string& path,
                 std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace testing
}  // namespace vornelix
