// Opening a regular file by its name in a directory that the caller holds
// open, as every open of a data file on POSIX does.
#pragma once

#include "platform/platform.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// Opens `name` in the directory `dirFd` (AT_FDCWD: `name` is a path, as
// for OpenDataFile) as OpenDataFile describes: the name never followed as a
// link, anything but a regular file refused before it is read or written,
// a new file created exclusively with mode 0600. *created tells whether this
// call made it. False with the last error set.
bool OpenRegularFileAt(int dirFd, const char* name, FileAccess access,
                       FileCreation creation, UniqueFd* fd, bool* created);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
