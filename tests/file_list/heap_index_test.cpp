// The heap's index over its free list changes no choice and no word: the
// walking heap and the heap that asks the index run the same operations
// over two copies of the same words (random, and from free lists crafted
// to make first fit work hard) and must leave the same words after every
// step; an index that another writer's changes were told to reads them
// again and agrees with the words; and damage that the index cannot vouch
// for is still found before anything is written.
#include "file_list/heap_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/work_count.h"
#include "file_list/free_block_tree.h"
#include "store/mem_alloc.h"
#include "support/data_file.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::Words;
using testing::WordStore;
using Block = FreeBlockIndex::Block;
using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Blocks AsPairs(const std::vector<Block>& blocks) {
  Blocks pairs;
  for (const Block& block : blocks) pairs.emplace_back(block.index, block.size);
  return pairs;
}

// The free list as a walk reads it.
Blocks Walk(const Words& words) {
  Blocks blocks;
  for (std::uint32_t b = words[layout::kFreeListHeadIndex]; b != 0;
       b = words[b + layout::kFreeNextOffset]) {
    blocks.emplace_back(b, words[b + layout::kFreeSizeOffset]);
  }
  return blocks;
}

bool Fits(std::uint64_t size, std::uint64_t units) {
  return size == units || size >= units + layout::kFreeHeaderWords;
}

// --- The tree, against a sorted map ---------------------------------------

TEST(FreeBlockTreeTest, AnswersAsASortedMapOfTheBlocksWouldInFewSteps) {
  std::mt19937 random(5);
  for (const std::uint32_t built : {0u, 1u, 2u, 1000u}) {
    SCOPED_TRACE(built);
    FreeBlockTree tree;
    std::map<std::uint32_t, std::uint32_t> model;
    tree.Clear();
    for (std::uint32_t k = 0; k < built; ++k) {
      const Block block{9 + 8 * k,
                        2 + static_cast<std::uint32_t>(random() % 7)};
      tree.Append(block);
      model[block.index] = block.size;
    }
    tree.Seal();
    for (int step = 0; step < 20000; ++step) {
      const std::uint32_t at = 9 + static_cast<std::uint32_t>(random() % 20000);
      const unsigned roll = random() % 10;
      if (roll < 3 && model.count(at) == 0) {
        const auto size = static_cast<std::uint32_t>(
            random() % 4 == 0 ? 2 + random() % 3000 : 2 + random() % 9);
        tree.Insert(Block{at, size});
        model[at] = size;
      } else if (roll < 6 && !model.empty()) {
        const auto it = model.lower_bound(at);
        const std::uint32_t gone =
            it == model.end() ? model.begin()->first : it->first;
        tree.Erase(gone);
        model.erase(gone);
      } else if (roll < 7 && !model.empty()) {
        const auto it = model.lower_bound(at);
        if (it != model.end()) {
          it->second = 2 + static_cast<std::uint32_t>(random() % 40);
          tree.Resize(Block{it->first, it->second});
        }
      }
      ASSERT_EQ(tree.Count(), model.size());
      // First fit for an even request, as the heap asks.
      const std::uint64_t units = 2 * (1 + random() % (random() % 3 ? 5 : 900));
      Block found{0, 0};
      const auto fit = std::find_if(model.begin(), model.end(), [&](auto& b) {
        return Fits(b.second, units);
      });
      WorkCount count;
      workcount::Watch(&count);
      const bool any = tree.LowestFit(units, &found);
      workcount::Watch(nullptr);
      ASSERT_EQ(any, fit != model.end()) << units;
      if (any) {
        ASSERT_EQ(found.index, fit->first);
        ASSERT_EQ(found.size, fit->second);
      }
      // One descent: no more nodes than an AVL tree of this many is high.
      ASSERT_LE(count.freeIndexNodes,
                1.45 * std::log2(static_cast<double>(model.size()) + 2) + 1);
      const auto above = model.lower_bound(at);
      ASSERT_EQ(tree.AtOrAbove(at, &found), above != model.end());
      if (above != model.end()) {
        ASSERT_EQ(found.index, above->first);
      }
      ASSERT_EQ(tree.Below(at, &found), above != model.begin());
      if (above != model.begin()) {
        ASSERT_EQ(found.index, std::prev(above)->first);
      }
      ASSERT_EQ(tree.Last(&found), !model.empty());
      if (!model.empty()) {
        ASSERT_EQ(found.index, model.rbegin()->first);
      }
    }
  }
}

