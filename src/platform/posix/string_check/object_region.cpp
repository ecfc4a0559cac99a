// The readable segments of the loaded objects: every PT_LOAD with PF_R of
// every object dl_iterate_phdr reports, widened to whole pages as the loader
// maps them, kept in one table for the whole process.
//
// The table is rebuilt when the loader's counts of loads and unloads
// (dlpi_adds, dlpi_subs) are no longer the ones it was built at. Reading
// them takes dl_iterate_phdr and so the loader's lock, which a check avoids
// where it can: the segments of the main program, of the object that holds
// this code and of the C library can never be unloaded while this code
// runs, so a string found there is taken without asking. For any other
// object's segments the counts are read once per call (the call's memo
// keeps the answer). An address in no range of the table is the probe's;
// now and then such an address is also given to the lock-free
// _dl_find_object, and when that places it inside a loaded object the
// counts are read and the table rebuilt if they moved, so that objects
// loaded later are learnt.
//
// Assumed: nobody unmaps or protects to no access a page of a loaded
// object's readable segment while the object stays loaded.
//
// Readers take no lock: the table is a sequence lock over atomic words. One
// thread at a time rebuilds it, the one that wins a flag; a thread that
// finds the flag taken (by another thread, or by its own rebuild that a
// signal handler interrupted) does not wait and leaves the address to the
// probe.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "platform/posix/string_check/known_regions.h"

