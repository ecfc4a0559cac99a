// ChangeJournal: what the processes that share a data file tell each other
// about their changes to it, kept in the coordination area of the file's
// lock (platform::FindCoordinationArea: on POSIX, the lock file).
//
// Every writer bumps the area's change counter (changesBegun) under the lock
// before its first write to the data file in an operation, and opens an
// entry of the journal under the new counter value telling, as the
// operation goes on, what it changed: name slots, pairs added or removed,
// growth of the file, where free blocks changed, or "everything". When the
// operation ends the entry is
// marked complete, and on every way out of it, an exception included,
// changesEnded is made equal to the counter. A process that finds the
// counter where it left it knows that the file did not change; one that
// finds it further on replays the complete entries, and re-reads the file
// whole when an entry is missing (overwritten, never written because its
// writer died, or skipped by a bump after an abandoned take), incomplete,
// or says "everything".
//
// Layout of the journal bytes (native byte order and widths: only processes
// that share the lock's mutex ABI share them; under the lock only):
//   kEntries entries of sizeof(Entry) bytes; the entry for sequence s at
//   s % kEntries:
//     +0   u64 sequence     +8  u32 state (0 open, 1 complete)
//     +12  u32 change count
//     +16  kChangesPerEntry changes of three u32: kind, first, second
//
// Owned by ListFollower (one per FileTCList); every call is made while the
// lock is held.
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
  // without one leaves the free list unknown.
  kFreeBlocks = 7,
};

struct Change {
  ChangeKind kind;
  std::uint32_t first;
  std::uint32_t second;
};

class ChangeJournal {
 public:
  static constexpr std::uint32_t kEntries = 1024;
  static constexpr std::uint32_t kChangesPerEntry = 24;

  enum class Status {
    kCurrent,     // nothing changed since `seen`
    kReplayable,  // the complete entries tell every change
    kLost,        // read the file afresh
  };

  // Uses the coordination area of the lock that `held` takes; false (and no
  // journal) when the lock has none.
  bool Attach(const platform::MutexTake& held);
  // Uses `found` as the area; false when it cannot hold the journal.
  bool Use(const platform::CoordinationArea& found);
  bool IsAvailable() const { return area.changesBegun != nullptr; }
  std::uint64_t Counter() const {
    return area.changesBegun->load(std::memory_order_acquire);
  }

  // The two halves of a sequence-lock read by a thread that holds no lock.
  // QuietAt: true, with the counter, when no change is under way (every
  // change begun has ended, and the reads after it see all of their
  // writes). StillAt, after the reads: true when no change began since, so
  // that the reads saw none of one; otherwise what they read is void, torn
  // bytes included. A writer killed in a change leaves the two counters
  // apart until the next take of the lock puts them right, so readers take
  // the lock meanwhile.
  bool QuietAt(std::uint64_t* counter) const {
    const std::uint64_t ended =
        area.changesEnded->load(std::memory_order_acquire);
    *counter = area.changesBegun->load(std::memory_order_acquire);
    return ended == *counter;
  }
  bool StillAt(std::uint64_t counter) const {
    // Pairs with the fence after a writer marks its change begun: a read
    // that saw any write of the change sees the counter moved.
    std::atomic_thread_fence(std::memory_order_acquire);
    return area.changesBegun->load(std::memory_order_relaxed) == counter;
  }

  // What happened since the counter stood at `seen`; *grown tells whether
  // any replayable entry grew the file.
  Status Look(std::uint64_t seen, bool* grown) const;
  // Calls apply(change) for every change after `seen`, in order; only after
  // Look said kReplayable.
  template <typename Apply>
  void Replay(std::uint64_t seen, Apply&& apply) const;
  // For a reader that holds no lock (the build of an attaching list): the
  // entries after *seen up to the last ended change, each copied and
  // checked to be complete and not overwritten while it was copied, their
  // changes handed to apply(sequence, change) in order; *seen moves to the
  // last one. kLost, with *seen unchanged, where Look would say so of them.
  template <typename Apply>
  Status ReadEnded(std::uint64_t* seen, Apply&& apply) const;
  // For a reader that holds no lock, after QuietAt gave `at`: the changes
  // of the entries after `seen` up to `at`, each entry copied and checked
  // as ReadEnded checks them, handed to take(change) in order; take may
  // stop the copy by returning false. False when an entry is not there
  // complete and replayable, or take stopped it.
  template <typename Take>
  bool CopyEndedUpTo(std::uint64_t seen, std::uint64_t at, Take&& take) const;
  // Replay that also gives each change's sequence: apply(sequence, change).
  template <typename Apply>
  void ReplaySequenced(std::uint64_t seen, Apply&& apply) const;
  // Whether every entry after `seen` holds a change of `kind`; only after
  // Look said kReplayable.
  bool EveryEntryHas(std::uint64_t seen, ChangeKind kind) const;

