// The heap and the three tables of a data file over words held in a
// vector, attached and grown as the file-backed list does it, for the tests
// of the store, of the indexes and of group removal.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"
#include "support/data_file.h"

namespace vornelix {
namespace testing {

class WordStore {
 public:
  WordStore() : words(kFileChunkWords, 0) {
    Bind(kFileChunkWords);
    heap->Format(kRootCount);
    groups = std::make_unique<NameTable>(heap.get(), Root(0), true,
                                         kInitialGroupSlots);
    cookies = std::make_unique<NameTable>(heap.get(), Root(1), true, 0u);
    pairs = std::make_unique<PairTable>(heap.get(), Root(2), true);
  }
  // A freshly formatted file of one chunk.
  static WordStore Fresh() { return WordStore(); }
  // Attaches to the tables of an existing image.
  explicit WordStore(Words image) : words(std::move(image)) {
    Bind(static_cast<std::uint32_t>(words.size()));
  }
  WordStore(const WordStore& other)
      : words(other.words), growths(other.growths) {
    Bind(static_cast<std::uint32_t>(words.size()));
  }
  WordStore& operator=(const WordStore&) = delete;

  // The heap asks `index` (null: none) from now on, as the file-backed
  // list's heap asks its own.
  void UseIndex(FreeBlockIndex* index) {
    freeIndex = index;
    Bind(heap->sizeWords());
  }

  // Adds an entry as the list does, growing by one chunk when full.
  bool Add(const std::string& group, const std::string& cookie) {
    return AddGrowing(group, cookie, false);
  }
  // Adds an entry as the list does by default: growing, when full, by the
  // chunks that the refused request needs, all at once.
  bool AddGrowingAtOnce(const std::string& group, const std::string& cookie) {
    return AddGrowing(group, cookie, true);
  }

  void GrowOneChunk() { GrowChunks(1); }

  // As `chunks` growths one after another do, with one copy of the words.
  void GrowChunks(std::uint32_t chunks) {
    const auto old = static_cast<std::uint32_t>(words.size());
    words.resize(old + std::size_t{chunks} * kFileChunkWords, 0);
    Bind(old);
    heap->GrowByChunks(static_cast<std::uint32_t>(words.size()));
    ++growths;
  }

  // Appends the pair (listed or not) as a file crafted to list it many
  // times would hold it, growing the words when full.
  void AppendPair(std::uint32_t group, std::uint32_t cookie) {
    for (;;) {
      try {
        pairs->AppendNew(group, cookie);
        return;
      } catch (const MemAlloc::Exception&) {
        GrowChunks(
            1 + static_cast<std::uint32_t>(words.size() / 8 / kFileChunkWords));
      }
    }
  }

  bool AddGrowing(const std::string& group, const std::string& cookie,
                  bool atOnce) {
    for (;;) {
      try {
        const std::uint32_t a = groups->FindOrAdd(group.c_str());
        const std::uint32_t b = cookies->FindOrAdd(cookie.c_str());
        return pairs->Add(a, b);
      } catch (const MemAlloc::Exception&) {
        GrowChunks(atOnce ? heap->ChunksToFitRefused() : 1);
      }
    }
  }

  Words words;
  // How many times the words grew, by one chunk or by several.
  int growths = 0;
  std::unique_ptr<MemAlloc> heap;
  std::unique_ptr<NameTable> groups;
  std::unique_ptr<NameTable> cookies;
  std::unique_ptr<PairTable> pairs;

 private:
  FreeBlockIndex* freeIndex = nullptr;
  std::uint32_t* Root(std::uint32_t k) { return &words[MemAlloc::RootCell(k)]; }
  // The accessors stay where they are and are bound again over the words
  // as they are now, as the data file rebinds them at an attach, so that an
  // index over them keeps them across growth.
  void Bind(std::uint32_t sizeWords) {
    if (heap == nullptr) {
      heap = std::make_unique<MemAlloc>(words.data(), sizeWords, freeIndex);
      groups = std::make_unique<NameTable>(heap.get(), Root(0), false, 0u);
      cookies = std::make_unique<NameTable>(heap.get(), Root(1), false, 0u);
      pairs = std::make_unique<PairTable>(heap.get(), Root(2), false);
      return;
    }
    *heap = MemAlloc(words.data(), sizeWords, freeIndex);
    *groups = NameTable(heap.get(), Root(0), false, 0u);
    *cookies = NameTable(heap.get(), Root(1), false, 0u);
    *pairs = PairTable(heap.get(), Root(2), false);
  }
};

// A random store: `entries` adds over a small universe of names (so that
// names repeat), then some single removals and cleared slots, so that the
// tables hold holes, shared cookies and slots no pair refers to.
inline WordStore RandomStore(std::mt19937& random, int entries) {
  WordStore store;
  std::uniform_int_distribution<int> group(0, entries / 4 + 1);
  std::uniform_int_distribution<int> cookie(0, entries / 2 + 1);
  for (int i = 0; i < entries; ++i) {
    store.Add("g" + std::to_string(group(random)),
              "c" + std::to_string(cookie(random)));
  }
  for (int i = 0; i < entries / 5; ++i) {
    const std::uint32_t count = store.pairs->Count();
    if (count == 0) break;
    const std::uint32_t k = random() % count;
    store.pairs->Remove(store.pairs->GroupAt(k), store.pairs->CookieAt(k));
  }
  for (int i = 0; i < entries / 10; ++i) {
    store.cookies->ClearSlot(random() % (store.cookies->SlotCount() + 1));
  }
  return store;
}

}  // namespace testing
}  // namespace vornelix
