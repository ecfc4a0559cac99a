#include "store/name_table.h"

#include <cstring>

#include "base/crash_point.h"
#include "store/name_fold.h"

namespace vornelix {

namespace {

using layout::NameTableRequestWords;
using layout::SlotOffset;

unsigned char* SlotAt(std::uint32_t* block, std::uint32_t slot) {
  return reinterpret_cast<unsigned char*>(block + SlotOffset(slot));
}

// Bytes of `name` that a slot stores: at most 255, never reading past its
// terminator.
std::uint32_t StoredLength(const char* name) {
  std::uint32_t length = 0;
  while (length < kNameMaxStoredBytes && name[length] != '\0') ++length;
  return length;
}

}  // namespace

NameTable::NameTable(MemAlloc* heap, std::uint32_t* rootCell, bool create,
                     std::uint32_t slots)
    : heap(heap), rootCell(rootCell) {
  if (!create) return;
  const std::uint64_t request = kNameSlotWords * std::uint64_t{slots} + 1;
  if (request > UINT32_MAX) heap->RefuseUnmeasured();
  const std::uint32_t index = heap->Alloc(static_cast<std::uint32_t>(request));
  std::uint32_t* block = heap->base() + index;
  // Slots and the padding word are zero, and the count is right, before the
  // root cell names the block.
  std::memset(block + SlotOffset(0), 0,
              (layout::NameTableBlockWords(slots) - SlotOffset(0)) *
                  sizeof(std::uint32_t));
  block[layout::kSlotCountOffset] = slots;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  *rootCell = index;
}

std::uint32_t* NameTable::Block() const {
  const std::uint32_t index = *rootCell;
  heap->CheckBlock(index, 1);
  std::uint32_t* block = heap->base() + index;
  heap->CheckBlock(
      index, layout::NameTableBlockWords(block[layout::kSlotCountOffset]));
  return block;
}

std::uint32_t NameTable::SlotCount() const {
  return Block()[layout::kSlotCountOffset];
}

std::uint32_t NameTable::Find(const char* name) const {
  std::uint32_t* block = Block();
  const std::uint32_t slots = block[layout::kSlotCountOffset];
  const auto* key = reinterpret_cast<const unsigned char*>(name);
  const unsigned char first = kFold[key[0]];
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    const unsigned char* bytes = SlotAt(block, slot);
    if (kFold[bytes[0]] == first && SlotHolds(bytes, key)) return slot;
  }
  return kNotFound;
}

std::uint32_t NameTable::FindOrAdd(const char* name) {
  std::uint32_t slot = Find(name);
  if (slot != kNotFound) return slot;
  slot = AllocateSlot();
  StoreAt(slot, name);
  return slot;
}

void NameTable::StoreAt(std::uint32_t slot, const char* name) {
  std::uint32_t* block = Block();
  if (slot >= block[layout::kSlotCountOffset]) throw DamageException();
  unsigned char* bytes = SlotAt(block, slot);
  // The slot is empty while every byte but the first is written; the first
  // byte, written last, makes it hold the name at once. A slot that a killed
  // process cleared only in part is rewritten whole here.
  const std::uint32_t length = StoredLength(name);
  if (length > 1) std::memcpy(bytes + 1, name + 1, length - 1);
  const std::uint32_t tail = length == 0 ? 1 : length;
  std::memset(bytes + tail, 0, kNameSlotBytes - tail);
  OrderWrites();
  VORNELIX_CRASH_POINT();
  bytes[0] = static_cast<unsigned char>(name[0]);
}

std::uint32_t NameTable::AllocateSlot() {
  const std::uint32_t slot = TryAllocateSlot();
  if (slot == kNotFound) throw MemAlloc::Exception();
  return slot;
}

std::uint32_t NameTable::TryAllocateSlot() {
  std::uint32_t* block = Block();
  const std::uint32_t slots = block[layout::kSlotCountOffset];
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    if (SlotAt(block, slot)[0] == 0) return slot;
  }
  return TryGrowSlots();
}

std::uint32_t NameTable::GrowSlots() {
  const std::uint32_t slot = TryGrowSlots();
  if (slot == kNotFound) throw MemAlloc::Exception();
  return slot;
}

std::uint32_t NameTable::TryGrowSlots() {
  const std::uint32_t slots = SlotCount();
  const std::uint32_t added = slots / 2 + 1;
  const std::uint64_t grown = std::uint64_t{slots} + added;
  const std::uint64_t request = kNameSlotWords * grown + 1;
  if (request > UINT32_MAX) {
    heap->NoteUnmeasured();
    return kNotFound;
  }
  const std::uint32_t index =
      heap->TryRealloc(*rootCell, NameTableRequestWords(slots),
                       static_cast<std::uint32_t>(request), rootCell);
  if (index == MemAlloc::kRefused) return kNotFound;
  std::uint32_t* moved = heap->base() + index;
  // The new slots are empty before the count covers them.
  std::memset(SlotAt(moved, slots), 0, std::size_t{added} * kNameSlotBytes);
  OrderWrites();
  VORNELIX_CRASH_POINT();
  moved[layout::kSlotCountOffset] = static_cast<std::uint32_t>(grown);
  return slots;
}

NameTable::SlotArray NameTable::Slots() const {
  std::uint32_t* block = Block();
  return SlotArray{SlotAt(block, 0), block[layout::kSlotCountOffset]};
}

bool NameTable::ClearSlot(std::uint32_t index) {
  std::uint32_t* block = Block();
  if (index >= block[layout::kSlotCountOffset]) return false;
  unsigned char* bytes = SlotAt(block, index);
  // First byte first: from then on the slot is empty, whatever the rest
  // still holds.
  bytes[0] = 0;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  std::memset(bytes + 1, 0, kNameSlotBytes - 1);
  return true;
}

void NameTable::Clear() {
  std::uint32_t* block = Block();
  const std::uint32_t slots = block[layout::kSlotCountOffset];
  const std::uint32_t words = NameTableRequestWords(slots);
  heap->CheckRealloc(*rootCell, words, NameTableRequestWords(0));
  // The count drops before the heap takes the slots back, so it never
  // covers words on the free list.
  block[layout::kSlotCountOffset] = 0;
  OrderWrites();
  VORNELIX_CRASH_POINT();
  heap->Realloc(*rootCell, words, NameTableRequestWords(0), rootCell);
}

const unsigned char* NameTable::SlotBytes(std::uint32_t index) const {
  std::uint32_t* block = Block();
  if (index >= block[layout::kSlotCountOffset]) throw DamageException();
  return SlotAt(block, index);
}

std::uint32_t NameTable::BlockIndex() const {
  Block();
  return *rootCell;
}

}  // namespace vornelix
