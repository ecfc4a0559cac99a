// The heap over a plain array of words: every operation is checked word for
// word, stale header words inside allocated or merged blocks included.
#include "store/mem_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vornelix {
namespace {

using Words = std::vector<std::uint32_t>;
// Expected changes of one operation: word index -> new value.
using Changes = std::map<std::uint32_t, std::uint32_t>;
// The free list as (index, size) pairs, head first.
using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Blocks FreeBlocks(const Words& words) {
  Blocks blocks;
  for (std::uint32_t b = words[2]; b != 0 && blocks.size() < 100;
       b = words[b]) {
    blocks.emplace_back(b, words[b + 1]);
  }
  return blocks;
}

void Apply(Words& words, const Changes& changes) {
  for (const auto& change : changes) words[change.first] = change.second;
}

Words With(Words words, const Changes& changes) {
  Apply(words, changes);
  return words;
}

class HeapTest : public ::testing::Test {
 protected:
  HeapTest() : words(1312, 0), heap(words.data(), 1312) {}
  void SetUp() override { heap.Format(3); }

  // The three tables of a fresh file: 9 (1282 words), 1291 and 1293 (2
  // words each), free space from 1295 on.
  void AllocateFreshTables() {
    ASSERT_EQ(heap.Alloc(1281), 9u);
    ASSERT_EQ(heap.Alloc(1), 1291u);
    ASSERT_EQ(heap.Alloc(1), 1293u);
  }

  // Replaces the heap over the same words, now `size` long, as an attach
  // after the file has grown does.
  void Resize(std::uint32_t size) {
    std::uint32_t old = heap.sizeWords();
    words.resize(size, 0);
    heap = MemAlloc(words.data(), old);
  }

