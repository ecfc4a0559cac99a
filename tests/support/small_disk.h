// Small file systems for the tests of full disks and of files with holes:
// a tmpfs, which takes blocks ahead of writes (fallocate), and ext2 on a
// loop device, which cannot. Mounted inside a mount namespace of the
// test's own (the body of RunWithPrivateShm runs in one), so that nothing
// else sees them and they go away with the namespace's last process; the
// loop device is freed as its mount goes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vornelix {
namespace testing {

enum class DiskKind { kTmpfs, kExt2 };

const char* DiskKindName(DiskKind kind);
// The kind of that name; false for any other text.
bool DiskKindFromName(const std::string& name, DiskKind* kind);

// The exit code of a body that could not mount its disk (no loop device, or
// no mkfs.ext2 here); MountSmallDisk has said why on standard error.
constexpr int kNoSmallDisk = 76;

// Mounts a file system of `kind` and about `bytes` bytes on `dir`, an
// existing directory. An ext2 file system is made in the file `image`
// first, which must lie outside `dir`. False when the system would not;
// the reason is on standard error. Only on Linux, as root.
bool MountSmallDisk(DiskKind kind, std::size_t bytes, const std::string& dir,
                    const std::string& image);

// Creates the file `path` and writes it until the file system that holds
// it has no byte more to give. False when that file could not be made.
bool FillDisk(const std::string& path);

// Runs a program of the system (cp, mount, mkfs.ext2), found in the usual
// folders, and waits for it. False when it is not there or fails; what it
// said is then on standard error.
bool RunSystemProgram(const char* name, const std::vector<std::string>& args);

// How RemountReadOnly ended.
enum class Remount { kDone, kNoNamespace, kMountFailed };

// Gives the calling process a mount namespace of its own (mounts made
// private) and mounts `dir` on itself again read-only there, so that only
// this process and its children see the directory read-only. For a child
// process of a test; kNoNamespace where the process may not have one (not
// root, or not Linux).
Remount RemountReadOnly(const std::string& dir);

// The exit code of such a child when RemountReadOnly gave kNoNamespace, so
// that its test skips instead of failing.
constexpr int kNoMountNamespaceExit = 77;

}  // namespace testing
}  // namespace vornelix