// --- Free lists to start from -----------------------------------------------

// Words of a heap and the blocks that owners hold in it (index, requested
// words).
struct Start {
  Words words;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> owned;
};

// A formatted heap of `chunks` chunks whose free list is laid out as
// `free` blocks of free.size(k) words, each followed by an owned block of
// free.gap(k) words; then, unless the last block is owned, one free block
// to the end.
struct Carving {
  std::uint32_t chunks;
  std::uint32_t count;
  std::function<std::uint32_t(std::uint32_t)> size;
  std::function<std::uint32_t(std::uint32_t)> gap;
  bool ownedAtEnd;
};

Start Carve(const Carving& c) {
  Start start;
  start.words.assign(std::size_t{c.chunks} * kFileChunkWords, 0);
  MemAlloc(start.words.data(), static_cast<std::uint32_t>(start.words.size()))
      .Format(kRootCount);
  Words& w = start.words;
  const auto end = static_cast<std::uint32_t>(w.size());
  std::uint32_t link = layout::kFreeListHeadIndex;
  std::uint32_t at = layout::kFirstBlockIndex;
  for (std::uint32_t k = 0; k < c.count; ++k) {
    const std::uint32_t size = c.size(k);
    const std::uint32_t gap = c.gap(k);
    if (at + size + gap + 8 > end) break;
    w[link] = at;
    w[at + layout::kFreeNextOffset] = 0;
    w[at + layout::kFreeSizeOffset] = size;
    link = at + layout::kFreeNextOffset;
    start.owned.emplace_back(at + size, gap);
    at += size + gap;
  }
  if (c.ownedAtEnd) {
    w[link] = 0;
    start.owned.emplace_back(at, end - at - (end - at) % 2);
  } else {
    w[link] = at;
    w[at + layout::kFreeNextOffset] = 0;
    w[at + layout::kFreeSizeOffset] = end - at;
  }
  return start;
}

struct StartCase {
  const char* label;
  std::function<Start()> make;
};
void PrintTo(const StartCase& start, std::ostream* out) { *out << start.label; }

const StartCase kStarts[] = {
    {"Fresh",
     [] {
       Start start;
       start.words.assign(kFileChunkWords, 0);
       MemAlloc(start.words.data(), kFileChunkWords).Format(kRootCount);
       return start;
     }},
    {"ManyTinyBlocksThenOneLargeAtTheEnd",
     [] {
       return Carve({12, 3000, [](std::uint32_t) { return 2u; },
                     [](std::uint32_t) { return 2u; }, false});
     }},
    {"OddSizesThatLeaveOneWord",
     [] {
       return Carve({8, 2000, [](std::uint32_t k) { return 3 + 2 * (k % 9); },
                     [](std::uint32_t k) { return 2 + 2 * (k % 3); }, false});
     }},
    {"OneLargeBlockFirstTinyBlocksBehind",
     [] {
       return Carve({8, 1500,
                     [](std::uint32_t k) { return k == 0 ? 700u : 2 + k % 2; },
                     [](std::uint32_t) { return 4u; }, false});
     }},
    {"NoFreeBlockReachesTheEnd",
     [] {
       return Carve({4, 300, [](std::uint32_t k) { return 2 + 4 * (k % 5); },
                     [](std::uint32_t) { return 6u; }, true});
     }},
};

// --- The heap, walking and indexed ----------------------------------------

// One heap over each of two copies of the same words: one walks, the other
// asks an index built over its words at the start.
class TwinHeaps {
 public:
  explicit TwinHeaps(Words start) : walkedWords(start), indexedWords(start) {
    Bind(static_cast<std::uint32_t>(start.size()));
    index.Rebuild(indexed);
  }

  // Both grow by `chunks` chunks at their end, as the list grows the file.
  void GrowChunks(std::uint32_t chunks, bool byChunks) {
    const std::uint32_t old = walked.sizeWords();
    const std::uint32_t size = old + chunks * kFileChunkWords;
    walkedWords.resize(size, 0);
    indexedWords.resize(size, 0);
    Bind(old);
    if (byChunks) {
      walked.GrowByChunks(size);
      OnIndexed([&] { indexed.GrowByChunks(size); });
    } else {
      walked.Grow(size);
      OnIndexed([&] { indexed.Grow(size); });
    }
  }

