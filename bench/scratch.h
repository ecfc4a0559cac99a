// Directories for the lists under measurement. Every repetition of every
// workload gets a fresh one, removed with its contents when its owner goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornelix {
namespace bench {

// Owns one directory (move-only); the destructor removes it and all in it.
class ScratchDir {
 public:
  ScratchDir() = default;
  explicit ScratchDir(std::string path) : path(std::move(path)) {}
  ~ScratchDir();
  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path; }
  bool IsSet() const { return !path.empty(); }

 private:
  void Remove();

  std::string path;
};

// Makes fresh, uniquely named directories below one root (which it creates
// when missing, and leaves in place).
class ScratchRoot {
 public:
  explicit ScratchRoot(std::string root);

  ScratchDir Fresh();
  // A fresh directory holding copies of `files` of `from`: the same list,
  // as another run of the host would find it.
  ScratchDir CopyOf(const ScratchDir& from,
                    const std::vector<std::string>& files);
  const std::string& Root() const { return root; }

 private:
  std::string root;
  std::uint64_t next = 0;
};

}  // namespace bench
}  // namespace vornelix
