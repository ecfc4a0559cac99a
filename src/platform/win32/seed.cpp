// Seeds within KERNEL32 alone (the DLL imports nothing else): the
// performance counter, the tick count, the process and thread ids and two
// addresses (the stack and the DLL, both placed anew at each run), mixed by
// a strong 64-bit mixer. None of it is secret in the way a random source is,
// but a caller outside the process can neither see the counter at the
// moment of the call nor the addresses, so it cannot choose names whose
// hashes collide.
#include "platform/platform.h"
#include "platform/seed_mix.h"
#include "platform/win32/win32_handle.h"

namespace vornelix {
namespace platform {

std::uint64_t UnpredictableSeed() {
  const DWORD lastError = ::GetLastError();
  std::uint64_t state = 0;
  LARGE_INTEGER counter;
  if (::QueryPerformanceCounter(&counter)) {
    SeedMixIn(&state, static_cast<std::uint64_t>(counter.QuadPart));
  }
  SeedMixIn(&state, ::GetTickCount());
  SeedMixIn(&state, std::uint64_t{::GetCurrentProcessId()} << 32 |
                        ::GetCurrentThreadId());
  SeedMixIn(&state, reinterpret_cast<std::uintptr_t>(&counter));
  SeedMixIn(&state, reinterpret_cast<std::uintptr_t>(&UnpredictableSeed));
  // The counter once more: the calls above took a time that varies too.
  if (::QueryPerformanceCounter(&counter)) {
    SeedMixIn(&state, static_cast<std::uint64_t>(counter.QuadPart));
  }
  ::SetLastError(lastError);
  return state;
}

}  // namespace platform
}  // namespace vornelix
