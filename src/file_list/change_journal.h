// ChangeJournal: what the processes that share the named lock tell each
// other about their changes to data files, kept in the lock's coordination
// area (platform::FindCoordinationArea).
//
// Every process bumps the area's change counter under the lock before its
// first write to a data file in an operation, and opens an entry of the
// journal under the new counter value naming the file (device and inode)
// and, as the operation goes on, what it changed: name slots, pairs added
// or removed, growth of the file, where free blocks changed, or
// "everything". The entry is marked
// complete when the operation ends. A process that finds the counter where
// it left it knows that no data file changed; one that finds it further
// on replays the complete entries for its own file, and re-reads the file
// whole when an entry is missing (overwritten, never written because its
// writer died, or skipped by a bump after an abandoned take), incomplete,
// or says "everything".
//
// Layout of the journal bytes (all little-endian, under the lock only):
//   kEntries entries of kEntryBytes; entry for sequence s at s % kEntries:
//     +0   u64 sequence     +8  u64 device     +16 u64 node
//     +24  u32 state (0 open, 1 complete)      +28 u32 change count
//     +32  kChangesPerEntry changes of three u32: kind, first, second
// Where the lock has a journal extension, it holds kLongEntries more
// entries of the same form, the one for s at s % kLongEntries, and every
// entry is written to both places. A process of an earlier build knows only
// the first ring: it reads the entries that it finds there and writes only
// there. A reader takes an entry from whichever place holds its sequence,
// the longer ring first, so that it keeps up across kLongEntries changes
// where every writer uses the extension, and across kEntries where one
// does not.
//
// Owned by FileTCList; every call is made while the named lock is held.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vornelix {

enum class ChangeKind : std::uint32_t {
  kGroupSlot = 1,    // first: the slot
  kCookieSlot = 2,   // first: the slot
  kPairAdded = 3,    // first, second: the pair
  kPairRemoved = 4,  // first, second: the pair
  kGrown = 5,        // first: the file's new size in bytes
  kEverything = 6,   // anything may have changed: read the file afresh
  // first, second: the lowest and the highest index at which a free block
  // appeared, disappeared or changed its size (second < first: none did).
  // Every entry of a writer that tells these has one at least; an entry
  // without one (an earlier build's) leaves the free list unknown.
  kFreeBlocks = 7,
};

struct Change {
  ChangeKind kind;
  std::uint32_t first;
  std::uint32_t second;
};

class ChangeJournal {
 public:
  static constexpr std::uint32_t kEntries = 128;
  static constexpr std::uint32_t kLongEntries = 4096;
  static constexpr std::uint32_t kChangesPerEntry = 24;

  enum class Status {
    kCurrent,     // nothing changed since `seen`
    kReplayable,  // the complete entries for this file tell every change
    kLost,        // read the file afresh
  };

  // Uses the coordination area of `mutex` for the data file `file`; false
  // (and no journal) when the lock has no area. May be called again, to use
  // the area of a lock that moved to another object.
  bool Attach(platform::MutexHandle mutex, const platform::FileIdentity& file);
  // Uses `found` as the area; false when it cannot hold the journal.
  bool Use(const platform::CoordinationArea& found,
           const platform::FileIdentity& file);
  bool IsAvailable() const { return area.changeCounter != nullptr; }
  std::uint64_t Counter() const { return *area.changeCounter; }

  // What happened since the counter stood at `seen`; *grown tells whether
  // any replayable entry grew this file.
  Status Look(std::uint64_t seen, bool* grown) const;
  // Calls apply(change) for every change of this file after `seen`, in
  // order; only after Look said kReplayable.
  template <typename Apply>
  void Replay(std::uint64_t seen, Apply&& apply) const;
  // Whether every entry for this file after `seen` holds a change of
  // `kind`; only after Look said kReplayable.
  bool EveryEntryHas(std::uint64_t seen, ChangeKind kind) const;

  // Bumps the counter and opens an entry, once per operation; returns the
  // counter's new value. Call before the operation's first write.
  std::uint64_t Begin();
  bool IsOpen() const { return open != nullptr; }
  void Note(ChangeKind kind, std::uint32_t first, std::uint32_t second = 0);
  // Marks the open entry complete; nothing when none is open.
  void Finish();

 private:
  struct Entry;
  // How many changes back the journal can tell.
  std::uint32_t Reach() const {
    return longRing != nullptr ? kLongEntries : kEntries;
  }
  // The entry that holds `sequence`, from the longer ring first; null when
  // neither holds it any more (or never did).
  const Entry* Find(std::uint64_t sequence) const;
  static void Open(Entry* entry, std::uint64_t sequence,
                   const platform::FileIdentity& file);
  static void NoteIn(Entry* entry, ChangeKind kind, std::uint32_t first,
                     std::uint32_t second);
  std::uint32_t ChangeCount(const Entry& entry) const;

  platform::CoordinationArea area{nullptr, nullptr, 0, nullptr, 0};
  Entry* ring = nullptr;      // kEntries entries
  Entry* longRing = nullptr;  // kLongEntries entries, or none
  platform::FileIdentity identity{0, 0};
  Entry* open = nullptr;
  Entry* longOpen = nullptr;
};

struct ChangeJournal::Entry {
  std::uint64_t sequence;
  std::uint64_t device;
  std::uint64_t node;
  std::uint32_t state;
  std::uint32_t count;
  std::uint32_t changes[kChangesPerEntry * 3];
};

template <typename Apply>
void ChangeJournal::Replay(std::uint64_t seen, Apply&& apply) const {
  const std::uint64_t counter = Counter();
  for (std::uint64_t sequence = seen + 1; sequence <= counter; ++sequence) {
    const Entry& entry = *Find(sequence);
    if (entry.device != identity.device || entry.node != identity.node)
      continue;
    const std::uint32_t count = ChangeCount(entry);
    for (std::uint32_t k = 0; k < count; ++k) {
      apply(Change{static_cast<ChangeKind>(entry.changes[3 * k]),
                   entry.changes[3 * k + 1], entry.changes[3 * k + 2]});
    }
  }
}

// For writers of data files other than FileTCList (such as the repair of
// the command-line tool): call while holding the named lock, before the
// first write. The change counter moves without a journal entry, so every
// list of every process reads its data file afresh at its next operation.
// Nothing happens where the lock has no coordination area.
void MarkDataFilesChanged();

}  // namespace vornelix
