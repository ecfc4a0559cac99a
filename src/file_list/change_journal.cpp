#include "file_list/change_journal.h"

#include "lists/list_limits.h"
#include "store/crash_point.h"
#include "store/phase_timing.h"

namespace vornelix {

namespace {
constexpr std::uint32_t kOpenEntry = 0;
constexpr std::uint32_t kCompleteEntry = 1;
}  // namespace

static_assert(sizeof(std::uint64_t) * 3 + 8 +
                      ChangeJournal::kChangesPerEntry * 12 ==
                  320,
              "one entry of the journal is 320 bytes");

bool ChangeJournal::Attach(platform::MutexHandle mutex,
                           const platform::FileIdentity& file) {
  *this = ChangeJournal();
  platform::CoordinationArea found;
  return mutex != nullptr && platform::FindCoordinationArea(mutex, &found) &&
         Use(found, file);
}

bool ChangeJournal::Use(const platform::CoordinationArea& found,
                        const platform::FileIdentity& file) {
  if (found.journalBytes < std::size_t{kEntries} * sizeof(Entry)) return false;
  area = found;
  // An entry left open in another area stays so there, where its readers
  // take it as unfinished and read the file afresh.
  open = nullptr;
  longOpen = nullptr;
  ring = reinterpret_cast<Entry*>(area.journal);
  longRing = area.journalExtension != nullptr &&
                     area.journalExtensionBytes >=
                         std::size_t{kLongEntries} * sizeof(Entry)
                 ? reinterpret_cast<Entry*>(area.journalExtension)
                 : nullptr;
  identity = file;
  return true;
}

const ChangeJournal::Entry* ChangeJournal::Find(std::uint64_t sequence) const {
  if (longRing != nullptr) {
    const Entry* entry = longRing + sequence % kLongEntries;
    if (entry->sequence == sequence) return entry;
  }
  const Entry* entry = ring + sequence % kEntries;
  return entry->sequence == sequence ? entry : nullptr;
}

std::uint32_t ChangeJournal::ChangeCount(const Entry& entry) const {
  return entry.count < kChangesPerEntry ? entry.count : kChangesPerEntry;
}

ChangeJournal::Status ChangeJournal::Look(std::uint64_t seen,
                                          bool* grown) const {
  *grown = false;
  const std::uint64_t counter = Counter();
  if (counter == seen) return Status::kCurrent;
  if (counter < seen || counter - seen > Reach()) return Status::kLost;
  for (std::uint64_t sequence = seen + 1; sequence <= counter; ++sequence) {
    const Entry* entry = Find(sequence);
    if (entry == nullptr) return Status::kLost;
    if (entry->device != identity.device || entry->node != identity.node)
      continue;
    if (entry->state != kCompleteEntry) return Status::kLost;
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
    if (entry.device != identity.device || entry.node != identity.node)
      continue;
    const std::uint32_t count = ChangeCount(entry);
    bool has = false;
    for (std::uint32_t k = 0; k < count && !has; ++k) {
      has = entry.changes[3 * k] == static_cast<std::uint32_t>(kind);
    }
    if (!has) return false;
  }
  return true;
}

// The entry names its file and reads as open before the counter covers it;
// a process killed anywhere here leaves an entry that nobody trusts.
void ChangeJournal::Open(Entry* entry, std::uint64_t sequence,
                         const platform::FileIdentity& file) {
  entry->state = kOpenEntry;
  entry->count = 0;
  entry->device = file.device;
  entry->node = file.node;
  entry->sequence = sequence;
}

std::uint64_t ChangeJournal::Begin() {
  if (open != nullptr) return open->sequence;
  const std::uint64_t sequence = Counter() + 1;
  open = ring + sequence % kEntries;
  Open(open, sequence, identity);
  if (longRing != nullptr) {
    longOpen = longRing + sequence % kLongEntries;
    Open(longOpen, sequence, identity);
  }
  OrderWrites();
  *area.changeCounter = sequence;
  // The bump stands before the first write to the data file.
  OrderWrites();
  return sequence;
}

void ChangeJournal::Note(ChangeKind kind, std::uint32_t first,
                         std::uint32_t second) {
  VORNELIX_PHASE(phases::kJournalNote);
  if (open == nullptr) return;
  NoteIn(open, kind, first, second);
  if (longOpen != nullptr) NoteIn(longOpen, kind, first, second);
}

void ChangeJournal::NoteIn(Entry* entry, ChangeKind kind, std::uint32_t first,
                           std::uint32_t second) {
  std::uint32_t count = entry->count;
  if (count >= kChangesPerEntry) return;  // "everything" is already noted
  if (kind == ChangeKind::kGrown) {
    // One growth note per entry, holding the latest size.
    for (std::uint32_t k = 0; k < count; ++k) {
      if (entry->changes[3 * k] == static_cast<std::uint32_t>(kind)) {
        entry->changes[3 * k + 1] = first;
        return;
      }
    }
  }
  if (count == kChangesPerEntry - 1) {
    // No room for more: readers must look at the file afresh.
    kind = ChangeKind::kEverything;
    first = second = 0;
  }
  entry->changes[3 * count] = static_cast<std::uint32_t>(kind);
  entry->changes[3 * count + 1] = first;
  entry->changes[3 * count + 2] = second;
  entry->count = count + 1;
  if (kind == ChangeKind::kEverything) entry->count = kChangesPerEntry;
}

void ChangeJournal::Finish() {
  if (open == nullptr) return;
  OrderWrites();
  open->state = kCompleteEntry;
  if (longOpen != nullptr) longOpen->state = kCompleteEntry;
  open = nullptr;
  longOpen = nullptr;
}

void MarkDataFilesChanged() {
  // Opening the lock sets the last error; the caller's value is kept.
  const std::uint32_t lastError = platform::GetThreadLastError();
  platform::ScopedMutex mutex(platform::OpenNamedMutex(kLockName));
  platform::SetThreadLastError(lastError);
  platform::CoordinationArea area;
  if (!mutex.IsValid() || !platform::FindCoordinationArea(mutex.Get(), &area)) {
    return;
  }
  ++*area.changeCounter;
  OrderWrites();
}

}  // namespace vornelix
