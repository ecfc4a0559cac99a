// Seeds from the kernel's random source. getrandom may block early at boot
// until the pool is ready, so it is asked not to; /dev/urandom never blocks.
// Only when both fail (a sandbox without either) does the seed come from
// what differs between processes and runs.
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/seed_mix.h"

namespace vornelix {
namespace platform {

namespace {

bool FromGetrandom(std::uint64_t* seed) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t got = getrandom(seed, sizeof *seed, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(sizeof *seed)) return true;
    if (got < 0 && errno != EINTR) return false;
  }
  return false;
}

bool FromUrandom(std::uint64_t* seed) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::size_t done = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(seed);
  while (done < sizeof *seed) {
    const ssize_t got = read(fd, bytes + done, sizeof *seed - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return done == sizeof *seed;
}

std::uint64_t FromCircumstances() {
  std::uint64_t state = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  SeedMixIn(&state, static_cast<std::uint64_t>(now.tv_sec) << 32 ^
                        static_cast<std::uint64_t>(now.tv_nsec));
  clock_gettime(CLOCK_REALTIME, &now);
  SeedMixIn(&state, static_cast<std::uint64_t>(now.tv_sec) << 32 ^
                        static_cast<std::uint64_t>(now.tv_nsec));
  SeedMixIn(&state, static_cast<std::uint64_t>(getpid()));
  // Where the stack and the library lie differs from run to run (ASLR).
  SeedMixIn(&state, reinterpret_cast<std::uintptr_t>(&now));
  SeedMixIn(&state, reinterpret_cast<std::uintptr_t>(&FromCircumstances));
  return state;
}

}  // namespace

std::uint64_t UnpredictableSeed() {
  const int savedErrno = errno;
  std::uint64_t seed = 0;
  if (!FromGetrandom(&seed) && !FromUrandom(&seed)) seed = FromCircumstances();
  errno = savedErrno;
  return seed;
}

}  // namespace platform
}  // namespace vornelix
