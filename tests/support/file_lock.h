// The lock of the data file in a directory, as a test looks at it: the
// same lock that the lists of the process take (the process shares one per
// data file), opened beside them and not held.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vornelix {
namespace testing {

class DataFileLockView {
 public:
  // Opens the lock of the data file in `dir`, which must exist.
  explicit DataFileLockView(const std::string& dir);
  DataFileLockView(const DataFileLockView&) = delete;
  DataFileLockView& operator=(const DataFileLockView&) = delete;

  bool IsOpen() const { return lock_.mutex.IsValid(); }
  platform::MutexHandle Mutex() const { return lock_.mutex.Get(); }
  // Whether the lock has a coordination area (POSIX does; Windows not).
  bool HasArea() const { return hasArea_; }
  const platform::CoordinationArea& Area() const { return area_; }
  // The change counter, read under the lock as every user of it does.
  std::uint64_t Counter();

 private:
  platform::DataFileLock lock_;
  platform::ScopedFile file_;
  platform::CoordinationArea area_{nullptr, nullptr, nullptr, 0};
  bool hasArea_ = false;
};

}  // namespace testing
}  // namespace vornelix
