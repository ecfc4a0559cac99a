// The operations of every workload at one N, drawn once from the seed and
// run unchanged on every system, so that all of them do the same work.
#pragma once

#include <cstdint>
#include <vector>

#include "contention.h"
#include "names.h"
#include "workloads.h"

namespace vornelix {
namespace bench {

constexpr std::size_t kReAddsPerEntry = 5;
constexpr std::size_t kWarmUpAdds = 32;

class Operations {
 public:
  // Keeps pointers into `entries`, which must outlive this object.
  Operations(const EntrySet& entries, std::uint64_t seed);
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  const EntrySet& entries;
  // 5N adds of random listed entries in random case variants.
  std::vector<NamePair> reAdds;
  // N steps: a random entry removed and added back, in two case variants.
  std::vector<ChurnStep> churn;
  // Every group once, in the order of addition, in a case variant.
  std::vector<const char*> groups;
  // A few re-adds run before the clock starts.
  std::vector<NamePair> warmUp;
  // One list of steps for each contending process.
  std::vector<std::vector<ContentionStep>> contention;

 private:
  NameStore store;  // the strings that the lists above point to
};

}  // namespace bench
}  // namespace vornelix
