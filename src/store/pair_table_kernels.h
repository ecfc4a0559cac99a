// The loops of the pair table that run over many pairs at once: moving a
// run of pairs down and searching for a pair, as wide as the processor
// allows, chosen once at run time.
//
// Pairs lie two words to a pair, the group word first, so a pair read as
// one little-endian 64-bit value is cookie << 32 | group. The moves keep
// the promise of MovePairsDown (pair_table.h): whatever their width, every
// store holds whole pairs (a pair 8-byte aligned never straddles a store
// of 8, 16, 32 or 64 bytes that is itself 8-byte aligned) and the stores go
// in ascending order, each after the loads of the pairs it writes. A kill
// lands between two instructions, so it leaves a prefix of the stores.
#pragma once

#include <cstdint>

namespace vornelix {

// How many bytes one store of a move writes: one pair, or a vector of them.
enum class PairVectorWidth : std::uint32_t {
  kPair = 8,
  kSse2 = 16,    // x86 with SSE2 (every x86-64)
  kAvx2 = 32,    // AVX2, with the system saving the registers
  kAvx512 = 64,  // AVX-512F, likewise
};

// The widest this processor and its system support, found at the first
// call.
PairVectorWidth SupportedPairVectorWidth();
// The width the moves and searches use: the supported one, unless a test
// narrowed it.
PairVectorWidth PairVectorWidthInUse();
// For tests that run every kernel the processor has: uses at most `width`
// from now on, never more than is supported.
void LimitPairVectorWidth(PairVectorWidth width);

// Pairs whose 64-bit value, masked, equals `value` (which is masked
// already): one group (mask 0xFFFFFFFF), one cookie (the high half) or one
// pair (all bits).
struct PairPattern {
  std::uint64_t value;
  std::uint64_t mask;
  static PairPattern Group(std::uint32_t group) {
    return PairPattern{group, 0xFFFFFFFFu};
  }
  static PairPattern Cookie(std::uint32_t cookie) {
    return PairPattern{std::uint64_t{cookie} << 32, 0xFFFFFFFF00000000u};
  }
  static PairPattern Both(std::uint32_t group, std::uint32_t cookie) {
    return PairPattern{std::uint64_t{cookie} << 32 | group, ~std::uint64_t{0}};
  }
  bool Matches(std::uint32_t group, std::uint32_t cookie) const {
    return ((std::uint64_t{cookie} << 32 | group) & mask) == value;
  }
};

// The first pair at `from` or above, below `count`, that matches; `count`
// when none does. `pairs` is the group word of pair 0, at any 4-byte
// alignment.
std::uint32_t FindPairForward(const std::uint32_t* pairs, std::uint32_t from,
                              std::uint32_t count, const PairPattern& pattern);
// The last pair below `end` that matches, or kNotFound.
std::uint32_t FindPairBackward(const std::uint32_t* pairs, std::uint32_t end,
                               const PairPattern& pattern);

}  // namespace vornelix
