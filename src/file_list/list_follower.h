// ListFollower: keeps one file-backed list up with its data file as other
// processes change it, and tells them of the list's own changes.
//
// Where the lock has a coordination area (POSIX), the journal in it tells
// what other processes changed: a counter found where this list left it
// means that nothing changed, so neither the file's length is asked nor
// anything read again, and an operation whose heap has room makes no system
// call; complete entries are replayed into the indexes, and anything else
// has the tables read again. Without an area (Windows, where other programs
// may share the file unknown to any area), the length is asked at every
// operation and the indexes are trusted only for what is checked against
// the mapped bytes.
//
// It hears of DataFile's own writes (FileWrites) and opens the journal
// entry before them. Owned by FileTCList beside the data file and the
// indexes it keeps; every call is made under the lock, inside construction,
// Add or Remove.
#pragma once

#include <cstdint>
#include <vector>

#include "file_list/change_journal.h"
#include "file_list/data_file.h"
#include "file_list/heap_index.h"
#include "file_list/later_changes.h"
#include "file_list/list_index.h"
#include "platform/platform.h"

namespace vornelix {

class ListFollower : public FileWrites {
 public:
  // `indexed`: the list keeps indexes (not a list of plain scans).
  ListFollower(DataFile& data, ListIndex& index, HeapIndex& heapIndex,
               bool indexed)
      : data(data), index(index), heapIndex(heapIndex), indexed(indexed) {}

  // Uses the coordination area of the lock that `held` takes, if it has
  // one.
  void AttachJournal(const platform::MutexTake& held) { journal.Attach(held); }
  // The first attach: the file as it is, and the indexes built over it.
  // `held` is the constructor's take of the lock: where the journal can
  // tell what changed meanwhile, it is let go while the indexes are built
  // and taken again (see list_follower_apart.cpp); it is held on return,
  // unless taking it again failed (false, the last error set).
  bool AttachFile(platform::MutexTake& held);
  // Brings the view, and the indexes where they are kept, up to what the
  // file holds now, at the start of every run of an operation. False with
  // the last error set when the system refuses.
  bool Prepare();
  // Reads every table again into the indexes.
  void RebuildIndex();
  // After the operation's last write: the entry complete, the change ended.
  void EndOperation();
  // Marks the change that the operation began as ended without completing
  // its entry, for every way out of an operation.
  void EndUnfinished() { journal.EndUnfinished(); }

  // Opens the operation's journal entry, once, before its first write.
  void BeginChange();
  // Notes a change in the open entry (nothing without one).
  void Note(ChangeKind kind, std::uint32_t first, std::uint32_t second = 0) {
    journal.Note(kind, first, second);
  }
  ChangeJournal& Journal() { return journal; }
  // The indexes agree with the file: within an operation once the journal
  // or a scan has said so; never across operations without a journal.
  bool IndexExact() const { return indexExact; }

  // For a reader that takes no lock, inside the process's CallGate: true,
  // with the journal's counter in *at, when the indexes agreed with the
  // file as this list last left it, no change is under way, and the changes
  // since, if any, are few and of the kinds a reader may look past (name
  // slots and pairs, in *later; see LaterChanges). The reads that follow are
  // of the indexes and the mapped bytes they name; StillQuiet(*at) after
  // them tells whether they saw the file as it stood at that instant.
  bool BeginQuietRead(std::uint64_t* at, LaterChanges* later) const {
    if (!indexed || !indexExact || !journal.IsAvailable() ||
        !journal.QuietAt(at)) {
      return false;
    }
    if (*at == seenChanges) return true;
    return *at > seenChanges && *at - seenChanges <= kLaterEntries &&
           journal.CopyEndedUpTo(
               seenChanges, *at,
               [later](const Change& change) { return later->Take(change); });
  }
  bool StillQuiet(std::uint64_t at) const { return journal.StillAt(at); }

  void BeforeUntoldWrite() override;
  void BeforeGrowth() override { BeginChange(); }
  void AfterGrowth(std::uint32_t fileBytes) override {
    journal.Note(ChangeKind::kGrown, fileBytes);
  }

 private:
  // The most entries a reader without the lock looks past: copying them
  // costs less than a take of a contended lock.
  static constexpr std::uint64_t kLaterEntries = 16;
  bool Refresh();
  bool CatchUp();
  // The build apart from the lock (list_follower_apart.cpp).
  enum class Apart { kBuilt, kAgain, kFailed };
  static constexpr int kApartBuilds = 4;
  struct ApartChange {
    std::uint64_t sequence;
    Change change;
  };
  // What the journal's entries since the build began told, taken as it
  // goes: the slots noted (one bit each), the pair changes after the copy
  // of the pairs, whether the file grew.
  struct ApartChanges {
    // No name table has more slots.
    static constexpr std::uint32_t kMaxSlots = 1u << 24;
    std::uint64_t caught = 0;
    bool lost = false;
    bool grown = false;
    bool pairsCopied = false;
    std::uint64_t pairsAt = 0;
    std::vector<std::uint64_t> groupSlots;
    std::vector<std::uint64_t> cookieSlots;
    std::vector<ApartChange> pairChanges;
    void Take(std::uint64_t sequence, const Change& change);
    void PairsCopiedAt(std::uint64_t at);
  };
  Apart BuildApart(platform::MutexTake& held);
  bool BuildNamesApart(platform::MutexTake& held, platform::MutexHandle mutex,
                       ApartChanges& changes, std::uint32_t root,
                       NameIndex& names);
  void BuildPairsApart(const std::vector<std::uint32_t>& words,
                       ApartChanges& changes);
  bool CopyPairsLocked(platform::MutexTake& held, platform::MutexHandle mutex,
                       ApartChanges& changes,
                       std::vector<std::uint32_t>* words);
  bool Drain(ApartChanges& changes);
  void DrainWhenDue(ApartChanges& changes);
  template <typename Read>
  bool ReadStable(platform::MutexTake& held, platform::MutexHandle mutex,
                  ApartChanges& changes, Read&& read);
  template <typename Read>
  bool ReadLocked(platform::MutexTake& held, platform::MutexHandle mutex,
                  ApartChanges& changes, Read&& read);
  static bool Retake(platform::MutexTake& held, platform::MutexHandle mutex);
  void ApplyChange(const Change& change);

  DataFile& data;
  ListIndex& index;
  HeapIndex& heapIndex;
  const bool indexed;
  ChangeJournal journal;
  // The change counter as this list last knew the file to agree with its
  // indexes.
  std::uint64_t seenChanges = 0;
  bool indexExact = false;
};

// Marks a change that an operation began as ended on every way out of the
// operation, an exception included; a change that the operation finished is
// left as it is.
class ChangeEnding {
 public:
  explicit ChangeEnding(ListFollower& follower) : follower(follower) {}
  ~ChangeEnding() { follower.EndUnfinished(); }
  ChangeEnding(const ChangeEnding&) = delete;
  ChangeEnding& operator=(const ChangeEnding&) = delete;

 private:
  ListFollower& follower;
};

}  // namespace vornelix
