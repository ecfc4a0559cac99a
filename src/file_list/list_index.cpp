#include "file_list/list_index.h"

#include "base/phase_timing.h"

namespace vornelix {

void ListIndex::Rebuild(const PairTable& pairTable) {
  groups.Rebuild();
  cookies.Rebuild();
  groups.ForgetReferences();
  cookies.ForgetReferences();
  const PairTable::PairArray all = pairTable.Pairs();
  pairs.Clear(all.count);
  for (std::uint32_t pair = 0; pair < all.count; ++pair) {
    PairAdded(all.Group(pair), all.Cookie(pair), pair);
  }
}

void ListIndex::PairAdded(std::uint32_t group, std::uint32_t cookie,
                          std::uint32_t position) {
  VORNELIX_PHASE(phases::kIndexUpkeep);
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
