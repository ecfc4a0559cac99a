#include "api/process_list.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vornelix {

namespace {

// The state is never destroyed: neither unloading the library nor the end
// of the process may destroy a list that the host left in place.
struct State {
  // Read by calls counted by CallGate from before they read it.
  std::atomic<TCList*> current{nullptr};
  // Lists dropped while calls may have been inside them.
  std::mutex retiredGuard;
  std::vector<TCList*> retired;
  std::atomic<bool> anyRetired{false};
};

State& TheState() {
  static State* state = new State;
  return *state;
}

// Destroys the retired lists when no call is under way. A call that holds a
// retired list counted itself before it read the list, and the list was
// taken out of `current` before it was retired here: so a count of zero
// read after that means that no call holds one, and none can come to one.
void DestroyRetiredIfIdle(State& state) {
  std::vector<TCList*> idle;
  {
    std::lock_guard<std::mutex> hold(state.retiredGuard);
    if (state.retired.empty() || CallGate::AnyCallUnderWay()) return;
    idle.swap(state.retired);
    state.anyRetired.store(false, std::memory_order_seq_cst);
  }
  // A list's destruction closes files: no cancellation may act in it.
  const platform::CancellationShield shield;
  for (TCList* list : idle) delete list;
}

// Keeps a list that has been taken out of `current` until no call is under
// way. Where there is no memory to note it, it is never destroyed.
void Retire(State& state, TCList* list) {
  {
    std::lock_guard<std::mutex> hold(state.retiredGuard);
    try {
      state.retired.push_back(list);
    } catch (const std::bad_alloc&) {
      return;
    }
    state.anyRetired.store(true, std::memory_order_seq_cst);
  }
  DestroyRetiredIfIdle(state);
}

}  // namespace

ProcessList::Use::Use(bool read)
    : pass_(read), list_(TheState().current.load(std::memory_order_seq_cst)) {}

// A call that ends while a list waits to be destroyed destroys it, when it
// was the last call under way.
ProcessList::Use::~Use() {
  State& state = TheState();
  if (pass_.Leave() && state.anyRetired.load(std::memory_order_seq_cst)) {
    DestroyRetiredIfIdle(state);
  }
}

void ProcessList::Use::ReleaseFailed() {
  State& state = TheState();
  TCList* expected = list_;
  if (list_ != nullptr && state.current.compare_exchange_strong(
                              expected, nullptr, std::memory_order_seq_cst)) {
    Retire(state, list_);
  }
}

bool ProcessList::IsInstalled() {
  return TheState().current.load(std::memory_order_acquire) != nullptr;
}

void ProcessList::Install(std::unique_ptr<TCList> list) {
  State& state = TheState();
  TCList* before =
      state.current.exchange(list.release(), std::memory_order_seq_cst);
  if (before != nullptr) Retire(state, before);
}

bool ProcessList::Release() {
  State& state = TheState();
  TCList* before = state.current.exchange(nullptr, std::memory_order_seq_cst);
  if (before == nullptr) {
    DestroyRetiredIfIdle(state);
    return false;
  }
  Retire(state, before);
  return true;
}

}  // namespace vornelix
