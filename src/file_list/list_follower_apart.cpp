// ListFollower's first build of the indexes, made while the lock is not
// held, so that a process attaching to a long list stalls nobody for the
// time the build takes.
//
// Names are read a run of slots at a time, beside any writer: the index of
// a slot depends on its bytes alone, and every change of a slot's bytes is
// noted in the journal, so every slot noted since the build began is read
// again at the end, under the lock. What a run must not meet is its table
// moving (the old block is freed and its words reused): a table moves only
// when it grows, which raises its count, so a run counts when the root cell
// and the count read after it are those read before it, and is read again
// otherwise. Pairs move down when one is removed, so the pair table is
// copied whole, under the lock taken again for that copy alone (a busy
// writer leaves no quiet moment for it apart from the lock), before the
// journal counts; the journal's pair changes after that copy are applied
// to it.
//
// The journal holds the last kEntries changes only, and a busy writer makes
// more than that while a long list is read: so whenever the counter has
// moved far enough, the build copies the journal's ended entries, without
// the lock (ChangeJournal::ReadEnded); the view follows growth they tell
// of at the next moment the lock is held. At the end, under the lock, the
// last entries are taken and applied. When the journal could not tell
// every change (an entry lost, unfinished or saying "everything"), the
// build runs again, at most kApartBuilds times before the last one, made
// under the lock as before.
//
// Every read stays inside the view as the heap spans it, takes time bounded
// by the table it reads, and trusts nothing it read before the counters
// vouch for it; a read of a damaged table under the lock raises
// DamageException as the locked build's reads do.
#include <algorithm>
#include <atomic>
#include <vector>

#include "file_list/list_follower.h"
#include "file_list/list_variant.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"

