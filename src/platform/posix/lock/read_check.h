// Readers that hold no lock of their data file (read_check.cpp).
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/posix/unique_fd.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// The means of checking the reads of a reader that may take no lock:
// `dirFd` and `dataFd` are the data file's directory and the reader's own
// descriptor of it (both duplicated, the originals stay the caller's);
// `lockFd` the lock file opened for reading, when there is one. Takes the
// readers' byte of the data file and refuses (ERROR_SHARING_VIOLATION) when
// a Windows host has it open. Null with the last error set.
ReadCheckHandle MakeReadCheck(int dirFd, const std::string& lockFileName,
                              int dataFd, UniqueFd lockFd);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
