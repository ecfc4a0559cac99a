/*
 * Builds, fills and write-protects small file systems for tests. A tmpfs is mounted by a direct
 * system call, while ext2 goes through an image file and the system's mkfs.ext2 and mount
 * programs, run by RunSystemProgram. The mounting functions change the caller's mount namespace,
 * so MountSmallDisk expects a private one already, whereas RemountReadOnly makes its own. Outside
 * Linux, stubs report failure or kNoNamespace.
 */
#include "support/small_disk.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/run_program.h"
#endif

namespace vornelix {
namespace testing {

const char* DiskKindName(DiskKind kind) {
  return kind == DiskKind::kTmpfs ? "tmpfs" : "ext2";
}

bool DiskKindFromName(const std::string& name, DiskKind* kind) {
  // Compares against DiskKindName, so both directions share one spelling; `kind` is left untouched
  // when nothing matches.
  for (DiskKind each : {DiskKind::kTmpfs, DiskKind::kExt2}) {
    if (name == DiskKindName(each)) {
      *kind = each;
      return true;
    }
  }
  return false;
}

#if defined(__linux__)

namespace {

std::string FindProgram(const char* name) {
  // The first folder holding an executable of that name wins; an empty result means none did.
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

}  // namespace

bool RunSystemProgram(const char* name, const std::vector<std::string>& args) {
  const std::string program = FindProgram(name);
  if (program.empty()) {
    std::fprintf(stderr, "no %s here\n", name);
    return false;
  }
  const ProgramResult result = RunProgram(program, args);
  if (result.exitCode == 0) return true;
  std::fprintf(stderr, "%s failed (%d): %s%s\n", name, result.exitCode,
               result.out.c_str(), result.err.c_str());
  return false;
}

namespace {

bool MakeExt2Image(std::size_t bytes, const std::string& image) {
  const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  // ftruncate gives the image its full length without writing its contents.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    std::fprintf(stderr, "small disk: making %s failed: %s\n", image.c_str(),
                 std::strerror(errno));
    // The descriptor is open here only if ftruncate was the call that failed.
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  // Blocks of 1 KiB, none kept back for root, a handful of inodes.
  return RunSystemProgram(
      "mkfs.ext2", {"-q", "-F", "-b", "1024", "-m", "0", "-N", "32", image});
}

}  // namespace

bool MountSmallDisk(DiskKind kind, std::size_t bytes, const std::string& dir,
                    const std::string& image) {
  if (kind == DiskKind::kTmpfs) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) == 0) {
      return true;
    }
    std::fprintf(stderr, "small disk: mounting a tmpfs failed: %s\n",
                 std::strerror(errno));
    return false;
  }
  // The mount is tried only once the image has been made and formatted.
  return MakeExt2Image(bytes, image) &&
         RunSystemProgram("mount", {"-t", "ext2", "-o", "loop", image, dir});
}

bool FillDisk(const std::string& path) {
  // O_EXCL makes the call fail if the file already exists.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  // Ever smaller writes, down to single bytes, so that not even the slack
  // of a block is left.
  static const char kBytes[64 * 1024] = {1};
  // The sizes run 65536, 16384, 4096 and so on down to 4 and 1; then 1 / 4 gives 0 and ends the
  // loop.
  for (std::size_t part = sizeof kBytes; part > 0; part /= 4) {
    // A short write counts as progress and is repeated; an error moves on to the next smaller
    // size.
    while (write(fd, kBytes, part) > 0) {
    }
  }
  fsync(fd);
  close(fd);
  return true;
}

Remount RemountReadOnly(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return Remount::kNoNamespace;
  // The order matters: private mounts keep the change from spreading, the bind makes `dir` a mount
  // point, and only then can a remount set that one mount read-only, leaving the underlying file
  // system writable elsewhere.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
            nullptr) != 0) {
    return Remount::kMountFailed;
  }
  return Remount::kDone;
}

#else

bool MountSmallDisk(DiskKind, std::size_t, const std::string&,
                    const std::string&) {
  return false;
}

bool FillDisk(const std::string&) { return false; }

bool RunSystemProgram(const char*, const std::vector<std::string>&) {
  return false;
}

Remount RemountReadOnly(const std::string&) { return Remount::kNoNamespace; }

#endif

}  // namespace testing
}  // namespace vornelix