  // Bumps the counter and opens an entry, once per operation; returns the
  // counter's new value. Call before the operation's first write.
  std::uint64_t Begin();
  bool IsOpen() const { return open != nullptr; }
  void Note(ChangeKind kind, std::uint32_t first, std::uint32_t second = 0);
  // Marks the open entry complete and the change ended; nothing when none
  // is open. Call after the operation's last write.
  void Finish();
  // Marks the change ended without completing its entry, which readers then
  // take as unfinished: for an operation left by an exception after it
  // began writing. Nothing when no entry is open.
  void EndUnfinished();

 private:
  struct Entry;
  // The entry that holds `sequence`; null when the ring does not hold it any
  // more (or never did).
  const Entry* Find(std::uint64_t sequence) const;
  static std::uint32_t ChangeCount(const Entry& entry);
  // The entry's change `k` (below ChangeCount).
  static Change ChangeAt(const Entry& entry, std::uint32_t k);
  // Copies the entry of `sequence`, ended, into *copy; false when it is not
  // there complete or was written while it was copied.
  bool CopyEnded(std::uint64_t sequence, Entry* copy) const;
  static bool Replayable(const Entry& entry);
  void MarkEnded(std::uint64_t sequence);

  platform::CoordinationArea area{nullptr, nullptr, nullptr, 0};
  Entry* ring = nullptr;  // kEntries entries
  Entry* open = nullptr;
};

struct ChangeJournal::Entry {
  std::uint64_t sequence;
  std::uint32_t state;
  std::uint32_t count;
  std::uint32_t changes[kChangesPerEntry * 3];
};

inline Change ChangeJournal::ChangeAt(const Entry& entry, std::uint32_t k) {
  return Change{static_cast<ChangeKind>(entry.changes[3 * k]),
                entry.changes[3 * k + 1], entry.changes[3 * k + 2]};
}

template <typename Apply>
void ChangeJournal::Replay(std::uint64_t seen, Apply&& apply) const {
  ReplaySequenced(
      seen, [&apply](std::uint64_t, const Change& change) { apply(change); });
}

template <typename Apply>
ChangeJournal::Status ChangeJournal::ReadEnded(std::uint64_t* seen,
                                               Apply&& apply) const {
  const std::uint64_t ended =
      area.changesEnded->load(std::memory_order_acquire);
  if (ended <= *seen) return Status::kCurrent;
  if (ended - *seen > kEntries) return Status::kLost;
  Entry copy;
  for (std::uint64_t sequence = *seen + 1; sequence <= ended; ++sequence) {
    if (!CopyEnded(sequence, &copy) || !Replayable(copy)) return Status::kLost;
  }
  for (std::uint64_t sequence = *seen + 1; sequence <= ended; ++sequence) {
    if (!CopyEnded(sequence, &copy)) return Status::kLost;
    const std::uint32_t count = ChangeCount(copy);
    for (std::uint32_t k = 0; k < count; ++k)
      apply(sequence, ChangeAt(copy, k));
  }
  *seen = ended;
  return Status::kReplayable;
}

template <typename Take>
bool ChangeJournal::CopyEndedUpTo(std::uint64_t seen, std::uint64_t at,
                                  Take&& take) const {
  if (at < seen || at - seen > kEntries) return false;
  Entry copy;
  for (std::uint64_t sequence = seen + 1; sequence <= at; ++sequence) {
    if (!CopyEnded(sequence, &copy) || !Replayable(copy)) return false;
    const std::uint32_t count = ChangeCount(copy);
    for (std::uint32_t k = 0; k < count; ++k) {
      if (!take(ChangeAt(copy, k))) return false;
    }
  }
  return true;
}

template <typename Apply>
void ChangeJournal::ReplaySequenced(std::uint64_t seen, Apply&& apply) const {
  const std::uint64_t counter = Counter();
  for (std::uint64_t sequence = seen + 1; sequence <= counter; ++sequence) {
    const Entry& entry = *Find(sequence);
    const std::uint32_t count = ChangeCount(entry);
    for (std::uint32_t k = 0; k < count; ++k)
      apply(sequence, ChangeAt(entry, k));
  }
}

// One change to the data file by a writer other than FileTCList (the
// repair of the command-line tool), for a scope: its construction moves the
// change counter without a journal entry, so that every list of every
// process reads the file afresh at its next operation, and marks a change
// under way; its destruction marks it ended. Make it while holding the
// lock (`held` is the take), before the first write; nothing happens where
// the lock has no coordination area.
class UntoldChange {
 public:
  explicit UntoldChange(const platform::MutexTake& held);
  ~UntoldChange();
  UntoldChange(const UntoldChange&) = delete;
  UntoldChange& operator=(const UntoldChange&) = delete;

 private:
  platform::CoordinationArea area{nullptr, nullptr, nullptr, 0};
};

}  // namespace vornelix
