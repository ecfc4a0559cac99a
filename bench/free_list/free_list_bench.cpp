// The heap's first fit, walking the free list and with the file-backed
// list's index (which leaves a list of fewer than HeapIndex::kWalkedBlocks
// blocks to be walked), on plain words whose free list holds n blocks of
// one unit in front of the only block that holds more (the crafted file
// that makes a walk pass all of them): an allocation of 4 words and its
// return, a table's growth by one pair and its shrink, and the one walk
// that builds the index. Prints the best nanoseconds per call of nine
// rounds; asserts nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "file_list/heap_index.h"
#include "store/file_layout.h"
#include "store/mem_alloc.h"

namespace {

using vornelix::HeapIndex;
using vornelix::MemAlloc;
namespace layout = vornelix::layout;

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ns per call of `call`, run for about 50 ms (at least 3 calls).
double TimeOnce(const std::function<void()>& call) {
  int calls = 0;
  const std::int64_t start = NowNs();
  std::int64_t now = start;
  while (calls < 3 || now - start < 50000000) {
    call();
    ++calls;
    now = NowNs();
  }
  return static_cast<double>(now - start) / calls;
}

double Best(const std::function<void()>& call) {
  double best = 1e30;
  for (int round = 0; round < 9; ++round) best = std::min(best, TimeOnce(call));
  return best;
}

// A formatted heap whose free list is `blocks` blocks of two words, each
// behind two words that an owner holds, then one block of 4096 words at
// the end; a pair table of `pairs` pairs at word 9 and two owned words
// behind it, so that it moves to the end when it first grows.
std::vector<std::uint32_t> Crafted(std::uint32_t blocks, std::uint32_t pairs) {
  const std::uint32_t table = layout::kFirstBlockIndex;
  const std::uint32_t first = table + 2 * pairs + 2 + 2;
  const std::uint32_t end = first + 4 * blocks + 4096;
  std::vector<std::uint32_t> words(end, 0);
  words[layout::kMagicIndex] = vornelix::kMagicWord;
  std::uint32_t link = layout::kFreeListHeadIndex;
  std::uint32_t at = first;
  for (std::uint32_t k = 0; k < blocks; ++k, at += 4) {
    words[link] = at;
    words[at + layout::kFreeSizeOffset] = 2;
    link = at + layout::kFreeNextOffset;
  }
  words[link] = at;
  words[at + layout::kFreeNextOffset] = 0;
  words[at + layout::kFreeSizeOffset] = end - at;
  return words;
}

}  // namespace

int main() {
  std::printf("first fit beside n free blocks of one unit\n");
  std::printf("%10s  %-28s %14s %14s\n", "blocks", "operation", "walk ns",
              "index ns");
  for (std::uint32_t blocks :
       {0u, 3u, 30u, 1000u, 10000u, 100000u, 1000000u, 2500000u}) {
    constexpr std::uint32_t kPairs = 64;
    std::vector<std::uint32_t> walkedWords = Crafted(blocks, kPairs);
    std::vector<std::uint32_t> indexedWords = walkedWords;
    const auto size = static_cast<std::uint32_t>(walkedWords.size());
    HeapIndex index;
    MemAlloc walked(walkedWords.data(), size);
    MemAlloc indexed(indexedWords.data(), size, &index);
    index.Rebuild(indexed);
    std::vector<HeapIndex::Range> drained;

    const auto allocFree = [](MemAlloc& heap) {
      return [&heap] { heap.Free(heap.Alloc(4), 4); };
    };
    // The table grows by a pair and shrinks back: at the heap's end (where
    // its first growth moves it), past every free block.
    const auto growShrink = [](MemAlloc& heap, std::uint32_t* root) {
      return [&heap, root] {
        *root = heap.Realloc(*root, 2 * kPairs + 1, 2 * kPairs + 3);
        heap.Realloc(*root, 2 * kPairs + 3, 2 * kPairs + 1);
      };
    };
    std::uint32_t walkedRoot = layout::kFirstBlockIndex;
    std::uint32_t indexedRoot = layout::kFirstBlockIndex;
    const auto drainingIndexed = [&](std::function<void()> call) {
      return [&index, &drained, call] {
        call();
        index.TakeTouched(&drained);
      };
    };
    std::printf("%10u  %-28s %14.1f %14.1f\n", blocks, "alloc 4 words and free",
                Best(allocFree(walked)),
                Best(drainingIndexed(allocFree(indexed))));
    std::printf("%10u  %-28s %14.1f %14.1f\n", blocks,
                "grow a table by a pair, back",
                Best(growShrink(walked, &walkedRoot)),
                Best(drainingIndexed(growShrink(indexed, &indexedRoot))));
    std::printf("%10u  %-28s %14s %14.1f\n", blocks, "build the index", "-",
                Best([&] { index.Rebuild(indexed); }));
  }
  return 0;
}
