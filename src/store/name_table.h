// NameTable: fixed 256-byte name slots in one heap block.
//
// The accessor keeps only the heap and the address of its root cell; the
// block's index and the slot count are read from the view at every access,
// since another process may change them under the same lock. A slot's index
// is the name's identity in the pair table and survives moves of the block.
#pragma once

#include <cstdint>

#include "store/mem_alloc.h"

namespace vornelix {

class NameTable {
 public:
  // create: allocate a block of `slots` empty slots and publish it in the
  // root cell (raises MemAlloc::Exception when the heap has no room).
  // Otherwise attach to the block that the root cell names.
  NameTable(MemAlloc* heap, std::uint32_t* rootCell, bool create,
            std::uint32_t slots);

  std::uint32_t SlotCount() const;
  // Reads the root cell and the count, raising DamageException when the
  // block they give does not lie inside the heap: the check of a table that
  // an operation is about to write.
  void CheckBlock() const { Block(); }
  // Index of the first slot that holds `name` without regard to ASCII case,
  // or kNotFound. A name longer than a slot holds is looked up by the 255
  // bytes that the table stores of it.
  std::uint32_t Find(const char* name) const;
  // Find, or store the name (its first 255 bytes) in the lowest empty slot,
  // growing the table when none is empty. Unchanged on MemAlloc::Exception.
  std::uint32_t FindOrAdd(const char* name);
  // The lowest empty slot; when none is empty the table grows by n / 2 + 1
  // slots and the first new one is returned.
  std::uint32_t AllocateSlot();
  // The growing half of AllocateSlot, for a caller that knows that no slot
  // is empty: n / 2 + 1 empty slots are added and the first one returned.
  // Unchanged on MemAlloc::Exception.
  std::uint32_t GrowSlots();
  // AllocateSlot and GrowSlots for a caller that grows the heap and asks
  // again: kNotFound, the table unchanged and the need noted in the heap
  // (MemAlloc::ChunksToFitRefused), where those raise.
  std::uint32_t TryAllocateSlot();
  std::uint32_t TryGrowSlots();
  // The writing half of FindOrAdd: stores the name (its first 255 bytes) in
  // slot `slot`, which the caller found empty.
  void StoreAt(std::uint32_t slot, const char* name);
  // Zeroes one slot; false (nothing changes) for an index outside the table.
  bool ClearSlot(std::uint32_t index);
  // Shrinks the table to 0 slots.
  void Clear();

  // The bytes of slot `index` (256 of them), for readers of the file such
  // as the command-line tool. `index` must be below SlotCount().
  const unsigned char* SlotBytes(std::uint32_t index) const;
  // All slots at once, for the list's indexes: `count` slots of
  // kNameSlotBytes each from `bytes`, checked against the heap. Void after
  // any call that may move the block.
  struct SlotArray {
    unsigned char* bytes;
    std::uint32_t count;
    const unsigned char* Slot(std::uint32_t slot) const {
      return bytes + std::size_t{slot} * kNameSlotBytes;
    }
  };
  SlotArray Slots() const;

  // Word index of the table's block, checked against the heap.
  std::uint32_t BlockIndex() const;

 private:
  std::uint32_t* Block() const;

  MemAlloc* heap;
  std::uint32_t* rootCell;
};

}  // namespace vornelix
