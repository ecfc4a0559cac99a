/*
 * Keeps a list's name indexes and pair index in agreement, by a full build or one pair at a time.
 * The name indexes are built first, because sizing the pair index takes the number of cookie slots
 * they cover and how often each cookie is referenced. After that, a pair added or removed changes
 * the pair index and both reference counts together.
 */
#include "file_list/list_index.h"

#include "base/phase_timing.h"

namespace vornelix {

void ListIndex::Rebuild(const PairTable& pairTable) {
  groups.Rebuild();
  cookies.Rebuild();
  const PairTable::PairArray all = pairTable.Pairs();
  RebuildPairs(all.words, all.count);
}

void ListIndex::RebuildPairs(const std::uint32_t* words, std::uint32_t count,
                             Step step, void* context) {
  constexpr std::uint32_t kPairsPerStep = 512;
  const auto pause = [&] {
    if (step != nullptr) step(context);
  };
  // Counts start again from zero, or a second build would count the same pairs twice.
  groups.ForgetReferences();
  cookies.ForgetReferences();
  pause();
  // The references first, which tell how many pairs the hash table of
  // pairs takes (those of cookies that more than one pair names), so that
  // it is made at its size once.
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    if (pair % kPairsPerStep == 0) pause();
    groups.AddReference(words[2 * pair]);
    cookies.AddReference(words[2 * pair + 1]);
  }
  const std::uint32_t covered = cookies.Index().Covered();
  std::uint32_t inTable = 0;
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    const std::uint32_t cookie = words[2 * pair + 1];
    // With cookies 5, 5 and 6 all covered, the two pairs of cookie 5 count and the lone pair of 6
    // does not, so inTable is 2.
    if (cookie >= covered || cookies.References(cookie) > 1) ++inTable;
  }
  pause();
  pairs.Clear(inTable);
  pause();
  pairs.CoverCookies(covered);
  pause();
  for (std::uint32_t pair = 0; pair < count; ++pair) {
    if (pair % kPairsPerStep == 0) pause();
    pairs.Insert(words[2 * pair], words[2 * pair + 1], pair);
  }
  pairs.Fit();
}

std::size_t ListIndex::AllocatedBytes() const {
  return groups.AllocatedBytes() + cookies.AllocatedBytes() +
         pairs.AllocatedBytes();
}

void ListIndex::PairAdded(std::uint32_t group, std::uint32_t cookie,
                          std::uint32_t position) {
  VORNELIX_PHASE(phases::kIndexUpkeep);
  // The cookie index may have grown past what the pair index was told of; the wider cover is
  // passed on before the pair goes in.
  if (cookie >= pairs.CoveredCookies() && cookie < cookies.Index().Covered()) {
    pairs.CoverCookies(cookies.Index().Covered());
  }
  pairs.Insert(group, cookie, position);
  groups.AddReference(group);
  cookies.AddReference(cookie);
}

void ListIndex::PairRemoved(std::uint32_t group, std::uint32_t cookie) {
  VORNELIX_PHASE(phases::kIndexUpkeep);
  pairs.Erase(group, cookie);
  groups.DropReference(group);
  cookies.DropReference(cookie);
}

}  // namespace vornelix