namespace vornelix {
namespace platform {
namespace posixbackend {

namespace {

// Enough for hundreds of objects: the segments of one object usually join
// into one or two ranges. Objects beyond it are left to the probe.
constexpr std::size_t kMaxRanges = 1024;

// The low bit of an end marks a range whose object can never be unloaded
// while this code runs (ends are page-aligned, so the bit is free).
constexpr std::uintptr_t kPinned = 1;

struct RangeTable {
  // 0: never built; odd: being rewritten; even: stable.
  std::atomic<std::uint64_t> version{0};
  std::atomic<unsigned long long> adds{0};
  std::atomic<unsigned long long> subs{0};
  std::atomic<std::size_t> count{0};
  std::atomic<std::uintptr_t> begins[kMaxRanges];
  std::atomic<std::uintptr_t> ends[kMaxRanges];
};

RangeTable table;

struct Range {
  std::uintptr_t begin;
  std::uintptr_t end;  // with kPinned once the object is known pinned
};

// What a rebuild collects before it publishes; touched only by the thread
// that holds `rebuilding`.
struct Staging {
  unsigned long long adds;
  unsigned long long subs;
  bool countsKnown;
  std::size_t objects;
  std::size_t count;
  std::uintptr_t pageMask;
  std::uintptr_t anchors[2];
  Range ranges[kMaxRanges];
};

std::atomic_flag rebuilding = ATOMIC_FLAG_INIT;
Staging staging;

bool HasCounts(std::size_t size) {
  return size >=
         offsetof(dl_phdr_info, dlpi_subs) + sizeof(dl_phdr_info::dlpi_subs);
}

std::uintptr_t PageMask() {
  const long size = sysconf(_SC_PAGESIZE);
  const bool usable = size > 0 && (size & (size - 1)) == 0;
  return static_cast<std::uintptr_t>(usable ? size : 4096) - 1;
}

// Addresses inside objects that stay loaded as long as this code is:
// this code's own object and the C library it calls.
void SetAnchors(Staging* staging) {
  staging->anchors[0] = reinterpret_cast<std::uintptr_t>(&KnownObjectEnd);
  staging->anchors[1] = reinterpret_cast<std::uintptr_t>(&dl_iterate_phdr);
}

// The pages that the loader maps for one segment.
Range SegmentPages(const dl_phdr_info& info, const ElfW(Phdr) & header,
                   std::uintptr_t pageMask) {
  const std::uintptr_t begin = info.dlpi_addr + header.p_vaddr;
  const std::uintptr_t end = begin + header.p_memsz;
  return Range{begin & ~pageMask, (end + pageMask) & ~pageMask};
}

// Adds one object's readable segments, whole pages, joined where they
// touch. An object with a segment that is mapped without read access is
// left out whole: a page of it may be shared with a readable neighbour.
void AddObject(const dl_phdr_info& info, Staging* staging) {
  const std::size_t object = staging->objects++;
  std::uintptr_t low = ~std::uintptr_t{0};
  std::uintptr_t high = 0;
  for (std::size_t i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info.dlpi_phdr[i];
    if (header.p_type != PT_LOAD || header.p_memsz == 0) continue;
    if ((header.p_flags & PF_R) == 0) return;
    const Range pages = SegmentPages(info, header, staging->pageMask);
    low = std::min(low, pages.begin);
    high = std::max(high, pages.end);
  }
  bool pinned = object == 0;  // the main program comes first
  for (std::uintptr_t anchor : staging->anchors) {
    pinned = pinned || (anchor >= low && anchor < high);
  }
  const std::size_t first = staging->count;
  for (std::size_t i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info.dlpi_phdr[i];
    if (header.p_type != PT_LOAD || header.p_memsz == 0) continue;
    const Range pages = SegmentPages(info, header, staging->pageMask);
    // Program headers list the segments in address order.
    Range* last =
        staging->count > first ? &staging->ranges[staging->count - 1] : nullptr;
    if (last != nullptr && pages.begin >= last->begin &&
        pages.begin <= last->end) {
      last->end = std::max(last->end, pages.end);
    } else if (staging->count < kMaxRanges) {
      staging->ranges[staging->count++] = pages;
    }
  }
  if (!pinned) return;
  for (std::size_t i = first; i < staging->count; ++i)
    staging->ranges[i].end |= kPinned;
}

int CollectObject(dl_phdr_info* info, std::size_t size, void* data) {
  Staging* staging = static_cast<Staging*>(data);
  if (staging->objects == 0) {
    staging->countsKnown = HasCounts(size);
    if (!staging->countsKnown) return 1;
    staging->adds = info->dlpi_adds;
    staging->subs = info->dlpi_subs;
  }
  AddObject(*info, staging);
  return 0;
}

struct Counts {
  bool known;
  unsigned long long adds;
  unsigned long long subs;
};

// Reads the counts from the first object reported and stops there.
int ReadCounts(dl_phdr_info* info, std::size_t size, void* data) {
  Counts* counts = static_cast<Counts*>(data);
  counts->known = HasCounts(size);
  if (counts->known) {
    counts->adds = info->dlpi_adds;
    counts->subs = info->dlpi_subs;
  }
  return 1;
}

Counts CurrentCounts() {
  Counts counts{false, 0, 0};
  dl_iterate_phdr(ReadCounts, &counts);
  return counts;
}

// Orders the ranges by address for the lookup and drops any range that
// overlaps the one before: no two loaded objects share a page, but the
// lookup needs disjoint ranges whatever the loader reports.
void SortStaging(Staging* staging) {
  Range* ranges = staging->ranges;
  std::sort(ranges, ranges + staging->count,
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < staging->count; ++i) {
    if (kept > 0 && ranges[i].begin < (ranges[kept - 1].end & ~kPinned))
      continue;
    ranges[kept++] = ranges[i];
  }
  staging->count = kept;
}

void Publish(const Staging& staging) {
  const std::uint64_t version = table.version.load(std::memory_order_relaxed);
  const std::uint64_t stable = version + (version & 1);
  table.version.store(stable + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < staging.count; ++i) {
    table.begins[i].store(staging.ranges[i].begin, std::memory_order_relaxed);
    table.ends[i].store(staging.ranges[i].end, std::memory_order_relaxed);
  }
  table.count.store(staging.count, std::memory_order_relaxed);
  table.adds.store(staging.adds, std::memory_order_relaxed);
  table.subs.store(staging.subs, std::memory_order_relaxed);
  table.version.store(stable + 2, std::memory_order_release);
}

// False when another rebuild is under way or the loader gives no counts.
bool Rebuild() {
  if (rebuilding.test_and_set(std::memory_order_acquire)) return false;
  staging.objects = 0;
  staging.count = 0;
  staging.countsKnown = false;
  staging.pageMask = PageMask();
  SetAnchors(&staging);
  dl_iterate_phdr(CollectObject, &staging);
  const bool built = staging.countsKnown;
  if (built) {
    SortStaging(&staging);
    Publish(staging);
  }
  rebuilding.clear(std::memory_order_release);
  return built;
}

struct Lookup {
  bool stable;  // the table did not change while it was read
  bool built;   // it was built at least once
  std::uint64_t version;
  std::uintptr_t end;  // 0: in no range
  bool pinned;
  unsigned long long adds;
  unsigned long long subs;
};

Lookup Find(std::uintptr_t address) {
  Lookup found{};
  found.version = table.version.load(std::memory_order_acquire);
  if ((found.version & 1) != 0) return found;
  found.built = found.version != 0;
  const std::size_t count =
      std::min(table.count.load(std::memory_order_relaxed), kMaxRanges);
  // The last range that begins at or before the address.
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (table.begins[middle].load(std::memory_order_relaxed) <= address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low > 0) {
    const std::uintptr_t end =
        table.ends[low - 1].load(std::memory_order_relaxed);
    if (address < (end & ~kPinned)) {
      found.end = end & ~kPinned;
      found.pinned = (end & kPinned) != 0;
    }
  }
  found.adds = table.adds.load(std::memory_order_relaxed);
  found.subs = table.subs.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  found.stable = table.version.load(std::memory_order_relaxed) == found.version;
  return found;
}

// An address in no range of the table goes to the probe, which answers
// right whatever the table holds; asking whether a new object holds it only
// lets the table learn of objects loaded since. So a thread asks for one
// such address in kMissesPerObjectLook and leaves the others to the probe
// alone.
thread_local unsigned missesSinceLook = 0;

bool TimeToLookForNewObjects() {
  return missesSinceLook++ % kMissesPerObjectLook == 0;
}

// Whether the loader places `address` inside the span of some loaded
// object, asked without its lock where the C library can.
bool MayLieInLoadedObject(std::uintptr_t address) {
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 35)
  dl_find_object found;
  return _dl_find_object(reinterpret_cast<void*>(address), &found) == 0;
#endif
#endif
  (void)address;
  return true;
}

}  // namespace

std::uintptr_t KnownObjectEnd(std::uintptr_t address, StringCheckMemo* memo) {
  // A second round only after this thread rebuilt the table.
  for (int round = 0; round < 2; ++round) {
    const Lookup found = Find(address);
    if (!found.stable) return 0;
    if (found.end != 0 && found.pinned) return found.end;
    if (found.built && memo != nullptr &&
        memo->loadedObjectsVersion == found.version) {
      return found.end;
    }
    if (found.built && found.end == 0 &&
        (!TimeToLookForNewObjects() || !MayLieInLoadedObject(address))) {
      return 0;
    }
    const Counts now = CurrentCounts();
    if (!now.known) return 0;
    if (found.built && now.adds == found.adds && now.subs == found.subs) {
      if (memo != nullptr) memo->loadedObjectsVersion = found.version;
      return found.end;
    }
    if (!Rebuild()) return 0;
  }
  return 0;
}

}  // namespace posixbackend
}  // namespace platform
}  // namespace vornelix
