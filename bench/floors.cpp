#include "floors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock.h"
#include "stats.h"

namespace vornelix {
namespace bench {

namespace {

constexpr std::size_t kSlotBytes = 256;
constexpr int kLockPairsPerRun = 1000000;
constexpr int kSizeQueriesPerRun = 200000;
// Enough strides per run that the clock's own cost does not show.
constexpr std::size_t kStrideSlotsPerRun = 4000000;

// Keeps the compiler from dropping a read whose value nobody uses.
template <typename T>
void KeepValue(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// A robust, process-shared, recursive mutex in an anonymous shared mapping,
// as a cross-process lock on Linux is built.
class SharedRobustMutex {
 public:
  SharedRobustMutex() {
    void* memory = mmap(nullptr, sizeof(pthread_mutex_t),
                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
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

// An open file of one data-file chunk, closed and removed by the destructor.
class SizedFile {
 public:
  explicit SizedFile(const char* dir)
      : path(std::string(dir) + "/size-query.bin") {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, 5248) != 0) {
      throw std::runtime_error("cannot create " + path);
    }
  }
  ~SizedFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  SizedFile(const SizedFile&) = delete;
  SizedFile& operator=(const SizedFile&) = delete;

  int Fd() const { return fd; }

 private:
  std::string path;
  int fd = -1;
};

}  // namespace

double MeasureLockUnlockNs(int reps) {
  SharedRobustMutex mutex;
  std::vector<double> runs;
  for (int rep = 0; rep < reps; ++rep) {
    std::int64_t start = NowNs();
    for (int i = 0; i < kLockPairsPerRun; ++i) {
      mutex.Lock();
      mutex.Unlock();
    }
    runs.push_back(static_cast<double>(NowNs() - start) / kLockPairsPerRun);
  }
  return Median(runs);
}

double MeasureSizeQueryNs(const char* dir, int reps) {
  SizedFile file(dir);
  std::vector<double> runs;
  for (int rep = 0; rep < reps; ++rep) {
    std::int64_t start = NowNs();
    for (int i = 0; i < kSizeQueriesPerRun; ++i) {
      struct stat status;
      if (fstat(file.Fd(), &status) != 0) throw std::runtime_error("fstat failed");
      KeepValue(status.st_size);
    }
    runs.push_back(static_cast<double>(NowNs() - start) / kSizeQueriesPerRun);
  }
  return Median(runs);
}

double MeasureStrideNs(std::size_t slots, int reps) {
  std::vector<unsigned char> buffer(slots * kSlotBytes);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = static_cast<unsigned char>(i * 131u);
  }
  std::size_t strides = std::max<std::size_t>(1, kStrideSlotsPerRun / slots);
  std::vector<double> runs;
  for (int rep = 0; rep < reps; ++rep) {
    std::int64_t start = NowNs();
    for (std::size_t s = 0; s < strides; ++s) {
      const volatile unsigned char* slot = buffer.data();
      unsigned sum = 0;
      for (std::size_t i = 0; i < slots; ++i) sum += slot[i * kSlotBytes];
      KeepValue(sum);
    }
    runs.push_back(static_cast<double>(NowNs() - start) / strides);
  }
  return Median(runs);
}

}  // namespace bench
}  // namespace vornelix
