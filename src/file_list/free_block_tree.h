// FreeBlockTree: the free blocks of a heap as a balanced search tree keyed
// by the index at which each block begins, for the heap's first fit.
//
// Each node keeps, for its subtree, the largest number of units that one of
// its blocks can give (see Serves), so that "the lowest block that holds n
// units" is found by one descent, as are "the block below i", "the lowest
// block at i or above" and "the last block". Every question and every
// change takes time logarithmic in the number of blocks, whatever their
// sizes: the tree is an AVL tree, its height at most 1.45 log2(n + 2).
//
// Process-local; 24 bytes a block (the nodes live in one vector, which may
// hold up to as many again as spare room). Allocates only when it grows:
// Insert and Append raise std::bad_alloc before they change anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/free_block_index.h"

namespace vornelix {

class FreeBlockTree {
 public:
  using Block = FreeBlockIndex::Block;

  // Forgets every block, keeping the room of the nodes.
  void Clear();
  // Building in linear time: Clear, Append each block in ascending order of
  // index, then Seal. Nothing may be asked between Clear and Seal.
  void Append(Block block);
  void Seal();

  // The lowest block that holds `units` (an even number) whole, or with a
  // remainder of at least a free block's header.
  bool LowestFit(std::uint64_t units, Block* found) const;
  bool Below(std::uint32_t index, Block* found) const;
  bool AtOrAbove(std::uint32_t index, Block* found) const;
  bool Last(Block* found) const;

  // `block.index` must not be held yet.
  void Insert(Block block);
  // Nothing when no block begins at `index`.
  void Erase(std::uint32_t index);
  // The block that begins at `block.index` takes its size; nothing when
  // there is none.
  void Resize(Block block);

  std::size_t Count() const { return count_; }
  // Calls visit(block) for every block in ascending order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    ForEachIn(root_, visit);
  }

 private:
  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;

  struct Node {
    std::uint32_t index;
    std::uint32_t size;
    std::uint32_t left;
    std::uint32_t right;
    // The most units that a block of this subtree can give.
    std::uint32_t serves;
    std::uint8_t height;
  };

  std::uint32_t Acquire(Block block);
  void Release(std::uint32_t node);
  int Height(std::uint32_t node) const {
    return node == kNil ? 0 : nodes_[node].height;
  }
  void Update(std::uint32_t node);
  std::uint32_t RotateLeft(std::uint32_t node);
  std::uint32_t RotateRight(std::uint32_t node);
  std::uint32_t Balance(std::uint32_t node);
  std::uint32_t Build(std::uint32_t first, std::uint32_t end);
  std::uint32_t InsertAt(std::uint32_t node, std::uint32_t fresh);
  std::uint32_t EraseAt(std::uint32_t node, std::uint32_t index);
  std::uint32_t DetachLowest(std::uint32_t node, std::uint32_t* lowest);
  bool ResizeAt(std::uint32_t node, Block block);
  Block BlockOf(std::uint32_t node) const {
    return Block{nodes_[node].index, nodes_[node].size};
  }

  template <typename Visit>
  void ForEachIn(std::uint32_t node, Visit& visit) const {
    if (node == kNil) return;
    ForEachIn(nodes_[node].left, visit);
    visit(BlockOf(node));
    ForEachIn(nodes_[node].right, visit);
  }

  std::vector<Node> nodes_;
  std::uint32_t root_ = kNil;
  // Released nodes, chained through `left`, taken again before the vector
  // grows.
  std::uint32_t released_ = kNil;
  std::size_t count_ = 0;
  // Nodes looked at by the running call, for the work count.
  mutable std::uint64_t visited_ = 0;
};

}  // namespace vornelix
