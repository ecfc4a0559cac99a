#include "support/list_variants.h"

namespace vornelix {
namespace testing {

void ListVariants::Set(bool plainScans, bool chunkByChunk) {
  FileTCList::Variant variant;
  variant.plainScans = plainScans;
  variant.chunkByChunk = chunkByChunk;
  FileTCList::SetVariantOfNewLists(variant);
}

}  // namespace testing
}  // namespace vornelix
