// The object behind FileHandle on POSIX. Only the files of this backend see
// this definition.
#pragma once

namespace vornelix {
namespace platform {

// An open data file: a descriptor of a regular file.
struct FileObject {
  int fd;
};

}  // namespace platform
}  // namespace vornelix