namespace vornelix {

namespace {

// Unlocked tries of one read before it is made under the lock.
constexpr int kQuietTries = 4;
// Slots judged by one read: a few microseconds of hashing.
constexpr std::uint32_t kSlotsPerRead = 256;
// How far the counter may move before the journal's entries are taken:
// far less than the ring holds, so that none is overwritten before it is
// read.
constexpr std::uint64_t kDrainAfter = ChangeJournal::kEntries / 16;

std::uint32_t LoadWord(const std::uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_RELAXED);
}

// The block that root cell `root` names and its count, each word read once,
// checked as the heap checks a block: false where it does not lie inside.
bool ReadBlock(const MemAlloc& heap, std::uint32_t root, bool names,
               const std::uint32_t** block, std::uint32_t* count) {
  const std::uint32_t* words = heap.base();
  const std::uint64_t size = heap.sizeWords();
  if (words == nullptr) return false;
  const std::uint32_t index = LoadWord(words + MemAlloc::RootCell(root));
  if (index < layout::kFirstBlockIndex || std::uint64_t{index} + 1 > size) {
    return false;
  }
  *count = LoadWord(words + index);
  const std::uint64_t blockWords = names ? layout::NameTableBlockWords(*count)
                                         : layout::PairTableBlockWords(*count);
  if (index + blockWords > size) return false;
  *block = words + index;
  return true;
}

struct SlotRun {
  std::uint32_t from = 0;
  std::uint32_t count = 0;  // the table's count as the read found it
  std::vector<NameIndex::SlotLook> looks;
};

// Judges a run of slots from `from`; false where the table's block is not
// inside the heap, or moved or grew while the run was read.
bool ReadSlots(const MemAlloc& heap, std::uint32_t root, const NameIndex& names,
               std::uint32_t from, SlotRun* run) {
  const std::uint32_t* block = nullptr;
  std::uint32_t count = 0;
  if (!ReadBlock(heap, root, true, &block, &count)) return false;
  const std::uint32_t blockIndex =
      static_cast<std::uint32_t>(block - heap.base());
  run->from = from;
  run->count = count;
  run->looks.clear();
  const std::uint32_t to =
      from >= count
          ? from
          : (count - from < kSlotsPerRead ? count : from + kSlotsPerRead);
  const auto* bytes = reinterpret_cast<const unsigned char*>(block);
  for (std::uint32_t slot = from; slot < to; ++slot) {
    run->looks.push_back(
        names.Judge(bytes + 4 * std::size_t{layout::SlotOffset(slot)}));
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  return LoadWord(heap.base() + MemAlloc::RootCell(root)) == blockIndex &&
         LoadWord(block) == count;
}

bool CopyPairs(const MemAlloc& heap, std::vector<std::uint32_t>* words) {
  const std::uint32_t* block = nullptr;
  std::uint32_t count = 0;
  if (!ReadBlock(heap, layout::kPairRoot, false, &block, &count)) return false;
  const std::uint32_t* first = block + layout::PairGroupOffset(0);
  words->assign(first, first + 2 * std::size_t{count});
  return true;
}

}  // namespace

void ListFollower::ApartChanges::Take(std::uint64_t sequence,
                                      const Change& change) {
  switch (change.kind) {
    case ChangeKind::kGroupSlot:
    case ChangeKind::kCookieSlot: {
      // A slot no table can have is one that Sync leaves alone anyway.
      if (change.first >= kMaxSlots) return;
      std::vector<std::uint64_t>& bits =
          change.kind == ChangeKind::kGroupSlot ? groupSlots : cookieSlots;
      const std::size_t word = change.first / 64;
      if (word >= bits.size()) bits.resize(word + 1, 0);
      bits[word] |= std::uint64_t{1} << (change.first % 64);
      return;
    }
    case ChangeKind::kPairAdded:
    case ChangeKind::kPairRemoved:
      if (!pairsCopied || sequence > pairsAt) {
        pairChanges.push_back(ApartChange{sequence, change});
      }
      return;
    case ChangeKind::kGrown:
      grown = true;
      return;
    case ChangeKind::kEverything:
    case ChangeKind::kFreeBlocks:
      return;
  }
}

void ListFollower::ApartChanges::PairsCopiedAt(std::uint64_t at) {
  pairsCopied = true;
  pairsAt = at;
  std::vector<ApartChange> later;
  for (const ApartChange& pending : pairChanges) {
    if (pending.sequence > at) later.push_back(pending);
  }
  pairChanges.swap(later);
}

bool ListFollower::Retake(platform::MutexTake& held,
                          platform::MutexHandle mutex) {
  platform::WaitResult waited = platform::WaitResult::kFailed;
  held = platform::MutexTake(mutex, &waited);
  return held.IsHeld();
}

// Under the lock: the entries since the last drain, kept for the end; the
// view follows growth they tell of, so that reads find the tables where
// they now are. Anything the journal cannot tell makes the build lost.
bool ListFollower::Drain(ApartChanges& changes) {
  if (changes.lost) return true;
  bool grown = false;
  switch (journal.Look(changes.caught, &grown)) {
    case ChangeJournal::Status::kLost:
      changes.lost = true;
      return true;
    case ChangeJournal::Status::kCurrent:
      return true;
    case ChangeJournal::Status::kReplayable:
      break;
  }
  journal.ReplaySequenced(changes.caught,
                          [&](std::uint64_t sequence, const Change& change) {
                            changes.Take(sequence, change);
                          });
  changes.caught = journal.Counter();
  if (!grown && !changes.grown) return true;
  changes.grown = false;
  bool followed = false;
  if (!data.Follow(*this, &followed)) return false;
  if (followed) data.ReclaimUnusedTail(*this);
  // A write of this drain (a length put right) is an entry like any other.
  EndOperation();
  return true;
}

// Without the lock: takes the ended entries when the counter has moved far
// enough since the last drain.
void ListFollower::DrainWhenDue(ApartChanges& changes) {
  if (changes.lost || journal.Counter() - changes.caught < kDrainAfter) {
    return;
  }
  const ChangeJournal::Status status = journal.ReadEnded(
      &changes.caught, [&](std::uint64_t sequence, const Change& change) {
        changes.Take(sequence, change);
      });
  if (status == ChangeJournal::Status::kLost) changes.lost = true;
}

// Runs `read` under the lock, the view first following the file's length:
// a read that found no quiet moment. A read that fails here meets damage.
template <typename Read>
bool ListFollower::ReadLocked(platform::MutexTake& held,
                              platform::MutexHandle mutex,
                              ApartChanges& changes, Read&& read) {
  if (!Retake(held, mutex) || !Drain(changes)) return false;
  if (!Refresh()) return false;
  if (!read()) throw DamageException();
  // A length put right or words handed to the heap are told as any write.
  EndOperation();
  held.Release();
  return true;
}

// A read that needs no quiet moment, only words that held still: tried
// again while they moved, and made under the lock after a few tries.
template <typename Read>
bool ListFollower::ReadStable(platform::MutexTake& held,
                              platform::MutexHandle mutex,
                              ApartChanges& changes, Read&& read) {
  DrainWhenDue(changes);
  for (int attempt = 0; attempt < kQuietTries; ++attempt) {
    if (read()) {
      ListVariant::CallApartReadHook();
      return true;
    }
  }
  return ReadLocked(held, mutex, changes, read);
}

bool ListFollower::BuildNamesApart(platform::MutexTake& held,
                                   platform::MutexHandle mutex,
                                   ApartChanges& changes, std::uint32_t root,
                                   NameIndex& names) {
  // How many slots there are comes from the reads alone, all made after
  // the journal began to count: the table may have grown from any count,
  // none included, while the lock was awaited, and those slots are noted
  // in no entry the build sees.
  SlotRun run;
  for (std::uint32_t from = 0; !changes.lost;) {
    const auto read = [&] {
      return ReadSlots(data.Image().Heap(), root, names, from, &run);
    };
    if (!ReadStable(held, mutex, changes, read)) return false;
    names.Cover(run.count);
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < run.looks.size(); ++k) {
      if (k + kAhead < run.looks.size()) {
        names.PrefetchFor(run.looks[k + kAhead]);
      }
      names.Apply(run.from + static_cast<std::uint32_t>(k), run.looks[k]);
    }
    from += static_cast<std::uint32_t>(run.looks.size());
    if (run.looks.empty() || from >= run.count) break;
  }
  names.Fit();
  DrainWhenDue(changes);
  return true;
}

