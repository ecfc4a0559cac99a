/*
 * Looks names up through a process-local index over the name table, and searches the table itself
 * on a miss when the caller does not pass `exact`. Writes change the table first, then sync the
 * index from its slots, then note the slot in the journal.
 */
#include "file_list/indexed_names.h"

#include "base/phase_timing.h"
#include "store/name_fold.h"

namespace vornelix {

void IndexedNames::Rebuild() { index_.Rebuild(table_.Slots()); }

void IndexedNames::Cover() { index_.Cover(table_.SlotCount()); }

void IndexedNames::Sync(std::uint32_t slot) { SyncSlot(slot); }

void IndexedNames::SyncSlot(std::uint32_t slot) {
  const NameTable::SlotArray slots = table_.Slots();
  // The table may have grown since the index last covered it, as after TryGrowSlots in Store.
  index_.Cover(slots.count);
  index_.Sync(slots, slot);
}

std::uint32_t IndexedNames::Find(const char* name, bool exact) {
  return Find(name, index_.Prepare(name), exact);
}

std::uint32_t IndexedNames::Find(const char* name, std::uint32_t hash,
                                 bool exact) {
  VORNELIX_PHASE(phases::kNameLookup);
  std::uint32_t slot = index_.Find(table_.Slots(), name, hash);
  // With `exact` a miss is final; otherwise a slot that only the table search finds is synced into
  // the index.
  if (slot != kNotFound || exact) return slot;
  slot = table_.Find(name);
  if (slot != kNotFound) SyncSlot(slot);
  return slot;
}

// Whether `slot` can still stand as the first match although the `changed` slots were altered. For
// slot 5 and changed {7, 3}, 7 is passed over and 3 is compared: if it holds the name, the answer
// is false. Slot 5 itself among the changed gives false without a comparison.
bool IndexedNames::FirstDespite(const std::uint32_t* changed,
                                std::uint32_t count, std::uint32_t slot,
                                const char* name) const {
  if (count == 0) return true;
  const NameTable::SlotArray slots = table_.Slots();
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (changed[k] == slot) return false;
    if (changed[k] < slot && changed[k] < slots.count &&
        SlotHolds(slots.Slot(changed[k]), bytes)) {
      return false;
    }
  }
  return true;
}

std::uint32_t IndexedNames::Store(const char* name, bool exact,
                                  ChangeJournal& journal) {
  VORNELIX_PHASE(phases::kSlotWrite);
  std::uint32_t slot = kNotFound;
  if (exact) {
    slot = index_.LowestEmpty();
    if (slot == kNotFound) {
      slot = table_.TryGrowSlots();
      if (slot == kNotFound) return kNotFound;
      // The count grew, even if storing the name fails.
      journal.Note(kind_, slot);
    }
  } else {
    slot = table_.TryAllocateSlot();
    if (slot == kNotFound) return kNotFound;
  }
  table_.StoreAt(slot, name);
  SyncSlot(slot);
  journal.Note(kind_, slot);
  return slot;
}

void IndexedNames::Clear(std::uint32_t slot, ChangeJournal& journal) {
  VORNELIX_PHASE(phases::kSlotWrite);
  if (!table_.ClearSlot(slot)) return;
  index_.Sync(table_.Slots(), slot);
  journal.Note(kind_, slot);
}

}  // namespace vornelix