  // Runs `body` with the work it does counted in indexedWork.
  template <typename Body>
  auto OnIndexed(Body&& body) -> decltype(body()) {
    struct Stop {
      ~Stop() { workcount::Watch(nullptr); }
    } stop;
    workcount::Watch(&indexedWork);
    return body();
  }
  WorkCount indexedWork;

  Words walkedWords;
  Words indexedWords;
  HeapIndex index{0};  // asked of every list
  MemAlloc walked{nullptr, 0};
  MemAlloc indexed{nullptr, 0};

 private:
  void Bind(std::uint32_t size) {
    walked = MemAlloc(walkedWords.data(), size);
    indexed = MemAlloc(indexedWords.data(), size, &index);
  }
};

// Runs `op` on a heap; the result, or ~0 with the chunks it wants when it
// refused.
template <typename Op>
std::pair<std::uint32_t, std::uint32_t> Outcome(MemAlloc& heap, Op op) {
  try {
    return {op(heap), 0};
  } catch (const MemAlloc::Exception&) {
    return {0xFFFFFFFFu, heap.ChunksToFitRefused()};
  }
}

// A request: mostly a few words, now and then many.
std::uint32_t RequestWords(std::mt19937& random) {
  const unsigned roll = random() % 20;
  if (roll < 14) return 1 + random() % 8;
  if (roll < 19) return 9 + random() % 80;
  return 100 + random() % 3000;
}

class HeapDifferentialTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(HeapDifferentialTest, ChoosesTheBlocksAndWritesTheWordsOfTheWalk) {
  Start start = GetParam().make();
  TwinHeaps heaps(start.words);
  auto& owned = start.owned;
  std::mt19937 random(17);
  for (int step = 0; step < 4000; ++step) {
    const unsigned roll = random() % 100;
    std::string what;
    if (roll < 35 || owned.empty()) {
      const std::uint32_t words = RequestWords(random);
      what = "alloc " + std::to_string(words);
      const auto op = [&](MemAlloc& heap) { return heap.Alloc(words); };
      const auto a = Outcome(heaps.walked, op);
      ASSERT_EQ(heaps.OnIndexed([&] { return Outcome(heaps.indexed, op); }), a)
          << step << ' ' << what;
      if (a.first != 0xFFFFFFFFu) {
        owned.emplace_back(a.first, words);
      } else if (random() % 3 != 0) {
        heaps.GrowChunks(a.second, random() % 4 != 0);
      }
    } else if (roll < 60) {
      // An owner that grows by a little (a pair at a time) or by much.
      const std::size_t k = random() % owned.size();
      const std::uint32_t words =
          owned[k].second + (random() % 3 ? 2 : RequestWords(random));
      what = "grow " + std::to_string(owned[k].first) + " to " +
             std::to_string(words);
      std::uint32_t rootW = 0;
      std::uint32_t rootI = 0;
      const auto a = Outcome(heaps.walked, [&](MemAlloc& heap) {
        return heap.Realloc(owned[k].first, owned[k].second, words, &rootW);
      });
      const auto b = heaps.OnIndexed([&] {
        return Outcome(heaps.indexed, [&](MemAlloc& heap) {
          return heap.Realloc(owned[k].first, owned[k].second, words, &rootI);
        });
      });
      ASSERT_EQ(b, a) << step << ' ' << what;
      ASSERT_EQ(rootI, rootW);
      if (a.first != 0xFFFFFFFFu) {
        owned[k] = {a.first, words};
      } else {
        heaps.GrowChunks(a.second, true);
      }
    } else if (roll < 80) {
      const std::size_t k = random() % owned.size();
      const std::uint32_t words =
          1 + static_cast<std::uint32_t>(random() % owned[k].second);
      what = "shrink " + std::to_string(owned[k].first) + " to " +
             std::to_string(words);
      heaps.walked.CheckRealloc(owned[k].first, owned[k].second, words);
      heaps.OnIndexed([&] {
        heaps.indexed.CheckRealloc(owned[k].first, owned[k].second, words);
      });
      heaps.walked.Realloc(owned[k].first, owned[k].second, words);
      heaps.OnIndexed([&] {
        heaps.indexed.Realloc(owned[k].first, owned[k].second, words);
      });
      owned[k].second = words;
    } else if (roll < 97) {
      const std::size_t k = random() % owned.size();
      what = "free " + std::to_string(owned[k].first);
      heaps.walked.Free(owned[k].first, owned[k].second);
      heaps.OnIndexed(
          [&] { heaps.indexed.Free(owned[k].first, owned[k].second); });
      owned[k] = owned.back();
      owned.pop_back();
    } else {
      what = "grow the heap";
      heaps.GrowChunks(1 + random() % 3, random() % 2 == 0);
    }
    ASSERT_EQ(heaps.indexedWords, heaps.walkedWords) << step << ' ' << what;
    ASSERT_EQ(heaps.OnIndexed([&] { return heaps.indexed.LastFreeEnd(); }),
              heaps.walked.LastFreeEnd());
    ASSERT_TRUE(heaps.index.Agrees()) << step << ' ' << what;
    if (step % 16 == 0) {
      ASSERT_EQ(AsPairs(heaps.index.Blocks()), Walk(heaps.indexedWords))
          << step;
    }
  }
  // The indexed heap asked its index and never walked.
  EXPECT_EQ(heaps.indexedWork.freeBlocksWalked, 0u);
  EXPECT_GT(heaps.indexedWork.freeIndexNodes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Starts, HeapDifferentialTest,
                         ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.label);
                         });