  Words words;
  MemAlloc heap;
};

TEST_F(HeapTest, FormatWritesMagicHeadAndOneFreeBlock) {
  Words expected = With(Words(1312, 0), {{0, 0x4B4C4559u}, {2, 9}, {10, 1303}});
  EXPECT_EQ(words, expected);
  EXPECT_TRUE(heap.IsFormatted());
  EXPECT_EQ(MemAlloc::RootCell(0), 3u);
  EXPECT_EQ(MemAlloc::RootCell(2), 5u);
}

TEST_F(HeapTest, IsFormattedLooksAtTheMagicWordOnly) {
  words[0] = 0x4B4C4558u;
  EXPECT_FALSE(heap.IsFormatted());
  Words other(4, 0);
  other[0] = 0x4B4C4559u;
  EXPECT_TRUE(MemAlloc(other.data(), 4).IsFormatted());
}

TEST_F(HeapTest, FirstFitSplitsTheLowEndOff) {
  Words before = words;
  AllocateFreshTables();
  // Each split writes its remainder's header; the block handed out keeps
  // whatever the previous remainder header left in it.
  EXPECT_EQ(words, With(before, {{2, 1295},
                                 {1291, 0},
                                 {1292, 21},
                                 {1293, 0},
                                 {1294, 19},
                                 {1295, 0},
                                 {1296, 17}}));
}

TEST_F(HeapTest, TooLargeRequestsRaiseAndWriteNothing) {
  AllocateFreshTables();
  Words before = words;
  // 17 rounds up to 18; 16 would leave one word, which holds no header.
  for (std::uint32_t request : {17u, 18u, 16u, 15u, 0xFFFFFFFFu}) {
    EXPECT_THROW(heap.Alloc(request), MemAlloc::Exception) << request;
    EXPECT_EQ(words, before) << request;
  }
  EXPECT_EQ(heap.Alloc(14), 1295u);
  EXPECT_EQ(words, With(before, {{2, 1309}, {1309, 0}, {1310, 3}}));
}

TEST_F(HeapTest, ExactFitUnlinksTheWholeBlock) {
  ASSERT_EQ(heap.Alloc(4), 9u);
  ASSERT_EQ(heap.Alloc(4), 13u);
  heap.Free(9, 4);
  ASSERT_EQ(FreeBlocks(words), (Blocks{{9, 4}, {17, 1295}}));
  Words before = words;
  EXPECT_EQ(heap.Alloc(3), 9u);
  EXPECT_EQ(words, With(before, {{2, 17}}));
}

TEST_F(HeapTest, FirstFitPassesABlockThatWouldLeaveOneWord) {
  // Free blocks 9 (5 words) and 20 (1292 words), words 14 to 19 allocated.
  Apply(words, {{9, 20}, {10, 5}, {20, 0}, {21, 1292}});
  Words before = words;
  EXPECT_EQ(heap.Alloc(4), 20u);
  EXPECT_EQ(words, With(before, {{9, 24}, {24, 0}, {25, 1288}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{9, 5}, {24, 1288}}));
}

TEST_F(HeapTest, FreeMergesWithNoneOneOrBothNeighbours) {
  for (std::uint32_t at : {9u, 19u, 29u, 39u}) ASSERT_EQ(heap.Alloc(10), at);
  Words before = words;
  heap.Free(9, 10);
  EXPECT_EQ(words, With(before, {{2, 9}, {9, 49}, {10, 10}}));
  before = words;
  heap.Free(29, 10);
  EXPECT_EQ(words, With(before, {{9, 29}, {29, 49}, {30, 10}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{9, 10}, {29, 10}, {49, 1263}}));
  before = words;
  // Between two free blocks: one block at the lower neighbour's index; the
  // freed block's header stays inside it as the merges left it.
  heap.Free(19, 10);
  EXPECT_EQ(words, With(before, {{9, 49}, {10, 30}, {19, 49}, {20, 20}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{9, 30}, {49, 1263}}));
}

TEST_F(HeapTest, FreeMergesWithTheBlockBehindOnly) {
  ASSERT_EQ(heap.Alloc(10), 9u);
  ASSERT_EQ(heap.Alloc(10), 19u);
  Words before = words;
  heap.Free(19, 10);
  EXPECT_EQ(words, With(before, {{2, 19}, {19, 0}, {20, 1293}}));
}

TEST_F(HeapTest, ReallocToTheSameSizeChangesNothingButPublishes) {
  AllocateFreshTables();
  Words before = words;
  EXPECT_EQ(heap.Realloc(1291, 1, 2, &words[4]), 1291u);
  EXPECT_EQ(words, With(before, {{4, 1291}}));
}

TEST_F(HeapTest, ReallocGrowsIntoTheFreeBlockBehind) {
  AllocateFreshTables();
  Words before = words;
  EXPECT_EQ(heap.Realloc(1293, 1, 3, &words[5]), 1293u);
  EXPECT_EQ(words, With(before, {{2, 1297}, {5, 1293}, {1297, 0}, {1298, 15}}));
}

TEST_F(HeapTest, ReallocShrinksInPlaceWithoutMergingAcrossABlock) {
  AllocateFreshTables();
  Words before = words;
  EXPECT_EQ(heap.Realloc(9, 1281, 1, &words[3]), 9u);
  EXPECT_EQ(words, With(before, {{2, 11}, {3, 9}, {11, 1295}, {12, 1280}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{11, 1280}, {1295, 17}}));
}

TEST_F(HeapTest, ReallocThatFindsNoRoomRaisesThenMovesAfterGrow) {
  AllocateFreshTables();
  words[1291] = 0xC0;  // the owner's count word
  Words before = words;
  EXPECT_THROW(heap.Realloc(1291, 1, 65, &words[4]), MemAlloc::Exception);
  EXPECT_EQ(words, before);

  Resize(2624);
  heap.Grow(2624);
  before = words;
  EXPECT_EQ(FreeBlocks(words), (Blocks{{1295, 1329}}));
  EXPECT_EQ(heap.sizeWords(), 2624u);

  EXPECT_EQ(heap.Realloc(1291, 1, 65, &words[4]), 1295u);
  EXPECT_EQ(words, With(before, {{2, 1291},
                                 {4, 1295},
                                 {1291, 1361},
                                 {1292, 2},
                                 {1295, 0xC0},
                                 {1296, 21},
                                 {1361, 0},
                                 {1362, 1263}}));
}

TEST_F(HeapTest, ReallocTakesAWholeBlockBehindInPlace) {
  ASSERT_EQ(heap.Alloc(2), 9u);
  ASSERT_EQ(heap.Alloc(4), 11u);
  ASSERT_EQ(heap.Alloc(2), 15u);
  heap.Free(11, 4);
  Words before = words;
  EXPECT_EQ(heap.Realloc(9, 2, 6), 9u);
  EXPECT_EQ(words, With(before, {{2, 17}}));
}

TEST_F(HeapTest, ReallocMovesWhenTheBlockBehindIsTooSmall) {
  for (std::uint32_t at : {9u, 11u, 13u}) ASSERT_EQ(heap.Alloc(2), at);
  heap.Free(11, 2);
  words[9] = 0xAAAA;
  words[10] = 0xBBBB;
  Words before = words;
  std::uint32_t root = 9;
  EXPECT_EQ(heap.Realloc(9, 2, 6, &root), 15u);
  EXPECT_EQ(root, 15u);
  // The old block merged with the free block behind it.
  EXPECT_EQ(words, With(before, {{2, 9},
                                 {9, 21},
                                 {10, 4},
                                 {11, 21},
                                 {15, 0xAAAA},
                                 {16, 0xBBBB},
                                 {21, 0},
                                 {22, 1291}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{9, 4}, {21, 1291}}));
}

TEST_F(HeapTest, ReallocMovesRatherThanLeaveOneWordBehind) {
  // Block 9 (2 words), free 11 (3 words), 14..19 allocated, free 20.
  Apply(words,
        {{2, 11}, {9, 0x99}, {10, 0}, {11, 20}, {12, 3}, {20, 0}, {21, 1292}});
  Words before = words;
  EXPECT_EQ(heap.Realloc(9, 2, 4, &words[3]), 20u);
  EXPECT_EQ(words, With(before, {{2, 9},
                                 {3, 20},
                                 {9, 24},
                                 {10, 5},
                                 {11, 24},
                                 {20, 0x99},
                                 {21, 0},
                                 {24, 0},
                                 {25, 1288}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{9, 5}, {24, 1288}}));
}

TEST_F(HeapTest, ReallocThatWouldLeaveOneWordAndCannotMoveRaises) {
  ASSERT_EQ(heap.Alloc(1300), 9u);  // leaves 1309 of 3 words
  Words before = words;
  EXPECT_THROW(heap.Realloc(9, 1300, 1302), MemAlloc::Exception);
  EXPECT_EQ(words, before);
}

TEST_F(HeapTest, GrowMergesWithTheLastBlockWhenItReachesTheEnd) {
  AllocateFreshTables();
  Resize(2624);
  Words before = words;
  heap.Grow(2624);
  EXPECT_EQ(words, With(before, {{1296, 1329}, {1312, 0}, {1313, 1312}}));
}

TEST_F(HeapTest, GrowLinksBehindALastBlockThatEndsEarlier) {
  ASSERT_EQ(heap.Alloc(10), 9u);
  ASSERT_EQ(heap.Alloc(1290), 19u);  // 1309 of 3 words is left at the end
  heap.Free(9, 10);
  // Words 1309..1311 are lost to a killed process: the list ends at 9.
  words[9] = 0;
  Resize(2624);
  Words before = words;
  heap.Grow(2624);
  EXPECT_EQ(words, With(before, {{9, 1312}, {1312, 0}, {1313, 1312}}));
  EXPECT_EQ(FreeBlocks(words), (Blocks{{9, 10}, {1312, 1312}}));
}

TEST_F(HeapTest, GrowOnAnEmptyListMakesTheNewSpaceTheOnlyBlock) {
  // No free block left: 9..1308 allocated, and the 3 words behind lost to
  // the list, as a killed process may leave them.
  ASSERT_EQ(heap.Alloc(1300), 9u);
  words[2] = 0;
  Resize(2624);
  Words before = words;
  heap.Grow(2624);
  EXPECT_EQ(words, With(before, {{2, 1312}, {1312, 0}, {1313, 1312}}));
  heap.Grow(2624);
  EXPECT_EQ(FreeBlocks(words), (Blocks{{1312, 1312}}));
}

}  // namespace
}  // namespace vornelix
