#include "api/process_list.h"

#include <atomic>

namespace vornelix {

namespace {
// Read and written only through the atomic shared_ptr functions.
std::shared_ptr<TCList> currentList;
}  // namespace

std::shared_ptr<TCList> ProcessList::Current() {
  return std::atomic_load(&currentList);
}

void ProcessList::Install(std::shared_ptr<TCList> list) {
  std::atomic_store(&currentList, std::move(list));
}

bool ProcessList::Release() {
  return std::atomic_exchange(&currentList, std::shared_ptr<TCList>()) !=
         nullptr;
}

void ProcessList::ReleaseFailed(const std::shared_ptr<TCList>& failed) {
  std::shared_ptr<TCList> expected = failed;
  std::atomic_compare_exchange_strong(&currentList, &expected,
                                      std::shared_ptr<TCList>());
}

}  // namespace vornelix
