/*
 * Opens an existing data file with its lock, gives the lock back at once, and takes it again only
 * while the change counter is read.
 */
#include "support/file_lock.h"

#include "file_list/data_file.h"
#include "lists/list_limits.h"

namespace vornelix {
namespace testing {

DataFileLockView::DataFileLockView(const std::string& dir) {
  const std::string path = DataFile::ComposePath(dir.c_str());
  file_ = platform::ScopedFile(platform::OpenLockedDataFile(
      path.c_str(),
      platform::DataFileLockNames{kLockName, DataFile::kLockFileName},
      platform::FileAccess::kReadWrite, platform::FileCreation::kOpenExisting,
      &lock_));
  lock_.take.Release();
  hasArea_ = IsOpen() && platform::FindCoordinationArea(Mutex(), &area_);
}

// Call only when HasArea() is true: area_ starts out with null pointers, and changesBegun is
// followed unchecked.
std::uint64_t DataFileLockView::Counter() {
  platform::MutexTake take(Mutex());
  return area_.changesBegun->load();
}

}  // namespace testing
}  // namespace vornelix
