// ListFollower's first build of the indexes, made while the lock is not
// held, so that a process attaching to a long list stalls nobody for the
// time the build takes.
//
// The build reads the mapped tables in short reads, each a sequence-lock
// read on the journal's counters: it counts only when no change was under
// way before it and none began during it. A read that keeps meeting changes
// is made under the lock instead, once, so that the build always ends and
// the lock is held for one short read at a time. Names are read a run of
// slots at a time, since the index of a slot depends on its bytes alone and
// a later change of the slot is in the journal: every slot noted since the
// build began is read again at the end. Pairs move down when one is removed,
// so the pair table is copied whole in one read and the journal's pair
// changes since that copy are applied to it. At the end, under the lock,
// the journal brings both up to the file; when it no longer holds every
// change since the build began, the build runs again, at most
// kApartBuilds times before the last one, made under the lock as before.
//
// Every read stays inside the view as the heap spans it, takes time bounded
// by the table it reads, and trusts nothing it reads before the counters
// vouch for it; what was read of a damaged table under the lock raises
// DamageException as the locked build's reads do.
#include <algorithm>
#include <thread>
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

bool ReadSlots(const MemAlloc& heap, std::uint32_t root, const NameIndex& names,
               std::uint32_t from, SlotRun* run) {
  const std::uint32_t* block = nullptr;
  std::uint32_t count = 0;
  if (!ReadBlock(heap, root, true, &block, &count)) return false;
  run->from = from;
  run->count = count;
  run->looks.clear();
  const std::uint32_t to =
      count - from < kSlotsPerRead ? count : from + kSlotsPerRead;
  const auto* bytes = reinterpret_cast<const unsigned char*>(block);
  for (std::uint32_t slot = from; slot < to; ++slot) {
    run->looks.push_back(
        names.Judge(bytes + 4 * std::size_t{layout::SlotOffset(slot)}));
  }
  return true;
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

bool ListFollower::Retake(platform::MutexTake& held,
                          platform::MutexHandle mutex) {
  platform::WaitResult waited = platform::WaitResult::kFailed;
  held = platform::MutexTake(mutex, &waited);
  return held.IsHeld();
}

// Runs `read` under the lock, the view first following the file's length:
// a read that found no quiet moment. A read that fails here meets damage.
template <typename Read>
bool ListFollower::ReadLocked(platform::MutexTake& held,
                              platform::MutexHandle mutex, Read&& read) {
  if (!Retake(held, mutex)) return false;
  if (!Refresh()) return false;
  if (!read()) throw DamageException();
  // A length put right or words handed to the heap are told as any write.
  EndOperation();
  held.Release();
  return true;
}

template <typename Read>
bool ListFollower::ReadQuietly(platform::MutexTake& held,
                               platform::MutexHandle mutex, Read&& read,
                               std::uint64_t* at) {
  for (int tries = 0; tries < kQuietTries; ++tries) {
    if (tries > 0) std::this_thread::yield();
    if (journal.QuietAt(at) && read() && journal.StillAt(*at)) {
      ListVariant::CallApartReadHook();
      return true;
    }
  }
  *at = 0;
  return ReadLocked(held, mutex, [&] {
    *at = journal.Counter();
    return read();
  });
}

bool ListFollower::BuildNamesApart(platform::MutexTake& held,
                                   platform::MutexHandle mutex,
                                   std::uint32_t root, NameIndex& names) {
  SlotRun run;
  std::uint32_t count = names.Covered();
  for (std::uint32_t from = 0; from < count;) {
    std::uint64_t at = 0;
    const auto read = [&] {
      return ReadSlots(data.Image().Heap(), root, names, from, &run);
    };
    if (!ReadQuietly(held, mutex, read, &at)) return false;
    names.Cover(run.count);
    for (std::size_t k = 0; k < run.looks.size(); ++k) {
      names.Apply(run.from + static_cast<std::uint32_t>(k), run.looks[k]);
    }
    count = run.count;
    from += static_cast<std::uint32_t>(run.looks.size());
    if (run.looks.empty()) break;
  }
  return true;
}

ListFollower::Apart ListFollower::BuildApart(platform::MutexTake& held) {
  const platform::MutexHandle mutex = held.Mutex();
  const std::uint64_t start = journal.Counter();
  FileImage& image = data.Image();
  index.groups.Index().Begin(image.Groups().SlotCount());
  index.cookies.Index().Begin(image.Cookies().SlotCount());
  std::vector<std::uint32_t> pairWords;
  std::uint64_t pairsAt = 0;
  held.Release();
  bool read = false;
  try {
    read = BuildNamesApart(held, mutex, layout::kGroupRoot,
                           index.groups.Index()) &&
           BuildNamesApart(held, mutex, layout::kCookieRoot,
                           index.cookies.Index()) &&
           ReadQuietly(
               held, mutex,
               [&] { return CopyPairs(data.Image().Heap(), &pairWords); },
               &pairsAt);
  } catch (...) {
    if (!held.IsHeld()) Retake(held, mutex);
    throw;
  }
  if (!read) return Apart::kFailed;
  // The pairs as the copy holds them.
  index.groups.ForgetReferences();
  index.cookies.ForgetReferences();
  const std::uint32_t pairCount =
      static_cast<std::uint32_t>(pairWords.size() / 2);
  index.pairs.Clear(pairCount);
  for (std::uint32_t pair = 0; pair < pairCount; ++pair) {
    index.PairAdded(pairWords[2 * pair], pairWords[2 * pair + 1], pair);
  }
  std::vector<std::uint32_t>().swap(pairWords);
  if (!Retake(held, mutex)) return Apart::kFailed;
  return CatchUpApart(start, pairsAt);
}

// Under the lock: every change since the build began, the slots it noted
// read again and the pairs changed since the copy applied.
ListFollower::Apart ListFollower::CatchUpApart(std::uint64_t start,
                                               std::uint64_t pairsAt) {
  bool grown = false;
  switch (journal.Look(start, &grown)) {
    case ChangeJournal::Status::kLost:
      return Apart::kAgain;
    case ChangeJournal::Status::kCurrent:
      break;
    case ChangeJournal::Status::kReplayable: {
      bool followed = false;
      if (grown && !data.Follow(*this, &followed)) return Apart::kFailed;
      journal.Replay(start, [this](const Change& change) {
        if (change.kind == ChangeKind::kGroupSlot) {
          index.groups.Sync(change.first);
        } else if (change.kind == ChangeKind::kCookieSlot) {
          index.cookies.Sync(change.first);
        }
      });
      journal.Replay(pairsAt, [this](const Change& change) {
        if (change.kind == ChangeKind::kPairAdded ||
            change.kind == ChangeKind::kPairRemoved) {
          ApplyChange(change);
        }
      });
      if (followed) data.ReclaimUnusedTail(*this);
      break;
    }
  }
  index.groups.Cover();
  index.cookies.Cover();
  heapIndex.Forget();
  indexExact = true;
  seenChanges = journal.Counter();
  return Apart::kBuilt;
}

}  // namespace vornelix
