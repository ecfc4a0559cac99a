/*
 * Packs both switches into one ListVariant and installs it through SetForNewLists, so each call
 * replaces both settings together.
 */
#include "support/list_variants.h"

#include "file_list/list_variant.h"

namespace vornelix {
namespace testing {

void ListVariants::Set(bool plainScans, bool chunkByChunk) {
  ListVariant variant;
  variant.plainScans = plainScans;
  variant.chunkByChunk = chunkByChunk;
  ListVariant::SetForNewLists(variant);
}

}  // namespace testing
}  // namespace vornelix