// --- The tables over both heaps -------------------------------------------

// The tables' operations, as the list runs them, over a heap that walks and
// one that asks its index: entries added (growing the heap by chunks, at
// once or one at a time), removed one by one and by group, names cleared,
// and everything cleared now and then.
TEST(HeapIndexTablesTest, TablesOverBothHeapsWriteTheSameWords) {
  for (const bool fragmented : {false, true}) {
    SCOPED_TRACE(fragmented ? "fragmented" : "fresh");
    WordStore walked;
    if (fragmented) {
      // Holes in front of the tables' free space: one and two units, and
      // a few larger ones.
      walked.GrowChunks(6);
      Words& w = walked.words;
      std::uint32_t last = w[layout::kFreeListHeadIndex];
      while (w[last] != 0) last = w[last];
      const auto end = static_cast<std::uint32_t>(w.size());
      std::uint32_t at = last;
      std::uint32_t link = layout::kFreeListHeadIndex;
      while (w[link] != last) link = w[link];
      for (std::uint32_t k = 0; at + 200 < end - 2000; ++k) {
        const std::uint32_t size = k % 7 == 6 ? 40 + k % 90 : 2 + 2 * (k % 2);
        w[link] = at;
        w[at + layout::kFreeSizeOffset] = size;
        link = at + layout::kFreeNextOffset;
        at += size + 2 + 2 * (k % 3);
      }
      w[link] = at;
      w[at + layout::kFreeNextOffset] = 0;
      w[at + layout::kFreeSizeOffset] = end - at;
    }
    WordStore indexed(walked.words);
    HeapIndex index(0);
    indexed.UseIndex(&index);
    index.Rebuild(indexed.Heap());
    std::mt19937 random(23);
    for (int step = 0; step < 2500; ++step) {
      const unsigned roll = random() % 100;
      const std::string group = "g" + std::to_string(random() % 30);
      std::string cookie = "c" + std::to_string(random() % 200);
      if (random() % 9 == 0) cookie.resize(200 + random() % 56, 'x');
      if (roll < 60) {
        const bool atOnce = random() % 2 == 0;
        ASSERT_EQ(indexed.AddGrowing(group, cookie, atOnce),
                  walked.AddGrowing(group, cookie, atOnce));
      } else if (roll < 85) {
        const std::uint32_t count = walked.Pairs().Count();
        if (count > 0) {
          const std::uint32_t k = random() % count;
          const std::uint32_t g = walked.Pairs().GroupAt(k);
          const std::uint32_t c = walked.Pairs().CookieAt(k);
          ASSERT_EQ(indexed.Pairs().Remove(g, c), walked.Pairs().Remove(g, c));
        }
      } else if (roll < 93) {
        const std::uint32_t g = walked.Groups().Find(group.c_str());
        walked.Pairs().RemoveAllWithGroup(g);
        indexed.Pairs().RemoveAllWithGroup(g);
        walked.Groups().ClearSlot(g);
        indexed.Groups().ClearSlot(g);
      } else if (roll < 99) {
        const std::uint32_t slot =
            random() % (walked.Cookies().SlotCount() + 1);
        ASSERT_EQ(indexed.Cookies().ClearSlot(slot),
                  walked.Cookies().ClearSlot(slot));
      } else {
        walked.Pairs().Clear();
        walked.Cookies().Clear();
        walked.Groups().Clear();
        indexed.Pairs().Clear();
        indexed.Cookies().Clear();
        indexed.Groups().Clear();
      }
      ASSERT_EQ(indexed.words, walked.words) << step;
      ASSERT_TRUE(index.Agrees()) << step;
    }
    EXPECT_EQ(AsPairs(index.Blocks()), Walk(indexed.words));
  }
}

