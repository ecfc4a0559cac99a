// The pair table's move and search loops against glibc's memmove (and a
// plain scalar search), at every vector width this processor has, on tables
// of 1,000 to 1,000,000 pairs: what a removal does to the pairs behind the
// removed one. Prints the best nanoseconds per call of nine rounds and bytes
// per nanosecond; asserts nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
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

// ns per call of `call`, run for about 50 ms (at least 5 calls).
template <typename Call>
double TimeOnce(Call& call) {
  int calls = 0;
  const std::int64_t start = NowNs();
  std::int64_t now = start;
  while (calls < 5 || now - start < 50000000) {
    call();
    ++calls;
    now = NowNs();
  }
  return static_cast<double>(now - start) / calls;
}

// The best of nine rounds for each candidate, the candidates taking turns
// within every round, so that a load on the machine that comes and goes
// weighs on all of them alike.
std::vector<double> TimeInTurns(std::vector<std::function<void()>> candidates) {
  std::vector<double> best(candidates.size(), 1e30);
  for (int round = 0; round < 9; ++round) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      best[i] = std::min(best[i], TimeOnce(candidates[i]));
    }
  }
  return best;
}

const char* WidthName(PairVectorWidth width) {
  switch (width) {
    case PairVectorWidth::kPair:
      return "pair (8 B)";
    case PairVectorWidth::kSse2:
      return "SSE2 (16 B)";
    case PairVectorWidth::kAvx2:
      return "AVX2 (32 B)";
    case PairVectorWidth::kAvx512:
      return "AVX-512 (64 B)";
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
  for (PairVectorWidth width :
       {PairVectorWidth::kPair, PairVectorWidth::kSse2, PairVectorWidth::kAvx2,
        PairVectorWidth::kAvx512}) {
    if (static_cast<std::uint32_t>(width) <=
        static_cast<std::uint32_t>(supported)) {
      widths.push_back(width);
    }
  }
  std::printf(
      "move of n - 1 pairs down by one pair (a removal at the front)\n");
  std::printf("%10s  %-16s %12s %10s %10s\n", "pairs", "kernel", "ns/call",
              "B/ns", "x memmove");
  for (std::uint32_t pairs : {1000u, 10000u, 100000u, 1000000u}) {
    // Odd word first, as a block's pairs lie in the file: 8-byte aligned.
    std::vector<std::uint32_t> words(2 * std::size_t{pairs} + 16, 7);
    std::uint32_t* at = words.data() + 1;
    while (reinterpret_cast<std::uintptr_t>(at) % 64 != 8) ++at;
    const std::size_t bytes = 8 * std::size_t{pairs - 1};
    std::vector<std::function<void()>> candidates{
        [&] { std::memmove(at, at + 2, bytes); }};
    for (PairVectorWidth width : widths) {
      candidates.push_back([&, width] {
        vornelix::LimitPairVectorWidth(width);
        vornelix::MovePairsDown(at, 0, 1, pairs - 1);
      });
    }
    const std::vector<double> ns = TimeInTurns(candidates);
    std::printf("%10u  %-16s %12.1f %10.2f %10s\n", pairs, "memmove", ns[0],
                bytes / ns[0], "1");
    for (std::size_t i = 0; i < widths.size(); ++i) {
      std::printf("%10u  %-16s %12.1f %10.2f %10.2f\n", pairs,
                  WidthName(widths[i]), ns[i + 1], bytes / ns[i + 1],
                  ns[i + 1] / ns[0]);
    }
  }
  vornelix::LimitPairVectorWidth(PairVectorWidth::kAvx512);

  std::printf("\nsearch down through n pairs for one that is not there\n");
  std::printf("%10s  %-16s %12s %10s %10s\n", "pairs", "search", "ns/call",
              "B/ns", "x scalar");
  for (std::uint32_t pairs : {1000u, 10000u, 100000u, 1000000u}) {
    std::vector<std::uint32_t> words(2 * std::size_t{pairs} + 2);
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = static_cast<std::uint32_t>(i);
    const std::uint32_t* at = words.data() + 1;
    const std::size_t bytes = 8 * std::size_t{pairs};
    volatile std::uint32_t sink = 0;
    const vornelix::PairPattern pattern = vornelix::PairPattern::Both(5, 5);
    const std::vector<double> ns = TimeInTurns(
        {[&] { sink = ScalarFindBackward(at, pairs, 5, 5); },
         [&] { sink = vornelix::FindPairBackward(at, pairs, pattern); }});
    std::printf("%10u  %-16s %12.1f %10.2f %10s\n", pairs, "scalar", ns[0],
                bytes / ns[0], "1");
    const bool wide =
        static_cast<std::uint32_t>(vornelix::PairVectorWidthInUse()) >=
        static_cast<std::uint32_t>(PairVectorWidth::kAvx2);
    std::printf("%10u  %-16s %12.1f %10.2f %10.2f\n", pairs,
                wide ? "AVX2 (32 B)" : "pair (8 B)", ns[1], bytes / ns[1],
                ns[1] / ns[0]);
    static_cast<void>(sink);
  }
  return 0;
}
