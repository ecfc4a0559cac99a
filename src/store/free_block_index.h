// FreeBlockIndex: what MemAlloc asks of an index over its free list instead
// of walking the list, and what it tells the index of its changes.
//
// The heap works without one (every heap over plain words does); an owner
// that keeps one (the file-backed list, see file_list/heap_index.h) hands it
// to each MemAlloc it builds. MemAlloc asks only while Agrees() is true, and
// checks each answer against the words it is about to use: an answer the
// words contradict makes it call Forget() and walk instead. Called under the
// owner's lock, like MemAlloc itself.
#pragma once

#include <cstdint>

namespace vornelix {

class FreeBlockIndex {
 public:
  // A free block as the index holds it: where it begins and its size.
  struct Block {
    std::uint32_t index;
    std::uint32_t size;
  };

  // The index holds exactly the free blocks of the words, so that MemAlloc
  // asks it, and must keep it in step.
  virtual bool Agrees() const = 0;
  // A walk, made while the index did not agree, followed `blocks` blocks:
  // an owner that leaves a short list to be walked learns that it grew.
  virtual void Walked(std::uint64_t blocks) = 0;
  // The index no longer agrees (the words contradict it, or they were
  // written anew); it answers again only after its owner rebuilt it.
  virtual void Forget() = 0;

  // Questions, asked only while Agrees(). Each is false when no block
  // answers it.
  // The lowest block that holds `units` words whole or with a remainder
  // that can hold a free block's header: size == units, or size >= units +
  // 2.
  virtual bool LowestFit(std::uint64_t units, Block* found) const = 0;
  // The highest block that begins below `index`.
  virtual bool Below(std::uint32_t index, Block* found) const = 0;
  // The lowest block that begins at `index` or above.
  virtual bool AtOrAbove(std::uint32_t index, Block* found) const = 0;
  // The highest block.
  virtual bool Last(Block* found) const = 0;

  // Changes, told right after MemAlloc wrote them, only while Agrees().
  virtual void Added(Block block) = 0;
  virtual void Removed(std::uint32_t index) = 0;
  virtual void Resized(Block block) = 0;

  // Told of every write to the free list, whether the index agrees or not:
  // every free block that appeared, disappeared or changed its size begins
  // in [first, last]. Blocks whose link alone changed are not told; the
  // order of the blocks gives their links.
  virtual void Touched(std::uint32_t first, std::uint32_t last) = 0;

 protected:
  ~FreeBlockIndex() = default;
};

// Takes the free blocks that MemAlloc reads from the words, in ascending
// order.
class FreeBlockSink {
 public:
  virtual void Take(FreeBlockIndex::Block block) = 0;

 protected:
  ~FreeBlockSink() = default;
};

}  // namespace vornelix
