/*
 * Implements the scratch directory and file helpers that tests share, also across processes.
 * TempDir claims a unique directory in its constructor and deletes the tree in its destructor. The
 * helpers do not report input or output errors: an unreadable file comes back as empty bytes or
 * size 0, so a caller that must tell missing from empty asks FileExists.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace vornelix {
namespace testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Shared by all instances in the process, so names differ even if the random part repeats.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("vornelix-test-" + std::to_string(random()) +
                                 "-" + std::to_string(counter++));
    std::error_code error;
    // True only when this call made the directory, so an existing one is never taken over; the
    // loop tries another name.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      while (!path_.empty() && (path_.back() == '/' || path_.back() == '\\')) {
        path_.pop_back();
      }
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string TempDir::File(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<unsigned char> ReadFileBytes(const std::string& path,
                                         std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes(maxBytes);
  in.read(reinterpret_cast<char*>(bytes.data()),
          static_cast<std::streamsize>(maxBytes));
  // Shrinks the buffer to what was read: a 10-byte file with maxBytes 64 gives 10 bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void WriteFileBytes(const std::string& path,
                    const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::uint64_t FileSize(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  // A steady clock keeps the limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!FileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The file exists now, but its writer may not have finished it.
  return true;
}

}  // namespace testing
}  // namespace vornelix
