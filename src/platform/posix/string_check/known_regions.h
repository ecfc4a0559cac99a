// Memory that the string check may read without asking the kernel first,
// because this process cannot have made it unreadable while it is used the
// way C and C++ programs use it:
//
// - the calling thread's own stack, from the checking frame up to the top.
//   Every byte there belongs to a live frame of this thread or lies between
//   such frames in the one mapping that holds them. The bounds come from the
//   C library once per thread, and for the main thread from the kernel's
//   list of mappings (read again when the stack has grown below what was
//   read); below the frame lie dead frames and, at the bottom, the guard
//   pages, so nothing below it is taken. A check that runs
//   on another stack (a signal stack, a fibre's or coroutine's own stack)
//   finds its frame outside the bounds and uses nothing of this region.
// - the main heap, from where the kernel started the program break up to
//   the break as the C library last moved it. The kernel maps every page
//   below the break; what is assumed is that the host does not unmap or
//   protect pages inside that range itself, nor move the break behind the C
//   library's back.
// - the readable segments (PT_LOAD with PF_R) of the objects the dynamic
//   loader has loaded, as their program headers place them. What is assumed
//   is that nobody unmaps or protects to no access a page of a loaded
//   object's readable segment. The segments of an object that may be
//   unloaded are trusted only while the loader's count of loads and unloads
//   is the one the table was built at.
//
// Everything else, and every byte beyond the end of the region that holds
// a string's start, goes to the page probe as before, so a string that runs
// out of a region into an unreadable page is refused as it always was.
//
// Who may call: any thread, also from a signal handler. The hot path takes
// no lock and allocates nothing. The first check on a thread asks
// pthread_getattr_np, which allocates; a check that must confirm the
// loaded objects asks dl_iterate_phdr, which takes the loader's lock (a
// recursive one, so a handler that interrupted the loader on its own thread
// still gets in); a rebuild of the object table is done by one thread at a
// time, and a thread that finds one under way, its own interrupted one
// included, does not wait but falls back to the probe.
//
// Internal to the POSIX backend; the tests use it to tell which region a
// string was found in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

// Each function answers for one region: the end of the readable memory that
// begins at or before `address` and holds it, or 0 when `address` does not
// lie in that region. `frame` is an address in the checking function's own
// frame.
std::uintptr_t KnownStackEnd(std::uintptr_t address, std::uintptr_t frame);
std::uintptr_t KnownHeapEnd(std::uintptr_t address);
// `memo`, when given, remembers that the object table was found current
// during the call it belongs to, so that a second string of the call does
// not ask the loader again. Objects loaded after the table was built are
// looked for with one in kMissesPerObjectLook of a thread's addresses that
// lie in no range of the table; the others go to the probe at once.
constexpr unsigned kMissesPerObjectLook = 64;
std::uintptr_t KnownObjectEnd(std::uintptr_t address, StringCheckMemo* memo);

// The first of the regions above that holds `address`: the end of what may
// be read from `address` on without a probe, or 0 when none does.
std::uintptr_t KnownReadableEnd(std::uintptr_t address, std::uintptr_t frame,
                                StringCheckMemo* memo);

// The mapping of this process that holds `address`, as the kernel lists
// it in /proc/self/maps: [*from, *to). False when none does, or when the
// list cannot be read. Plain system calls into a buffer on the stack, so a
// signal handler may ask; errno is left as it was.
bool FindMapping(std::uintptr_t address, std::uintptr_t* from,
                 std::uintptr_t* to);

// Field 47 of /proc/<pid>/stat (where the kernel started the program
// break), parsed from `length` bytes of the file. False when the text holds
// no such number.
bool ParseBreakStart(const char* text, std::size_t length,
                     std::uintptr_t* start);

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
