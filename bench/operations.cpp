/*
 * Draws every operation list in the constructor from one seeded generator, so each list depends on
 * the draws before it: adding, dropping or moving a draw changes all that follow. Names are varied
 * in case, then kept in the store, and the lists point to those copies.
 */
#include "operations.h"

#include <algorithm>

namespace vornelix {
namespace bench {

namespace {

// Steps of one contending process; it loops over them for its window.
constexpr std::size_t kMinContentionSteps = 20000;
constexpr std::size_t kMaxContentionSteps = 100000;

}  // namespace

Operations::Operations(const EntrySet& entries, std::uint64_t seed)
    : entries(entries) {
  std::size_t n = entries.Size();
  // N goes into the seed so that each size gets its own sequence of draws.
  Rng rng(seed ^ (n * 0x9E3779B97F4A7C15ull));
  reAdds.reserve(kReAddsPerEntry * n);
  for (std::size_t i = 0; i < kReAddsPerEntry * n; ++i) {
    reAdds.push_back(RandomVariant(entries, rng, store));
  }
  churn.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t entry = rng.Below(static_cast<std::uint32_t>(n));
    // Braces evaluate left to right, so the group's draws come before the cookie's; as arguments
    // of a plain call their order would be unspecified.
    NamePair removed{store.Keep(CaseVariant(entries.GroupOf(entry), rng)),
                     store.Keep(CaseVariant(entries.CookieOf(entry), rng))};
    NamePair added{store.Keep(CaseVariant(entries.GroupOf(entry), rng)),
                   store.Keep(CaseVariant(entries.CookieOf(entry), rng))};
    churn.push_back(ChurnStep{removed, added});
  }
  for (std::size_t g = 0; g < entries.GroupCount(); ++g) {
    groups.push_back(store.Keep(CaseVariant(entries.Group(g), rng)));
  }
  for (std::size_t i = 0; i < std::min(kWarmUpAdds, n); ++i) {
    warmUp.push_back(RandomVariant(entries, rng, store));
  }
  // N = 1000 gives 20000 steps, 50000 gives 50000 and 1000000 gives 100000.
  std::size_t steps = std::clamp(n, kMinContentionSteps, kMaxContentionSteps);
  contention.resize(kContendingProcesses);
  for (std::vector<ContentionStep>& list : contention) {
    list.reserve(steps);
    for (std::size_t i = 0; i < steps; ++i) {
      bool churnStep = rng.Percent(kContentionChurnPercent);
      list.push_back(
          ContentionStep{RandomVariant(entries, rng, store), churnStep});
    }
  }
}

}  // namespace bench
}  // namespace vornelix
