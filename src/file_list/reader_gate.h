// ReaderGate: lets threads of this process read a list's process-local
// state (its indexes, its view of the file, what it knows of the journal)
// without the list's lock, while a thread that holds the lock and may change
// that state keeps them out.
//
// One word counts the readers inside and the writers that closed the gate.
// A reader gets in with one atomic add and leaves with one; it never waits:
// one that finds a writer in goes the locked way instead. A writer closes
// the gate while it holds the list's lock, before it changes anything, and
// waits for the readers inside to leave, which they do after a bounded read
// of memory; it opens the gate again before it lets the lock go.
//
// Process-local, owned by the list whose state it guards. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vornelix {

class ReaderGate {
 public:
  // True when the caller may read, until Leave; false (nothing to undo)
  // when a writer is in.
  bool Enter() {
    const std::uint64_t before =
        word.fetch_add(kReader, std::memory_order_acq_rel);
    if ((before & kWriters) == 0) return true;
    word.fetch_sub(kReader, std::memory_order_release);
    return false;
  }
  void Leave() { word.fetch_sub(kReader, std::memory_order_release); }

  // For a holder of the list's lock: readers that come later stay out, and
  // those inside have left when it returns.
  void Close() {
    word.fetch_add(kWriter, std::memory_order_acq_rel);
    for (unsigned round = 0;
         (word.load(std::memory_order_acquire) & kReaders) != 0; ++round) {
      // A reader inside runs a few hundred instructions; one that the
      // system took off its processor may take longer.
      if (round >= kSpinRounds) std::this_thread::yield();
    }
  }
  void Open() { word.fetch_sub(kWriter, std::memory_order_release); }

 private:
  static constexpr std::uint64_t kReader = 1;
  static constexpr std::uint64_t kReaders = (std::uint64_t{1} << 32) - 1;
  static constexpr std::uint64_t kWriter = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kWriters = ~kReaders;
  static constexpr unsigned kSpinRounds = 64;

  std::atomic<std::uint64_t> word{0};
};

// The gate closed for a scope: made right after the lock is taken, so that
// it ends before the take does.
class ClosedGate {
 public:
  explicit ClosedGate(ReaderGate& gate) : gate(gate) { gate.Close(); }
  ~ClosedGate() { gate.Open(); }
  ClosedGate(const ClosedGate&) = delete;
  ClosedGate& operator=(const ClosedGate&) = delete;

 private:
  ReaderGate& gate;
};

}  // namespace vornelix
