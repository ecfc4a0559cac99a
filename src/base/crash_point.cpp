// Numbered crash points; compiled only into test builds.
#include "base/crash_point.h"

#if defined(VORNELIX_CRASH_POINTS)

#include <cstdlib>

namespace vornelix {
namespace crashpoints {

namespace {

// The library has no threads of its own; atomics keep a test that runs the
// store on several threads from tearing the numbers.
std::atomic<std::uint64_t> reached{0};
std::atomic<std::uint64_t> armedAt{0};
std::atomic<Observer> observer{nullptr};

}  // namespace

void Arm(std::uint64_t target) {
  reached.store(0);
  armedAt.store(target);
}

std::uint64_t Count() { return reached.load(); }

void SetObserver(Observer newObserver) { observer.store(newObserver); }

void Reached() {
  const std::uint64_t point = reached.fetch_add(1) + 1;
  if (Observer look = observer.load()) look(point);
  const std::uint64_t target = armedAt.load();
  if (target != 0 && point == target) std::_Exit(77);
}

}  // namespace crashpoints
}  // namespace vornelix

#endif  // VORNELIX_CRASH_POINTS
