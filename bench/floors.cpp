#include "floors.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "clock.h"
#include "rng.h"
#include "stats.h"

namespace vornelix {
namespace bench {

namespace {

constexpr int kLockPairsPerRun = 1000000;
constexpr int kCallsPerRun = 200000;
// Eight times a last-level cache of 32 MiB; the loads of one run visit a
// small part of it in random order, so nearly every one misses.
constexpr std::size_t kMissBufferBytes = std::size_t{256} << 20;
constexpr std::size_t kLineBytes = 64;
constexpr std::size_t kMissLoadsPerRun = 2000000;
// Enough moves per run that the clock's own cost does not show.
constexpr std::size_t kMovedBytesPerRun = std::size_t{64} << 20;
constexpr unsigned long kKernelSignalSetBytes = 8;

// Keeps the compiler from dropping a value that nobody uses.
template <typename T>
void KeepValue(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// A robust, process-shared, recursive mutex in an anonymous shared mapping,
// as a cross-process lock on Linux is built.
class SharedRobustMutex {
 public:
  SharedRobustMutex() {
    void* memory =
        mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    mutex = static_cast<pthread_mutex_t*>(memory);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0) {
      munmap(mutex, sizeof(pthread_mutex_t));
      throw std::runtime_error("pthread_mutex_init failed");
    }
  }
  ~SharedRobustMutex() {
    pthread_mutex_destroy(mutex);
    munmap(mutex, sizeof(pthread_mutex_t));
  }
  SharedRobustMutex(const SharedRobustMutex&) = delete;
  SharedRobustMutex& operator=(const SharedRobustMutex&) = delete;

  void Lock() {
    if (pthread_mutex_lock(mutex) == EOWNERDEAD) {
      pthread_mutex_consistent(mutex);
    }
  }
  void Unlock() { pthread_mutex_unlock(mutex); }

 private:
  pthread_mutex_t* mutex = nullptr;
};

// An anonymous private mapping, unmapped by the destructor.
class Buffer {
 public:
  explicit Buffer(std::size_t bytes) : bytes(bytes) {
    memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    // A data file's mapping has pages of the base size; huge pages would
    // spare the TLB misses that its look-ups pay.
    madvise(memory, bytes, MADV_NOHUGEPAGE);
  }
  ~Buffer() { munmap(memory, bytes); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  void* Get() const { return memory; }

 private:
  std::size_t bytes;
  void* memory = nullptr;
};

// Runs `run` (which does `count` operations) `reps` times; the median cost
// of one operation in ns.
template <typename Run>
double MedianPerOperation(int reps, std::size_t count, Run run) {
  std::vector<double> runs;
  for (int rep = 0; rep < reps; ++rep) {
    std::int64_t start = NowNs();
    run();
    runs.push_back(static_cast<double>(NowNs() - start) / count);
  }
  return Median(runs);
}

}  // namespace

double MeasureLockUnlockNs(int reps) {
  SharedRobustMutex mutex;
  return MedianPerOperation(reps, kLockPairsPerRun, [&] {
    for (int i = 0; i < kLockPairsPerRun; ++i) {
      mutex.Lock();
      mutex.Unlock();
    }
  });
}

double MeasureProbeCallNs(int reps) {
  static const std::uint64_t set = 0;
  const long first = syscall(SYS_rt_sigprocmask, INT_MIN, &set, nullptr,
                             kKernelSignalSetBytes);
  if (first != -1 || errno != EINVAL) {
    throw std::runtime_error("rt_sigprocmask did not refuse the way asked");
  }
  return MedianPerOperation(reps, kCallsPerRun, [&] {
    for (int i = 0; i < kCallsPerRun; ++i) {
      KeepValue(syscall(SYS_rt_sigprocmask, INT_MIN, &set, nullptr,
                        kKernelSignalSetBytes));
    }
  });
}

double MeasureGetppidNs(int reps) {
  return MedianPerOperation(reps, kCallsPerRun, [&] {
    for (int i = 0; i < kCallsPerRun; ++i) KeepValue(syscall(SYS_getppid));
  });
}

double MeasureCacheMissNs(int reps) {
  Buffer buffer(kMissBufferBytes);
  const std::size_t lines = kMissBufferBytes / kLineBytes;
  auto* base = static_cast<unsigned char*>(buffer.Get());
  // One cycle through every line in random order (Sattolo's shuffle), each
  // line holding the index of the next one.
  std::vector<std::uint32_t> order(lines);
  for (std::size_t i = 0; i < lines; ++i)
    order[i] = static_cast<std::uint32_t>(i);
  Rng rng(0x6D69737321ull);
  for (std::size_t i = lines - 1; i > 0; --i) {
    std::swap(order[i], order[rng.Below(static_cast<std::uint32_t>(i))]);
  }
  for (std::size_t i = 0; i < lines; ++i) {
    const std::uint32_t next = order[(i + 1) % lines];
    std::memcpy(base + std::size_t{order[i]} * kLineBytes, &next, sizeof next);
  }
  std::uint32_t at = order[0];
  return MedianPerOperation(reps, kMissLoadsPerRun, [&] {
    for (std::size_t i = 0; i < kMissLoadsPerRun; ++i) {
      std::memcpy(&at, base + std::size_t{at} * kLineBytes, sizeof at);
    }
    KeepValue(at);
  });
}

double MeasurePairMoveNs(std::size_t pairs, int reps) {
  constexpr std::size_t kPairBytes = 8;
  std::vector<std::uint32_t> table(2 * pairs + 2);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint32_t>(i);
  }
  const std::size_t moved = pairs / 2;
  const std::size_t from = pairs - moved;
  const std::size_t moves =
      std::max<std::size_t>(1, kMovedBytesPerRun / (moved * kPairBytes + 1));
  unsigned char* bytes = reinterpret_cast<unsigned char*>(table.data());
  // The same move each time: what the words hold does not change its cost.
  unsigned char* target = bytes + (from - 1) * kPairBytes;
  const unsigned char* source = bytes + from * kPairBytes;
  return MedianPerOperation(reps, moves, [&] {
    for (std::size_t i = 0; i < moves; ++i) {
      std::memmove(target, source, moved * kPairBytes);
      KeepValue(table[0]);
    }
  });
}

}  // namespace bench
}  // namespace vornelix
