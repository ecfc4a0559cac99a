// Phase timing: where the time of one operation goes, for the benchmark.
//
// In every normal build the macros below are nothing at all. A build that
// defines VORNELIX_PHASE_TIMING (CMake option of that name, on only in the
// bench-phases preset) reads a cheap clock at each phase boundary and
// charges the time since the previous boundary of the calling thread to the
// phase that was running then. Phases nest: the time of an inner phase is
// charged to it alone, never to the phase around it, so the totals of all
// phases add up to the time spent inside them and nothing is counted twice.
// Time outside every phase goes to kNoPhase, which also holds the time
// between operations; the benchmark reports what its clock measured beyond
// the phases as the rest.
//
// The clock is the processor's time-stamp counter where there is one (an
// instruction, no system call), else std::chrono::steady_clock; the totals
// are in its ticks, which the reader converts. The state is per thread, so
// concurrent callers never share a total. Nothing here changes what an
// operation does: a boundary only reads the clock and adds to counters.
//
// The header depends on nothing but the standard library, so that every
// layer of the library, the format over words included, may mark its
// boundaries.
#pragma once

#include <cstdint>

namespace vornelix {
namespace phases {

enum Phase : std::uint32_t {
  kNoPhase,      // outside every phase: charged, but no phase of its own
  kStringCheck,  // the readability check of the names a host passed
  kListPointer,  // loading (and dropping) the process's list pointer
  kLock,         // taking and releasing the list's lock
  kJournalLook,  // the change counter and the replay of others' changes
  kNameLookup,   // finding a name's slot
  kPairLookup,   // finding a pair in the index
  kIndexUpkeep,  // noting pairs in and out of the index, rebuilding it
  kWriteCheck,   // checking the tables and the free list before a write
  kPairSearch,   // searching the mapped pair table, for a removal
  kPairMove,     // moving the pairs behind a removed one
  kGrowth,       // a run that found no room: retry, file extension, remap
  kSlotWrite,    // storing or clearing a name's slot
  kPairAppend,   // appending a pair
  kJournalNote,  // opening, writing and closing a journal entry
  kCalibration,  // reserved for measuring the cost of a boundary
  kPhaseCount,
};

// What one thread has been charged since it started. A plain aggregate, so
// that the per-thread state needs no initialisation but zeros.
struct Totals {
  std::uint64_t ticks[kPhaseCount];
  // Intervals charged to each phase; each holds about one boundary's cost.
  std::uint64_t intervals[kPhaseCount];
  // Times each phase was entered (for kGrowth: the runs repeated).
  std::uint64_t entries[kPhaseCount];
  std::uint64_t boundaries;  // clock reads
};

}  // namespace phases
}  // namespace vornelix

#if defined(VORNELIX_PHASE_TIMING)

#if !defined(__x86_64__) && !defined(__i386__)
#include <chrono>
#endif

