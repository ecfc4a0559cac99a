#include "api/process_list.h"

#include <atomic>

namespace vornelix {

namespace {
// Read and written only through the atomic shared_ptr functions. The pointer
// itself is never destroyed: neither unloading the library nor the end of
// the process may destroy a list that the host left in place.
std::shared_ptr<TCList>& CurrentList() {
  static auto* currentList = new std::shared_ptr<TCList>();
  return *currentList;
}
}  // namespace

std::shared_ptr<TCList> ProcessList::Current() {
  return std::atomic_load(&CurrentList());
}

void ProcessList::Install(std::shared_ptr<TCList> list) {
  std::atomic_store(&CurrentList(), std::move(list));
}

bool ProcessList::Release() {
  return std::atomic_exchange(&CurrentList(), std::shared_ptr<TCList>()) !=
         nullptr;
}

void ProcessList::ReleaseFailed(const std::shared_ptr<TCList>& failed) {
  std::shared_ptr<TCList> expected = failed;
  std::atomic_compare_exchange_strong(&CurrentList(), &expected,
                                      std::shared_ptr<TCList>());
}

}  // namespace vornelix
