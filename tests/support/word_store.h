// The format of a data file (FileImage) over words held in a vector,
// attached and grown as the file-backed list does it, for the tests of the
// format, of the indexes and of group removal.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/file_image.h"
#include "support/data_file.h"

namespace vornelix {
namespace testing {

class WordStore {
 public:
  // A freshly formatted file of one chunk.
  WordStore() : words(kFileChunkWords, 0) {
    Bind(kFileChunkWords);
    image->Format();
  }
  static WordStore Fresh() { return WordStore(); }
  // Attaches to the tables of an existing image.
  explicit WordStore(Words words) : words(std::move(words)) {
    Bind(static_cast<std::uint32_t>(this->words.size()));
  }
  WordStore(const WordStore& other)
      : words(other.words), growths(other.growths) {
    Bind(static_cast<std::uint32_t>(words.size()));
  }
  WordStore(WordStore&& other) noexcept = default;
  WordStore& operator=(const WordStore&) = delete;

  // The format over the words; its accessors stay where they are, bound
  // again over the words as they are now whenever those move, as the data
  // file binds its image again at an attach, so that an index over them
  // keeps them across growth.
  MemAlloc& Heap() const { return image->Heap(); }
  NameTable& Groups() const { return image->Groups(); }
  NameTable& Cookies() const { return image->Cookies(); }
  PairTable& Pairs() const { return image->Pairs(); }
  FileImage& Image() const { return *image; }

  // The heap asks `index` (null: none) from now on, as the file-backed
  // list's heap asks its own.
  void UseIndex(FreeBlockIndex* index) {
    image->UseHeapIndex(index);
    Bind(Heap().sizeWords());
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
    Heap().GrowByChunks(static_cast<std::uint32_t>(words.size()));
    ++growths;
  }

  // Appends the pair (listed or not) as a file crafted to list it many
  // times would hold it, growing the words when full.
  void AppendPair(std::uint32_t group, std::uint32_t cookie) {
    for (;;) {
      try {
        Pairs().AppendNew(group, cookie);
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
        const std::uint32_t groupSlot = Groups().FindOrAdd(group.c_str());
        const std::uint32_t cookieSlot = Cookies().FindOrAdd(cookie.c_str());
        return Pairs().Add(groupSlot, cookieSlot);
      } catch (const MemAlloc::Exception&) {
        GrowChunks(atOnce ? Heap().ChunksToFitRefused() : 1);
      }
    }
  }

  Words words;
  // How many times the words grew, by one chunk or by several.
  int growths = 0;

 private:
  void Bind(std::uint32_t sizeWords) { image->Bind(words.data(), sizeWords); }

  std::unique_ptr<FileImage> image = std::make_unique<FileImage>();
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
    const std::uint32_t count = store.Pairs().Count();
    if (count == 0) break;
    const std::uint32_t k = random() % count;
    store.Pairs().Remove(store.Pairs().GroupAt(k), store.Pairs().CookieAt(k));
  }
  for (int i = 0; i < entries / 10; ++i) {
    store.Cookies().ClearSlot(random() % (store.Cookies().SlotCount() + 1));
  }
  return store;
}

}  // namespace testing
}  // namespace vornelix