// The pair index from the copy taken at changes.pairsAt.
void ListFollower::BuildPairsApart(const std::vector<std::uint32_t>& words,
                                   ApartChanges& changes) {
  DrainWhenDue(changes);
  const auto count = static_cast<std::uint32_t>(words.size() / 2);
  struct Steps {
    ListFollower* follower;
    ApartChanges* changes;
  } steps{this, &changes};
  index.RebuildPairs(
      words.data(), count,
      [](void* context) {
        auto* steps = static_cast<Steps*>(context);
        steps->follower->DrainWhenDue(*steps->changes);
      },
      &steps);
}

// Under the lock, taken again for this alone: the pairs copied whole (a
// busy writer leaves no quiet moment for a copy of the whole table apart
// from the lock), the view first following the file's length. The journal
// counts from here, so that waiting for the lock loses nothing.
bool ListFollower::CopyPairsLocked(platform::MutexTake& held,
                                   platform::MutexHandle mutex,
                                   ApartChanges& changes,
                                   std::vector<std::uint32_t>* words) {
  if (!Retake(held, mutex) || !Refresh()) return false;
  if (!CopyPairs(data.Image().Heap(), words)) throw DamageException();
  EndOperation();
  changes.caught = journal.Counter();
  changes.PairsCopiedAt(changes.caught);
  held.Release();
  return true;
}

ListFollower::Apart ListFollower::BuildApart(platform::MutexTake& held) {
  const platform::MutexHandle mutex = held.Mutex();
  ApartChanges changes;
  FileImage& image = data.Image();
  const std::uint32_t groupSlots = image.Groups().SlotCount();
  const std::uint32_t cookieSlots = image.Cookies().SlotCount();
  std::vector<std::uint32_t> pairWords;
  held.Release();
  ListVariant::CallApartLetGoHook();
  bool read = false;
  try {
    // The arrays made before the journal counts, as long as that takes.
    index.groups.Index().Begin(groupSlots);
    index.cookies.Index().Begin(cookieSlots);
    read = CopyPairsLocked(held, mutex, changes, &pairWords) &&
           BuildNamesApart(held, mutex, changes, layout::kGroupRoot,
                           index.groups.Index()) &&
           BuildNamesApart(held, mutex, changes, layout::kCookieRoot,
                           index.cookies.Index());
    if (read && !changes.lost) BuildPairsApart(pairWords, changes);
    std::vector<std::uint32_t>().swap(pairWords);
  } catch (...) {
    if (!held.IsHeld()) Retake(held, mutex);
    throw;
  }
  const std::uint64_t pairsAt = changes.pairsAt;
  if (!read || !(held.IsHeld() || Retake(held, mutex)) || !Drain(changes)) {
    return Apart::kFailed;
  }
  if (changes.lost) return Apart::kAgain;
  // Under the lock: the slots noted since the build began read again, the
  // pairs changed since the copy applied in order.
  for (std::size_t word = 0; word < changes.groupSlots.size(); ++word) {
    for (std::uint64_t bits = changes.groupSlots[word]; bits != 0;
         bits &= bits - 1) {
      index.groups.Sync(
          static_cast<std::uint32_t>(word * 64 + __builtin_ctzll(bits)));
    }
  }
  for (std::size_t word = 0; word < changes.cookieSlots.size(); ++word) {
    for (std::uint64_t bits = changes.cookieSlots[word]; bits != 0;
         bits &= bits - 1) {
      index.cookies.Sync(
          static_cast<std::uint32_t>(word * 64 + __builtin_ctzll(bits)));
    }
  }
  for (const ApartChange& pending : changes.pairChanges) {
    if (pending.sequence > pairsAt) ApplyChange(pending.change);
  }
  index.groups.Cover();
  index.cookies.Cover();
  heapIndex.Forget();
  indexExact = true;
  seenChanges = journal.Counter();
  return Apart::kBuilt;
}

}  // namespace vornelix
