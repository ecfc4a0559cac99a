// Ways of asking the kernel whether one byte of this process's memory can be
// read, without touching it and so without a signal. Each reads at most the
// aligned 8-byte word around the byte, which lies in the byte's page.
//
// Internal to the POSIX backend; the tests use it to prove every way on its
// own, as a system may refuse any of them (a seccomp filter, an old kernel).
#pragma once

#include <cstdint>

namespace vornelix {
namespace platform {
namespace posixbackend {

enum class ProbeAnswer { kReadable, kUnreadable, kUnavailable };

// rt_sigprocmask with a `how` that no kernel knows: the kernel copies the
// new set in before it looks at `how`, so a readable word gives EINVAL and
// an unreadable one EFAULT, and the signal mask never changes. The cheapest
// call that reads user memory and does nothing else.
ProbeAnswer ProbeBySignalMask(std::uintptr_t address);

// FUTEX_CMP_REQUEUE of no waiter to no waiter: the kernel reads the futex
// word to compare it and moves nobody, whatever the word holds.
ProbeAnswer ProbeByFutex(std::uintptr_t address);

// Writing the byte into a fresh pipe fails with EFAULT when it cannot be
// read. Slow (four calls), for systems that forbid the others.
ProbeAnswer ProbeThroughPipe(std::uintptr_t address);

// The first of the ways above that this system answers, found once per
// process: a way counts only after it has told a readable word from an
// unreadable page correctly.
ProbeAnswer ProbeReadable(std::uintptr_t address);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
