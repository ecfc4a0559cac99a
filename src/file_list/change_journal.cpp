#include "file_list/change_journal.h"

#include "base/crash_point.h"
#include "base/phase_timing.h"

namespace vornelix {

namespace {
constexpr std::uint32_t kOpenEntry = 0;
constexpr std::uint32_t kCompleteEntry = 1;

// A change under way is marked before the first write to the data file
// that it makes: a reader that takes no lock and reads the counter after
// any of those writes finds it moved.
void MarkBegun(const platform::CoordinationArea& area, std::uint64_t sequence) {
  area.changesBegun->store(sequence, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
}  // namespace

static_assert(sizeof(std::uint64_t) + 8 +
                      ChangeJournal::kChangesPerEntry * 12 ==
                  304,
              "one entry of the journal is 304 bytes");

bool ChangeJournal::Attach(const platform::MutexTake& held) {
  *this = ChangeJournal();
  platform::CoordinationArea found;
  return held.IsHeld() &&
         platform::FindCoordinationArea(held.Mutex(), &found) && Use(found);
}

bool ChangeJournal::Use(const platform::CoordinationArea& found) {
  if (found.journalBytes < std::size_t{kEntries} * sizeof(Entry)) return false;
  area = found;
  open = nullptr;
  ring = reinterpret_cast<Entry*>(area.journal);
  return true;
}

const ChangeJournal::Entry* ChangeJournal::Find(std::uint64_t sequence) const {
  const Entry* entry = ring + sequence % kEntries;
  return entry->sequence == sequence ? entry : nullptr;
}

std::uint32_t ChangeJournal::ChangeCount(const Entry& entry) {
  return entry.count < kChangesPerEntry ? entry.count : kChangesPerEntry;
}

bool ChangeJournal::CopyEnded(std::uint64_t sequence, Entry* copy) const {
  const Entry& entry = ring[sequence % kEntries];
  if (__atomic_load_n(&entry.sequence, __ATOMIC_RELAXED) != sequence ||
      __atomic_load_n(&entry.state, __ATOMIC_RELAXED) != kCompleteEntry) {
    return false;
  }
  copy->sequence = sequence;
  copy->state = kCompleteEntry;
  copy->count = __atomic_load_n(&entry.count, __ATOMIC_RELAXED);
  const std::uint32_t count = ChangeCount(*copy);
  for (std::uint32_t k = 0; k < 3 * count; ++k) {
    copy->changes[k] = __atomic_load_n(&entry.changes[k], __ATOMIC_RELAXED);
  }
  // A writer that reuses the entry marks it open before any other write to
  // it (see Begin): still complete and of this sequence means untouched.
  std::atomic_thread_fence(std::memory_order_acquire);
  return __atomic_load_n(&entry.state, __ATOMIC_RELAXED) == kCompleteEntry &&
         __atomic_load_n(&entry.sequence, __ATOMIC_RELAXED) == sequence;
}

bool ChangeJournal::Replayable(const Entry& entry) {
  const std::uint32_t count = ChangeCount(entry);
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto kind = static_cast<ChangeKind>(entry.changes[3 * k]);
    if (kind == ChangeKind::kEverything) return false;
    if (kind < ChangeKind::kGroupSlot || kind > ChangeKind::kFreeBlocks) {
      return false;
    }
  }
  return true;
}

ChangeJournal::Status ChangeJournal::Look(std::uint64_t seen,
                                          bool* grown) const {
  *grown = false;
  const std::uint64_t counter = Counter();
  if (counter == seen) return Status::kCurrent;
  if (counter < seen || counter - seen > kEntries) return Status::kLost;
  for (std::uint64_t sequence = seen + 1; sequence <= counter; ++sequence) {
    const Entry* entry = Find(sequence);
    if (entry == nullptr || entry->state != kCompleteEntry) {
      return Status::kLost;
    }
    const std::uint32_t count = ChangeCount(*entry);
    for (std::uint32_t k = 0; k < count; ++k) {
      const auto kind = static_cast<ChangeKind>(entry->changes[3 * k]);
      if (kind == ChangeKind::kGrown) *grown = true;
      if (kind == ChangeKind::kEverything) return Status::kLost;
      if (kind < ChangeKind::kGroupSlot || kind > ChangeKind::kFreeBlocks) {
        return Status::kLost;
      }
    }
  }
  return Status::kReplayable;
}

bool ChangeJournal::EveryEntryHas(std::uint64_t seen, ChangeKind kind) const {
  const std::uint64_t counter = Counter();
  for (std::uint64_t sequence = seen + 1; sequence <= counter; ++sequence) {
    const Entry& entry = *Find(sequence);
    const std::uint32_t count = ChangeCount(entry);
    bool has = false;
    for (std::uint32_t k = 0; k < count && !has; ++k) {
      has = entry.changes[3 * k] == static_cast<std::uint32_t>(kind);
    }
    if (!has) return false;
  }
  return true;
}

// The entry reads as open before the counter covers it; a process killed
// anywhere here leaves an entry that nobody trusts.
std::uint64_t ChangeJournal::Begin() {
  if (open != nullptr) return open->sequence;
  const std::uint64_t sequence = Counter() + 1;
  open = ring + sequence % kEntries;
  open->state = kOpenEntry;
  // Marked open before anything else of it changes, for readers that copy
  // ended entries without the lock (CopyEnded).
  std::atomic_thread_fence(std::memory_order_release);
  open->count = 0;
  open->sequence = sequence;
  OrderWrites();
  MarkBegun(area, sequence);
  return sequence;
}

void ChangeJournal::Note(ChangeKind kind, std::uint32_t first,
                         std::uint32_t second) {
  VORNELIX_PHASE(phases::kJournalNote);
  if (open == nullptr) return;
  std::uint32_t count = open->count;
  if (count >= kChangesPerEntry) return;  // "everything" is already noted
  if (kind == ChangeKind::kGrown) {
    // One growth note per entry, holding the latest size.
    for (std::uint32_t k = 0; k < count; ++k) {
      if (open->changes[3 * k] == static_cast<std::uint32_t>(kind)) {
        open->changes[3 * k + 1] = first;
        return;
      }
    }
  }
  if (count == kChangesPerEntry - 1) {
    // No room for more: readers must look at the file afresh.
    kind = ChangeKind::kEverything;
    first = second = 0;
  }
  open->changes[3 * count] = static_cast<std::uint32_t>(kind);
  open->changes[3 * count + 1] = first;
  open->changes[3 * count + 2] = second;
  open->count = count + 1;
  if (kind == ChangeKind::kEverything) open->count = kChangesPerEntry;
}

void ChangeJournal::MarkEnded(std::uint64_t sequence) {
  area.changesEnded->store(sequence, std::memory_order_release);
  open = nullptr;
}

void ChangeJournal::Finish() {
  if (open == nullptr) return;
  OrderWrites();
  open->state = kCompleteEntry;
  MarkEnded(open->sequence);
}

void ChangeJournal::EndUnfinished() {
  if (open == nullptr) return;
  MarkEnded(open->sequence);
}

UntoldChange::UntoldChange(const platform::MutexTake& held) {
  if (!held.IsHeld() || !platform::FindCoordinationArea(held.Mutex(), &area)) {
    area = platform::CoordinationArea{nullptr, nullptr, nullptr, 0};
    return;
  }
  MarkBegun(area, area.changesBegun->load(std::memory_order_relaxed) + 1);
}

UntoldChange::~UntoldChange() {
  if (area.changesBegun == nullptr) return;
  area.changesEnded->store(area.changesBegun->load(std::memory_order_relaxed),
                           std::memory_order_release);
}

}  // namespace vornelix
