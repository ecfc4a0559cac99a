#include "file_list/list_variant.h"

#include <atomic>

namespace vornelix {

namespace {
// Bit 0: plain scans; bit 1: chunk by chunk.
std::atomic<unsigned> variantOfNewLists{0};
std::atomic<ListVariant::ApartReadHook> apartReadHook{nullptr};
std::atomic<void*> apartReadContext{nullptr};
std::atomic<ListVariant::ApartReadHook> apartLetGoHook{nullptr};
std::atomic<void*> apartLetGoContext{nullptr};
}  // namespace

ListVariant ListVariant::OfNewLists() {
  const unsigned bits = variantOfNewLists.load(std::memory_order_relaxed);
  ListVariant variant;
  variant.plainScans = (bits & 1u) != 0;
  variant.chunkByChunk = (bits & 2u) != 0;
  return variant;
}

void ListVariant::SetForNewLists(ListVariant variant) {
  variantOfNewLists.store((variant.plainScans ? 1u : 0u) |
                          (variant.chunkByChunk ? 2u : 0u));
}

void ListVariant::SetApartReadHook(ApartReadHook hook, void* context) {
  apartReadContext.store(context);
  apartReadHook.store(hook);
}

void ListVariant::CallApartReadHook() {
  const ApartReadHook hook = apartReadHook.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(apartReadContext.load());
}

void ListVariant::SetApartLetGoHook(ApartReadHook hook, void* context) {
  apartLetGoContext.store(context);
  apartLetGoHook.store(hook);
}

void ListVariant::CallApartLetGoHook() {
  const ApartReadHook hook = apartLetGoHook.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(apartLetGoContext.load());
}

}  // namespace vornelix
