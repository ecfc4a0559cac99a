// A move-only owner of a file descriptor, closed by its destructor: the
// seam's owner of kernel objects, over a descriptor.
#pragma once

#include <unistd.h>

#include "platform/platform.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace internal {
inline bool CloseDescriptor(int fd) { return close(fd) == 0; }
inline int NoDescriptor() { return -1; }
}  // namespace internal

using UniqueFd =
    ScopedHandle<int, internal::CloseDescriptor, internal::NoDescriptor>;

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
