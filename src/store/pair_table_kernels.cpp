#include "store/pair_table_kernels.h"
#include "base/phase_timing.h"

#include <atomic>
#include <cstring>

#include "base/crash_point.h"
#include "base/work_count.h"
#include "store/file_layout.h"
#include "store/pair_table.h"

namespace vornelix {

namespace {

PairVectorWidth DetectWidth() {
#if defined(__x86_64__) || defined(__i386__)
  // The checks include the system's support: a register width that the
  // system does not save across a switch counts as missing.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return PairVectorWidth::kAvx512;
  if (__builtin_cpu_supports("avx2")) return PairVectorWidth::kAvx2;
  if (__builtin_cpu_supports("sse2")) return PairVectorWidth::kSse2;
#endif
  return PairVectorWidth::kPair;
}

std::atomic<std::uint32_t> widthLimit{
    static_cast<std::uint32_t>(PairVectorWidth::kAvx512)};

std::uint64_t PairValue(const std::uint32_t* pair) {
  std::uint64_t value;
  std::memcpy(&value, pair, sizeof value);
  return value;
}

bool Matches(const std::uint32_t* pair, const PairPattern& pattern) {
  return (PairValue(pair) & pattern.mask) == pattern.value;
}

void MoveOnePair(std::uint32_t* target, const std::uint32_t* source) {
  StorePair(target, source[0], source[1]);
}

#if defined(__x86_64__) || defined(__i386__)

// The vector kernels, in assembly so that no compiler reorders or splits
// their stores, and so that no vector register is ever spilled to a stack
// that the system aligns less than the register (32-bit Windows aligns it
// to 4 bytes). Within each call a source vector is loaded before any store
// that may reach it (the stores go to lower addresses than the loads, by
// at least one pair, and a store only follows the loads of the vectors it
// may overlap), so a source that overlaps its target (a move by fewer
// places than the call covers) is read before any of it is overwritten.
// Only registers 0 to 5 are used: the others may belong to the caller
// (64-bit Windows). The wide batches ask for the source 1 KiB ahead, which
// keeps tables larger than the caches moving at the memory's pace; a
// prefetch never faults, beyond the view's end neither. A build that leaves SSE
// off (32-bit Windows) knows no vector registers, so the compiler keeps nothing
// in them and there is nothing to declare clobbered.
#if defined(__SSE__)
#define VORNELIX_VECTORS_1 "xmm0",
#define VORNELIX_VECTORS_4 "xmm0", "xmm1", "xmm2", "xmm3",
#define VORNELIX_VECTORS_6 "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
#else
#define VORNELIX_VECTORS_1
#define VORNELIX_VECTORS_4
#define VORNELIX_VECTORS_6
#endif

struct Sse2 {
  static constexpr std::uint32_t kBytes = 16;
  static constexpr std::uint32_t kBatch = 4;
  static void One(std::uint32_t* target, const std::uint32_t* source) {
    asm volatile(
        "movdqu (%1), %%xmm0\n\t"
        "movdqu %%xmm0, (%0)"
        :
        : "r"(target), "r"(source)
        : VORNELIX_VECTORS_1 "memory");
  }
  static void Batch(std::uint32_t* target, const std::uint32_t* source) {
    asm volatile(
        "movdqu (%1), %%xmm0\n\t"
        "movdqu 16(%1), %%xmm1\n\t"
        "movdqu 32(%1), %%xmm2\n\t"
        "movdqu 48(%1), %%xmm3\n\t"
        "movdqu %%xmm0, (%0)\n\t"
        "movdqu %%xmm1, 16(%0)\n\t"
        "movdqu %%xmm2, 32(%0)\n\t"
        "movdqu %%xmm3, 48(%0)"
        :
        : "r"(target), "r"(source)
        : VORNELIX_VECTORS_4 "memory");
  }
  static void End() {}
};

struct Avx2 {
  static constexpr std::uint32_t kBytes = 32;
  static constexpr std::uint32_t kBatch = 8;
  static void One(std::uint32_t* target, const std::uint32_t* source) {
    asm volatile(
        "vmovdqu (%1), %%ymm0\n\t"
        "vmovdqu %%ymm0, (%0)"
        :
        : "r"(target), "r"(source)
        : VORNELIX_VECTORS_1 "memory");
  }
  static void Batch(std::uint32_t* target, const std::uint32_t* source) {
    asm volatile(
        "prefetcht0 1024(%1)\n\t"
        "prefetcht0 1088(%1)\n\t"
        "vmovdqu (%1), %%ymm0\n\t"
        "vmovdqu 32(%1), %%ymm1\n\t"
        "vmovdqu 64(%1), %%ymm2\n\t"
        "vmovdqu 96(%1), %%ymm3\n\t"
        "vmovdqu %%ymm0, (%0)\n\t"
        "vmovdqu %%ymm1, 32(%0)\n\t"
        "vmovdqu %%ymm2, 64(%0)\n\t"
        "vmovdqu %%ymm3, 96(%0)\n\t"
        "prefetcht0 1152(%1)\n\t"
        "prefetcht0 1216(%1)\n\t"
        "vmovdqu 128(%1), %%ymm0\n\t"
        "vmovdqu 160(%1), %%ymm1\n\t"
        "vmovdqu 192(%1), %%ymm2\n\t"
        "vmovdqu 224(%1), %%ymm3\n\t"
        "vmovdqu %%ymm0, 128(%0)\n\t"
        "vmovdqu %%ymm1, 160(%0)\n\t"
        "vmovdqu %%ymm2, 192(%0)\n\t"
        "vmovdqu %%ymm3, 224(%0)"
        :
        : "r"(target), "r"(source)
        : VORNELIX_VECTORS_4 "memory");
  }
  // Clears the upper halves, so that the caller's SSE code pays no penalty
  // for mixing.
  static void End() { asm volatile("vzeroupper" ::: "memory"); }
};

struct Avx512 {
  static constexpr std::uint32_t kBytes = 64;
  static constexpr std::uint32_t kBatch = 8;
  static void One(std::uint32_t* target, const std::uint32_t* source) {
    asm volatile(
        "vmovdqu64 (%1), %%zmm0\n\t"
        "vmovdqu64 %%zmm0, (%0)"
        :
        : "r"(target), "r"(source)
        : VORNELIX_VECTORS_1 "memory");
  }
  static void Batch(std::uint32_t* target, const std::uint32_t* source) {
    asm volatile(
        "prefetcht0 1024(%1)\n\t"
        "prefetcht0 1088(%1)\n\t"
        "prefetcht0 1152(%1)\n\t"
        "prefetcht0 1216(%1)\n\t"
        "prefetcht0 1280(%1)\n\t"
        "prefetcht0 1344(%1)\n\t"
        "prefetcht0 1408(%1)\n\t"
        "prefetcht0 1472(%1)\n\t"
        "vmovdqu64 (%1), %%zmm0\n\t"
        "vmovdqu64 64(%1), %%zmm1\n\t"
        "vmovdqu64 128(%1), %%zmm2\n\t"
        "vmovdqu64 192(%1), %%zmm3\n\t"
        "vmovdqu64 256(%1), %%zmm4\n\t"
        "vmovdqu64 320(%1), %%zmm5\n\t"
        "vmovdqu64 %%zmm0, (%0)\n\t"
        "vmovdqu64 %%zmm1, 64(%0)\n\t"
        "vmovdqu64 384(%1), %%zmm0\n\t"
        "vmovdqu64 448(%1), %%zmm1\n\t"
        "vmovdqu64 %%zmm2, 128(%0)\n\t"
        "vmovdqu64 %%zmm3, 192(%0)\n\t"
        "vmovdqu64 %%zmm4, 256(%0)\n\t"
        "vmovdqu64 %%zmm5, 320(%0)\n\t"
        "vmovdqu64 %%zmm0, 384(%0)\n\t"
        "vmovdqu64 %%zmm1, 448(%0)"
        :
        : "r"(target), "r"(source)
        : VORNELIX_VECTORS_6 "memory");
  }
  static void End() { asm volatile("vzeroupper" ::: "memory"); }
};

// Whether any of the 16 pairs at `pairs` matches; AVX2.
struct SixteenPairs {
  std::uint32_t words[32];
};
bool AnyOfSixteenMatches(const std::uint32_t* pairs,
                         const PairPattern& pattern) {
  bool any;
  asm("vpbroadcastq %[value], %%ymm4\n\t"
      "vpbroadcastq %[mask], %%ymm5\n\t"
      "vpand (%[pairs]), %%ymm5, %%ymm0\n\t"
      "vpand 32(%[pairs]), %%ymm5, %%ymm1\n\t"
      "vpand 64(%[pairs]), %%ymm5, %%ymm2\n\t"
      "vpand 96(%[pairs]), %%ymm5, %%ymm3\n\t"
      "vpcmpeqq %%ymm4, %%ymm0, %%ymm0\n\t"
      "vpcmpeqq %%ymm4, %%ymm1, %%ymm1\n\t"
      "vpcmpeqq %%ymm4, %%ymm2, %%ymm2\n\t"
      "vpcmpeqq %%ymm4, %%ymm3, %%ymm3\n\t"
      "vpor %%ymm1, %%ymm0, %%ymm0\n\t"
      "vpor %%ymm3, %%ymm2, %%ymm2\n\t"
      "vpor %%ymm2, %%ymm0, %%ymm0\n\t"
      "vptest %%ymm0, %%ymm0"
      : "=@ccnz"(any)
      :
      [pairs] "r"(pairs), [value] "m"(pattern.value), [mask] "m"(pattern.mask),
      "m"(*reinterpret_cast<const SixteenPairs*>(pairs))
      : VORNELIX_VECTORS_6 "cc");
  return any;
}

void EndAvx() { asm volatile("vzeroupper" ::: "memory"); }

#endif  // x86

// Moves `count` pairs from `from` down to `to` with stores of
// Kernel::kBytes: single pairs until the target is aligned to that size,
// then vectors, then single pairs for the rest. With numbered crash points
// every vector is a step of its own, so that a simulated kill may land
// after any store, as a real one may.
template <typename Kernel>
void MoveWide(std::uint32_t* pairs, std::uint32_t to, std::uint32_t from,
              std::uint32_t count) {
  constexpr std::uint32_t kVectorPairs = Kernel::kBytes / 8;
  std::uint32_t moved = 0;
  auto target = [&] { return pairs + 2 * (to + moved); };
  auto source = [&] { return pairs + 2 * (from + moved); };
  for (; moved < count &&
         reinterpret_cast<std::uintptr_t>(target()) % Kernel::kBytes != 0;
       ++moved) {
    MoveOnePair(target(), source());
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
#if !defined(VORNELIX_CRASH_POINTS)
  for (; count - moved >= Kernel::kBatch * kVectorPairs;
       moved += Kernel::kBatch * kVectorPairs) {
    Kernel::Batch(target(), source());
  }
#endif
  for (; count - moved >= kVectorPairs; moved += kVectorPairs) {
    Kernel::One(target(), source());
    VORNELIX_CRASH_POINT();
  }
  Kernel::End();
  for (; moved < count; ++moved) {
    MoveOnePair(target(), source());
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
}

void MoveOneByOne(std::uint32_t* pairs, std::uint32_t to, std::uint32_t from,
                  std::uint32_t count) {
  for (std::uint32_t moved = 0; moved < count; ++moved) {
    MoveOnePair(pairs + 2 * (to + moved), pairs + 2 * (from + moved));
    OrderWrites();
    VORNELIX_CRASH_POINT();
  }
}

bool SearchesWide() {
  return static_cast<std::uint32_t>(PairVectorWidthInUse()) >=
         static_cast<std::uint32_t>(PairVectorWidth::kAvx2);
}

}  // namespace

PairVectorWidth SupportedPairVectorWidth() {
  static const PairVectorWidth supported = DetectWidth();
  return supported;
}

PairVectorWidth PairVectorWidthInUse() {
  const std::uint32_t supported =
      static_cast<std::uint32_t>(SupportedPairVectorWidth());
  const std::uint32_t limit = widthLimit.load(std::memory_order_relaxed);
  return static_cast<PairVectorWidth>(limit < supported ? limit : supported);
}

void LimitPairVectorWidth(PairVectorWidth width) {
  widthLimit.store(static_cast<std::uint32_t>(width),
                   std::memory_order_relaxed);
}

// A block begins at an odd word, so its pairs are 8-byte aligned in every
// file this system wrote.
void StorePair(std::uint32_t* pair, std::uint32_t group, std::uint32_t cookie) {
  if (reinterpret_cast<std::uintptr_t>(pair) % 8 == 0) {
    const std::uint64_t both = std::uint64_t{cookie} << 32 | group;
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(pair), both,
                     __ATOMIC_RELAXED);
  } else {
    pair[0] = group;
    pair[1] = cookie;
  }
}

void MovePairsDown(std::uint32_t* pairs, std::uint32_t to, std::uint32_t from,
                   std::uint32_t count) {
  VORNELIX_PHASE(phases::kPairMove);
  if (count == 0) return;
  workcount::PairsMoved(count);
  // Pairs that are not 8-byte aligned (only a file that this system did not
  // write has them) cannot be stored whole by any width.
  const bool aligned = reinterpret_cast<std::uintptr_t>(pairs) % 8 == 0;
  const PairVectorWidth width =
      aligned ? PairVectorWidthInUse() : PairVectorWidth::kPair;
  switch (width) {
#if defined(__x86_64__) || defined(__i386__)
    case PairVectorWidth::kAvx512:
      return MoveWide<Avx512>(pairs, to, from, count);
    case PairVectorWidth::kAvx2:
      return MoveWide<Avx2>(pairs, to, from, count);
    case PairVectorWidth::kSse2:
      return MoveWide<Sse2>(pairs, to, from, count);
#endif
    default:
      return MoveOneByOne(pairs, to, from, count);
  }
}

std::uint32_t FindPairForward(const std::uint32_t* pairs, std::uint32_t from,
                              std::uint32_t count, const PairPattern& pattern) {
  if (from >= count) return count;
  std::uint32_t at = from;
  std::uint32_t found = count;
#if defined(__x86_64__) || defined(__i386__)
  if (SearchesWide()) {
    for (; count - at >= 16; at += 16) {
      if (!AnyOfSixteenMatches(pairs + 2 * std::size_t{at}, pattern)) continue;
      while (!Matches(pairs + 2 * std::size_t{at}, pattern)) ++at;
      found = at;
      break;
    }
    EndAvx();
  }
#endif
  if (found == count) {
    for (; at < count; ++at) {
      if (Matches(pairs + 2 * std::size_t{at}, pattern)) {
        found = at;
        break;
      }
    }
  }
  workcount::PairsSearched((found == count ? count : found + 1) - from);
  return found;
}

std::uint32_t FindPairBackward(const std::uint32_t* pairs, std::uint32_t end,
                               const PairPattern& pattern) {
  std::uint32_t at = end;  // the pairs below `at` are still to be read
  std::uint32_t found = kNotFound;
#if defined(__x86_64__) || defined(__i386__)
  if (SearchesWide()) {
    for (; at >= 16; at -= 16) {
      if (!AnyOfSixteenMatches(pairs + 2 * std::size_t{at - 16}, pattern))
        continue;
      while (!Matches(pairs + 2 * std::size_t{at - 1}, pattern)) --at;
      found = --at;
      break;
    }
    EndAvx();
  }
#endif
  if (found == kNotFound) {
    while (at > 0) {
      --at;
      if (Matches(pairs + 2 * std::size_t{at}, pattern)) {
        found = at;
        break;
      }
    }
  }
  workcount::PairsSearched(end - at);
  return found;
}

}  // namespace vornelix
