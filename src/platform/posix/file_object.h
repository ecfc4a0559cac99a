// The objects behind FileHandle and MappingHandle on POSIX. Only the files
// of this backend see these definitions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornelix {
namespace platform {

// An open file and its own file pointer. The pointer is kept here rather
// than in the descriptor: it is only ever used to mark where the file is to
// end, and like SetFilePointer without a high part it has 32 bits.
struct FileObject {
  int fd;
  std::uint32_t pointer;
};

// A mapping object: its own descriptor of the file, so that it outlives the
// file handle as a Win32 mapping does, and the length of the file that every
// view of it shows (the file's length when the mapping was made).
struct MappingObject {
  int fd;
  std::size_t length;
};

}  // namespace platform
}  // namespace vornelix
