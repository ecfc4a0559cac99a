#include "lists/call_gate.h"

#include <thread>

namespace vornelix {

namespace {

constexpr std::uint64_t kCall = 1;
constexpr std::uint64_t kCalls = (std::uint64_t{1} << 21) - 1;
constexpr std::uint64_t kReader = std::uint64_t{1} << 21;
constexpr std::uint64_t kReaders = kCalls << 21;
constexpr std::uint64_t kWriter = std::uint64_t{1} << 42;
constexpr std::uint64_t kWriters = ~(kCalls | kReaders);
// Rounds of a writer's wait before it yields its processor: a reader
// inside runs a few hundred instructions, unless the system took it off
// its processor.
constexpr unsigned kSpinRounds = 64;

// Never destroyed: a call may still end while static objects are being
// destroyed at the end of the process.
std::atomic<std::uint64_t>& Word() {
  static auto* word = new std::atomic<std::uint64_t>(0);
  return *word;
}

}  // namespace

CallGate::Pass::Pass(bool read) {
  const std::uint64_t before = Word().fetch_add(read ? kCall | kReader : kCall,
                                                std::memory_order_seq_cst);
  reading_ = read;
  if (read && (before & kWriters) != 0) StopReading();
}

void CallGate::Pass::StopReading() {
  if (!reading_) return;
  reading_ = false;
  Word().fetch_sub(kReader, std::memory_order_release);
}

bool CallGate::Pass::Leave() {
  if (!counted_) return false;
  counted_ = false;
  const std::uint64_t out = reading_ ? kCall | kReader : kCall;
  reading_ = false;
  const std::uint64_t before = Word().fetch_sub(out, std::memory_order_seq_cst);
  return (before & kCalls) == 1;
}

bool CallGate::AnyCallUnderWay() {
  return (Word().load(std::memory_order_seq_cst) & kCalls) != 0;
}

void CallGate::Close() {
  std::atomic<std::uint64_t>& word = Word();
  word.fetch_add(kWriter, std::memory_order_acq_rel);
  for (unsigned round = 0;
       (word.load(std::memory_order_acquire) & kReaders) != 0; ++round) {
    if (round >= kSpinRounds) std::this_thread::yield();
  }
}

void CallGate::Open() { Word().fetch_sub(kWriter, std::memory_order_release); }

}  // namespace vornelix
