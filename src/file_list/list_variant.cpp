/*
 * Holds the process-wide settings by which tests steer file-backed lists: the variant for lists
 * made from then on, and two hooks with their contexts. The variant is packed into one atomic
 * word, which OfNewLists unpacks. A hook is stored by its setter and run by the matching call
 * function, which does nothing while the hook is null.
 */
#include "file_list/list_variant.h"

#include <atomic>

namespace vornelix {

namespace {
// Bit 0: plain scans; bit 1: chunk by chunk.
std::atomic<unsigned> variantOfNewLists{0};
// A test's hook and its context, set and called from any thread.
class StoredHook {
 public:
  void Set(ListVariant::ApartReadHook hook, void* context) {
    context_.store(context);
    hook_.store(hook);
  }
  void Call() const {
    const ListVariant::ApartReadHook hook =
        hook_.load(std::memory_order_relaxed);
    if (hook != nullptr) hook(context_.load());
  }

 private:
  std::atomic<ListVariant::ApartReadHook> hook_{nullptr};
  std::atomic<void*> context_{nullptr};
};

StoredHook apartRead;
StoredHook apartLetGo;
}  // namespace

ListVariant ListVariant::OfNewLists() {
  // One load yields both flags, so a reader never mixes the halves of two settings.
  const unsigned bits = variantOfNewLists.load(std::memory_order_relaxed);
  ListVariant variant;
  variant.plainScans = (bits & 1u) != 0;
  variant.chunkByChunk = (bits & 2u) != 0;
  return variant;
}

void ListVariant::SetForNewLists(ListVariant variant) {
  // chunkByChunk alone stores 2, both flags store 3.
  variantOfNewLists.store((variant.plainScans ? 1u : 0u) |
                          (variant.chunkByChunk ? 2u : 0u));
}

void ListVariant::SetApartReadHook(ApartReadHook hook, void* context) {
  apartRead.Set(hook, context);
}

void ListVariant::CallApartReadHook() { apartRead.Call(); }

void ListVariant::SetApartLetGoHook(ApartReadHook hook, void* context) {
  apartLetGo.Set(hook, context);
}

void ListVariant::CallApartLetGoHook() { apartLetGo.Call(); }

}  // namespace vornelix
