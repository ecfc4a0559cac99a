#include "scratch.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vornelix {
namespace bench {

namespace fs = std::filesystem;

ScratchDir::~ScratchDir() { Remove(); }

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path(std::exchange(other.path, std::string())) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path = std::exchange(other.path, std::string());
  }
  return *this;
}

void ScratchDir::Remove() {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
  path.clear();
}

ScratchRoot::ScratchRoot(std::string rootPath) : root(std::move(rootPath)) {
  fs::create_directories(root);
}

ScratchDir ScratchRoot::Fresh() {
  for (;;) {
    std::string path =
        root + "/" + std::to_string(getpid()) + "-" + std::to_string(next++);
    std::error_code error;
    if (fs::create_directory(path, error)) return ScratchDir(path);
    if (error) throw std::runtime_error("cannot create " + path);
  }
}

ScratchDir ScratchRoot::CopyOf(const ScratchDir& from,
                               const std::vector<std::string>& files) {
  ScratchDir copy = Fresh();
  for (const std::string& file : files) {
    fs::copy_file(from.Path() + "/" + file, copy.Path() + "/" + file);
  }
  return copy;
}

}  // namespace bench
}  // namespace vornelix