// --- Two writers that take turns ------------------------------------------

// Two indexes over one heap's words, as two processes keep theirs: each
// writer's changes are told to the other (the ranges it touched, as its
// journal entry carries them), which reads them again before its own turn.
// A third heap walks over a copy, to say which blocks each turn must
// choose.
TEST(HeapIndexTurnsTest, AnIndexToldOfAnotherWritersChangesAgreesAgain) {
  for (const StartCase& start : kStarts) {
    SCOPED_TRACE(start.label);
    Start s = start.make();
    Words shared = s.words;
    Words reference = s.words;
    auto& owned = s.owned;
    HeapIndex indexes[2] = {HeapIndex(0), HeapIndex(0)};
    const auto size = [&] { return static_cast<std::uint32_t>(shared.size()); };
    for (HeapIndex& index : indexes) {
      index.Rebuild(MemAlloc(shared.data(), size(), &index));
    }
    std::mt19937 random(29);
    int writer = 0;
    int caughtUp = 0;
    for (int turn = 0; turn < 300; ++turn) {
      // A turn of a few operations, as one list operation makes several.
      for (int op = 0; op < 1 + static_cast<int>(random() % 4); ++op) {
        MemAlloc mine(shared.data(), size(), &indexes[writer]);
        MemAlloc walking(reference.data(), size());
        const unsigned roll = random() % 10;
        if (roll < 4 || owned.empty()) {
          const std::uint32_t words = RequestWords(random);
          const auto a =
              Outcome(walking, [&](MemAlloc& h) { return h.Alloc(words); });
          ASSERT_EQ(Outcome(mine, [&](MemAlloc& h) { return h.Alloc(words); }),
                    a);
          if (a.first != 0xFFFFFFFFu) {
            owned.emplace_back(a.first, words);
          } else {
            const std::uint32_t old = size();
            shared.resize(old + a.second * kFileChunkWords, 0);
            reference.resize(shared.size(), 0);
            MemAlloc(shared.data(), old, &indexes[writer]).GrowByChunks(size());
            MemAlloc(reference.data(), old).GrowByChunks(size());
          }
        } else if (roll < 7) {
          const std::size_t k = random() % owned.size();
          const std::uint32_t words = owned[k].second + 2;
          const auto a = Outcome(walking, [&](MemAlloc& h) {
            return h.Realloc(owned[k].first, owned[k].second, words);
          });
          ASSERT_EQ(Outcome(mine,
                            [&](MemAlloc& h) {
                              return h.Realloc(owned[k].first, owned[k].second,
                                               words);
                            }),
                    a);
          if (a.first != 0xFFFFFFFFu) owned[k] = {a.first, words};
        } else {
          const std::size_t k = random() % owned.size();
          walking.Free(owned[k].first, owned[k].second);
          mine.Free(owned[k].first, owned[k].second);
          owned[k] = owned.back();
          owned.pop_back();
        }
        ASSERT_EQ(shared, reference) << turn;
      }
      // The other one hears of the turn and reads it again.
      std::vector<HeapIndex::Range> ranges;
      HeapIndex& other = indexes[1 - writer];
      if (indexes[writer].TakeTouched(&ranges)) {
        for (const HeapIndex::Range& range : ranges) {
          other.Told(range.first, range.last);
        }
        other.CatchUp(MemAlloc(shared.data(), size()));
        ASSERT_TRUE(other.Agrees()) << turn;
        ++caughtUp;
      } else {
        other.Rebuild(MemAlloc(shared.data(), size()));
      }
      ASSERT_EQ(AsPairs(other.Blocks()), Walk(shared)) << turn;
      writer = random() % 3 == 0 ? writer : 1 - writer;
    }
    EXPECT_GT(caughtUp, 250);
  }
}