namespace vornelix {
namespace phases {

inline std::uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Zero is the state of a thread that has crossed no boundary yet.
struct ThreadState {
  Totals totals;
  // What was charged when the current run of an operation began, so that a
  // run that is repeated can be charged to growth as a whole.
  std::uint64_t runTicks[kPhaseCount];
  std::uint64_t runIntervals[kPhaseCount];
  std::uint64_t last;  // the clock at the previous boundary
  // The phase charged now, and the scoped phase that time returns to when
  // the edge of an Edges scope ends.
  std::uint32_t active;
  std::uint32_t base;
};

// Initial-exec: a boundary reaches its thread's state without a call; the
// state is small enough for the static room that every thread has.
#if defined(__GNUC__)
extern thread_local ThreadState state
    __attribute__((tls_model("initial-exec")));
#else
extern thread_local ThreadState state;
#endif

// The calling thread's totals.
Totals Read();

// A boundary: the time since the previous one goes to `phase`.
inline void Charge(ThreadState& s, std::uint64_t now, std::uint32_t phase) {
  s.totals.ticks[phase] += now - s.last;
  ++s.totals.intervals[phase];
  ++s.totals.boundaries;
  s.last = now;
}

// From construction to destruction, time not spent in an inner phase goes
// to `phase`.
class Scope {
 public:
  explicit Scope(Phase phase) {
    ThreadState& s = state;
    Charge(s, Ticks(), s.active);
    saved = s.base;
    s.active = s.base = phase;
    ++s.totals.entries[phase];
  }
  ~Scope() {
    ThreadState& s = state;
    Charge(s, Ticks(), s.active);
    s.active = s.base = saved;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::uint32_t saved;
};

// The edges of a scope: the time from construction to the next boundary,
// and from the last boundary to destruction, goes to `phase`; what lies
// between belongs to the phases in it (or to none).
class Edges {
 public:
  explicit Edges(Phase phase) : phase(phase) {
    ThreadState& s = state;
    Charge(s, Ticks(), s.active);
    s.active = phase;
    ++s.totals.entries[phase];
  }
  ~Edges() {
    ThreadState& s = state;
    Charge(s, Ticks(), phase);
    s.active = s.base;
  }
  Edges(const Edges&) = delete;
  Edges& operator=(const Edges&) = delete;

 private:
  Phase phase;
};

// A run of an operation begins.
inline void BeginRun() {
  ThreadState& s = state;
  for (std::uint32_t p = 0; p < kPhaseCount; ++p) {
    s.runTicks[p] = s.totals.ticks[p];
    s.runIntervals[p] = s.totals.intervals[p];
  }
}

// The run that began last is repeated: everything charged since it began,
// and the time since the last boundary (the way out of the failed run),
// goes to `phase`, and so does the rest of this scope.
class Repeat {
 public:
  explicit Repeat(Phase phase) : scope(ChargeRun(phase)) {}

 private:
  static Phase ChargeRun(Phase phase) {
    ThreadState& s = state;
    Charge(s, Ticks(), phase);
    for (std::uint32_t p = kNoPhase + 1; p < kPhaseCount; ++p) {
      if (p == phase) continue;
      const std::uint64_t ticks = s.totals.ticks[p] - s.runTicks[p];
      const std::uint64_t intervals = s.totals.intervals[p] - s.runIntervals[p];
      s.totals.ticks[p] -= ticks;
      s.totals.intervals[p] -= intervals;
      s.totals.ticks[phase] += ticks;
      s.totals.intervals[phase] += intervals;
    }
    return phase;
  }

  Scope scope;
};

}  // namespace phases
}  // namespace vornelix

#define VORNELIX_PHASE_CONCAT2(a, b) a##b
#define VORNELIX_PHASE_CONCAT(a, b) VORNELIX_PHASE_CONCAT2(a, b)
// The rest of the enclosing scope is phase `p`.
#define VORNELIX_PHASE(p) \
  ::vornelix::phases::Scope VORNELIX_PHASE_CONCAT(phaseScope, __LINE__)(p)
// The way into the first inner phase and out of the last one is phase `p`.
#define VORNELIX_PHASE_EDGES(p) \
  ::vornelix::phases::Edges VORNELIX_PHASE_CONCAT(phaseEdges, __LINE__)(p)
// A run of an operation that may be repeated begins here.
#define VORNELIX_PHASE_RUN() ::vornelix::phases::BeginRun()
// The run is repeated: it and the rest of the enclosing scope are phase `p`.
#define VORNELIX_PHASE_REPEAT(p) \
  ::vornelix::phases::Repeat VORNELIX_PHASE_CONCAT(phaseRepeat, __LINE__)(p)

#else

#define VORNELIX_PHASE(p) static_cast<void>(0)
#define VORNELIX_PHASE_EDGES(p) static_cast<void>(0)
#define VORNELIX_PHASE_RUN() static_cast<void>(0)
#define VORNELIX_PHASE_REPEAT(p) static_cast<void>(0)

#endif
