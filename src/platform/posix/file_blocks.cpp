// Every block behind a range of a data file, taken before anything is
// written through a mapping of it. A page of a shared mapping that lies
// over a hole gets its block only when it is first written, and a file
// system without room then raises SIGBUS in the writer. Holes come from
// copies made sparse (cp --sparse=always), and from a process killed
// between lengthening a file and writing the zeros of the new part, on a
// file system that cannot take blocks ahead (ext2).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_blocks.h"
#include "platform/posix/file_object.h"
#include "platform/posix/file_size_limit.h"

namespace vornelix {
namespace platform {

namespace {

using posixbackend::FailWithCode;
using posixbackend::FailWithErrno;

// The first offset at or after `from` that lies in a hole, which is the
// file's length when there is none (every file ends in a virtual hole);
// `end` when there is no hole before it. A file system that cannot tell
// holes reports none, and neither can anything here find one to fill.
bool FindHole(int fd, std::uint64_t from, std::uint64_t end,
              std::uint64_t* hole) {
  const off_t found = lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
  if (found >= 0) {
    *hole = std::min(static_cast<std::uint64_t>(found), end);
    return true;
  }
  // ENXIO: `from` lies at or past the end, where nothing is mapped;
  // EINVAL: a kernel that knows no SEEK_HOLE.
  if (errno == ENXIO || errno == EINVAL) {
    *hole = end;
    return true;
  }
  return FailWithErrno(errno);
}

// The end of the hole that begins at `hole`: the next data, or `end`.
bool FindHoleEnd(int fd, std::uint64_t hole, std::uint64_t end,
                 std::uint64_t* holeEnd) {
  const off_t found = lseek(fd, static_cast<off_t>(hole), SEEK_DATA);
  if (found >= 0) {
    *holeEnd = std::min(static_cast<std::uint64_t>(found), end);
    return true;
  }
  if (errno == ENXIO) {  // no data after the hole
    *holeEnd = end;
    return true;
  }
  return FailWithErrno(errno);
}

enum class Taken { kTaken, kUnsupported, kFailed };

// fallocate over the range, keeping the size: the blocks that hold data
// stay as they are, the holes get blocks that read as zero.
Taken TakeBlocks(int fd, std::uint64_t from, std::uint64_t to) {
#if defined(__linux__)
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                       static_cast<off_t>(to - from));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Taken::kTaken;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return Taken::kUnsupported;
  FailWithErrno(errno);
  return Taken::kFailed;
#else
  (void)fd;
  (void)from;
  (void)to;
  return Taken::kUnsupported;
#endif
}

// Writes zeros over each hole of [from, to), and over nothing else: the
// bytes there are data that a list wrote.
bool FillHoles(int fd, std::uint64_t from, std::uint64_t to) {
  std::uint64_t at = from;
  while (at < to) {
    std::uint64_t hole = 0;
    std::uint64_t holeEnd = 0;
    if (!FindHole(fd, at, to, &hole)) return false;
    if (hole >= to) return true;
    if (!FindHoleEnd(fd, hole, to, &holeEnd)) return false;
    if (holeEnd <= hole) return FailWithCode(win32::kErrorIoDevice);
    if (!posixbackend::CheckFileSizeLimit(holeEnd) ||
        !posixbackend::WriteZeros(fd, hole, holeEnd)) {
      return false;
    }
    at = holeEnd;
  }
  return true;
}

}  // namespace

namespace posixbackend {

bool WriteZeros(int fd, std::uint64_t from, std::uint64_t to) {
  static const char kZeros[64 * 1024] = {};
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t left = to - at;
    const std::size_t part =
        left < sizeof kZeros ? static_cast<std::size_t>(left) : sizeof kZeros;
    const ssize_t written = pwrite(fd, kZeros, part, static_cast<off_t>(at));
    if (written > 0) {
      at += static_cast<std::uint64_t>(written);
    } else if (written < 0 && errno != EINTR) {
      return FailWithErrno(errno);
    } else if (written == 0) {
      return FailWithErrno(ENOSPC);
    }
  }
  return true;
}

}  // namespace posixbackend

namespace posixbackend {

bool AllocateBlocks(int fd, std::uint64_t from, std::uint64_t to) {
  std::uint64_t hole = to;
  if (from < to && !FindHole(fd, from, to, &hole)) return false;
  // A file that lacks no block: one call, at every attach.
  if (hole >= to) return true;
  // Nothing past the file's end is taken: no block that the length does
  // not reach, and no length that the file size limit would refuse.
  const off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0) return FailWithErrno(errno);
  to = std::min(to, static_cast<std::uint64_t>(length));
  if (hole >= to) return true;
  switch (TakeBlocks(fd, hole, to)) {
    case Taken::kTaken:
      return true;
    case Taken::kFailed:
      return false;
    case Taken::kUnsupported:
      break;
  }
  return FillHoles(fd, hole, to);
}

}  // namespace posixbackend

bool EnsureBlocksAllocated(FileHandle file, std::uint64_t from,
                           std::uint64_t to) {
  if (file == nullptr || file == InvalidFileHandle()) {
    return FailWithCode(win32::kErrorInvalidHandle);
  }
  return posixbackend::AllocateBlocks(file->fd, from, to);
}

}  // namespace platform
}  // namespace vornelix
