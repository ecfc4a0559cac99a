// What every list, the exported functions and the command-line tool agree
// on: the one name of the lock that serialises every list operation of
// every process, and the longest strings that a host may pass.
#pragma once

#include <cstddef>

namespace vornelix {

// Passed to the system exactly so, without a namespace prefix: every list
// of either kind, in every process, shares this one lock.
constexpr const char kLockName[] = "__QOZ_Vornelix_Mutex";

// Bytes before the terminating zero.
constexpr std::size_t kMaxDirectoryBytes = 260;
constexpr std::size_t kMaxNameBytes = 256;

}  // namespace vornelix
