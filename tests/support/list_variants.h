// The ways of working of the file-backed list that give the same answers
// and the same bytes, for tests that run both ways and compare.
#pragma once

#include "file_list/list_variant.h"

namespace vornelix {
namespace testing {

class ListVariants {
 public:
  // The way of the lists made from now on, in this process: look names and
  // pairs up by plain scans instead of the indexes; grow the file a chunk
  // at a time instead of by all the chunks an add needs.
  static void Set(bool plainScans, bool chunkByChunk);
  static void Reset() { Set(false, false); }
};

// Sets the way for a scope, and the default again at its end.
class ScopedListVariant {
 public:
  ScopedListVariant(bool plainScans, bool chunkByChunk) {
    ListVariants::Set(plainScans, chunkByChunk);
  }
  ~ScopedListVariant() { ListVariants::Reset(); }
  ScopedListVariant(const ScopedListVariant&) = delete;
  ScopedListVariant& operator=(const ScopedListVariant&) = delete;
};

}  // namespace testing
}  // namespace vornelix
