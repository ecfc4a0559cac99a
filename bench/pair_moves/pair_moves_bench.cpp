// The pair table's move and search loops against glibc's memmove (and a
// plain scalar search), at every vector width this processor has, on tables
// of 1,000 to 1,000,000 pairs: what a removal does to the pairs behind the
// removed one. Prints nanoseconds per call and bytes per nanosecond; asserts
// nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "store/file_layout.h"
#include "store/pair_table.h"
#include "store/pair_table_kernels.h"

namespace {

using vornelix::PairVectorWidth;

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs `call` until about 0.2 s have passed (at least 5 times), best of
// three such rounds, in ns per call.
template <typename Call>
double Time(Call call) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    int calls = 0;
    const std::int64_t start = NowNs();
    std::int64_t now = start;
    while (calls < 5 || now - start < 200000000) {
      call();
      ++calls;
      now = NowNs();
    }
    best = std::min(best, static_cast<double>(now - start) / calls);
  }
  return best;
}

const char* WidthName(PairVectorWidth width) {
  switch (width) {
    case PairVectorWidth::kPair: return "pair (8 B)";
    case PairVectorWidth::kSse2: return "SSE2 (16 B)";
    case PairVectorWidth::kAvx2: return "AVX2 (32 B)";
    case PairVectorWidth::kAvx512: return "AVX-512 (64 B)";
  }
  return "?";
}

std::uint32_t ScalarFindBackward(const std::uint32_t* pairs, std::uint32_t end,
                                 std::uint32_t group, std::uint32_t cookie) {
  for (std::uint32_t pair = end; pair-- > 0;) {
    if (pairs[2 * pair] == group && pairs[2 * pair + 1] == cookie) return pair;
  }
  return vornelix::kNotFound;
}

}  // namespace

int main() {
  const PairVectorWidth supported = vornelix::SupportedPairVectorWidth();
  std::vector<PairVectorWidth> widths;
  for (PairVectorWidth width : {PairVectorWidth::kPair, PairVectorWidth::kSse2,
                                PairVectorWidth::kAvx2, PairVectorWidth::kAvx512}) {
    if (static_cast<std::uint32_t>(width) <= static_cast<std::uint32_t>(supported)) {
      widths.push_back(width);
    }
  }
  std::printf("move of n - 1 pairs down by one pair (a removal at the front)\n");
  std::printf("%10s  %-16s %12s %10s %10s\n", "pairs", "kernel", "ns/call", "B/ns",
              "x memmove");
  for (std::uint32_t pairs : {1000u, 10000u, 100000u, 1000000u}) {
    // Odd word first, as a block's pairs lie in the file: 8-byte aligned.
    std::vector<std::uint32_t> words(2 * std::size_t{pairs} + 16, 7);
    std::uint32_t* at = words.data() + 1;
    while (reinterpret_cast<std::uintptr_t>(at) % 64 != 8) ++at;
    const std::size_t bytes = 8 * std::size_t{pairs - 1};
    const double memmoveNs = Time([&] { std::memmove(at, at + 2, bytes); });
    std::printf("%10u  %-16s %12.1f %10.2f %10s\n", pairs, "memmove", memmoveNs,
                bytes / memmoveNs, "1");
    for (PairVectorWidth width : widths) {
      vornelix::LimitPairVectorWidth(width);
      const double ns = Time([&] { vornelix::MovePairsDown(at, 0, 1, pairs - 1); });
      std::printf("%10u  %-16s %12.1f %10.2f %10.2f\n", pairs, WidthName(width), ns,
                  bytes / ns, ns / memmoveNs);
    }
  }
  vornelix::LimitPairVectorWidth(PairVectorWidth::kAvx512);

  std::printf("\nsearch down through n pairs for one that is not there\n");
  std::printf("%10s  %-16s %12s %10s %10s\n", "pairs", "search", "ns/call", "B/ns",
              "x scalar");
  for (std::uint32_t pairs : {1000u, 10000u, 100000u, 1000000u}) {
    std::vector<std::uint32_t> words(2 * std::size_t{pairs} + 2);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i);
    const std::uint32_t* at = words.data() + 1;
    const std::size_t bytes = 8 * std::size_t{pairs};
    volatile std::uint32_t sink = 0;
    const double scalarNs =
        Time([&] { sink = ScalarFindBackward(at, pairs, 5, 5); });
    std::printf("%10u  %-16s %12.1f %10.2f %10s\n", pairs, "scalar", scalarNs,
                bytes / scalarNs, "1");
    const vornelix::PairPattern pattern = vornelix::PairPattern::Both(5, 5);
    const double ns = Time([&] { sink = vornelix::FindPairBackward(at, pairs, pattern); });
    std::printf("%10u  %-16s %12.1f %10.2f %10.2f\n", pairs,
                WidthName(vornelix::PairVectorWidthInUse()), ns, bytes / ns,
                ns / scalarNs);
    static_cast<void>(sink);
  }
  return 0;
}