// What an index was told does not join the blocks it holds (a writer that
// told less than it changed): it forgets, and raises nothing.
TEST(HeapIndexTurnsTest, ToldTooLittleItForgets) {
  // Free blocks 9 (10 words), 29 (10 words) and 49 to the end; words 19..28
  // and 39..48 are owned.
  Words words(kFileChunkWords, 0);
  MemAlloc(words.data(), kFileChunkWords).Format(kRootCount);
  MemAlloc setup(words.data(), kFileChunkWords);
  for (std::uint32_t at : {9u, 19u, 29u, 39u}) ASSERT_EQ(setup.Alloc(10), at);
  setup.Free(9, 10);
  setup.Free(29, 10);
  struct Lie {
    const char* label;
    std::function<void(MemAlloc&)> change;
    HeapIndex::Range told;
  };
  const Lie lies[] = {
      // 19 freed between two free blocks: 9 grows over 19 and 29.
      {"grownBelowTheRange", [](MemAlloc& h) { h.Free(19, 10); }, {29, 29}},
      // 39 freed: 29 grows over 39 and 49, which is gone.
      {"goneAboveTheRange", [](MemAlloc& h) { h.Free(39, 10); }, {29, 30}},
      // 39 freed, nothing told of 49 nor of 29's size.
      {"toldOfTheWrongPlace", [](MemAlloc& h) { h.Free(39, 10); }, {39, 39}},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.label);
    Words w = words;
    HeapIndex index(0);
    index.Rebuild(MemAlloc(w.data(), kFileChunkWords));
    ASSERT_TRUE(index.Agrees());
    MemAlloc other(w.data(), kFileChunkWords);
    lie.change(other);
    index.Told(lie.told.first, lie.told.last);
    index.CatchUp(MemAlloc(w.data(), kFileChunkWords));
    EXPECT_FALSE(index.Agrees());
    index.Rebuild(MemAlloc(w.data(), kFileChunkWords));
    EXPECT_EQ(AsPairs(index.Blocks()), Walk(w));
  }
}

// --- Damage -----------------------------------------------------------------

// Words changed behind the index's back where an operation reads them: the
// operation finds them against its answers, walks as without an index, and
// raises DamageException as the walk does, having written nothing.
TEST(HeapIndexDamageTest, DamageBehindTheIndexIsFoundBeforeAnyWrite) {
  struct DamageCase {
    const char* label;
    std::function<void(Words&)> damage;
    std::function<void(MemAlloc&)> op;
  };
  // Free blocks 9 (4 words), 17 (4 words), 25 to the end; 13..16 and
  // 21..24 owned.
  Words words(kFileChunkWords, 0);
  MemAlloc(words.data(), kFileChunkWords).Format(kRootCount);
  {
    MemAlloc setup(words.data(), kFileChunkWords);
    for (std::uint32_t at : {9u, 13u, 17u, 21u}) ASSERT_EQ(setup.Alloc(4), at);
    setup.Free(9, 4);
    setup.Free(17, 4);
  }
  const DamageCase cases[] = {
      {"sizeOfTheFitPastTheEnd", [](Words& w) { w[26] = 0xFFFFFF00u; },
       [](MemAlloc& h) { h.Alloc(100); }},
      {"linkToTheFitDescends", [](Words& w) { w[17] = 10; },
       [](MemAlloc& h) { h.Alloc(100); }},
      {"headOutsideTheHeap", [](Words& w) { w[2] = 0xFFFFFFF0u; },
       [](MemAlloc& h) { h.Alloc(4); }},
      {"neighbourOfTheFreedBlockLinksIntoItself", [](Words& w) { w[17] = 18; },
       [](MemAlloc& h) { h.Free(13, 4); }},
      {"blockAfterTheOneBehindPastTheEnd",
       [](Words& w) { w[26] = 0xFFFFFF00u; },
       [](MemAlloc& h) { h.Realloc(13, 4, 20); }},
      {"lastBlockLinksOutside", [](Words& w) { w[25] = kFileChunkWords - 1; },
       [](MemAlloc& h) { h.LastFreeEnd(); }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    Words w = words;
    HeapIndex index(0);
    MemAlloc heap(w.data(), kFileChunkWords, &index);
    index.Rebuild(heap);
    c.damage(w);
    const Words damaged = w;
    Words walkedWords = w;
    MemAlloc walked(walkedWords.data(), kFileChunkWords);
    EXPECT_THROW(c.op(walked), DamageException);
    EXPECT_THROW(c.op(heap), DamageException);
    EXPECT_EQ(w, damaged);
    EXPECT_FALSE(index.Agrees());
    EXPECT_THROW(index.Rebuild(heap), DamageException);
  }
}

}  // namespace
}  // namespace vornelix
