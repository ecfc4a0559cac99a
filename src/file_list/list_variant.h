// Ways of working of the file-backed list that give the same answers and
// the same bytes, for tests that run both and compare
// (tests/support/list_variants.h sets the way of the lists made from then
// on). A list keeps the way it was made in.
#pragma once

namespace vornelix {

struct ListVariant {
  // Names and pairs looked up by plain scans of the mapped tables, as
  // without any index.
  bool plainScans = false;
  // A file that must grow for an add grows one chunk per run of the add,
  // not by all the chunks it needs at once.
  bool chunkByChunk = false;

  // The way of the lists made from now on in this process; the default
  // unless a test set another.
  static ListVariant OfNewLists();
  // For tests alone.
  static void SetForNewLists(ListVariant variant);

  // For tests alone: called after each read of a first build of the indexes
  // made apart from the lock (see list_follower_apart.cpp), while the lock
  // is not held, so that a test can change the file in between. Null: none.
  using ApartReadHook = void (*)(void* context);
  static void SetApartReadHook(ApartReadHook hook, void* context);
  static void CallApartReadHook();
  // For tests alone: called once such a build has let the lock go after
  // learning the tables' counts, before it takes the lock again for its
  // copy of the pairs. Null: none.
  static void SetApartLetGoHook(ApartReadHook hook, void* context);
  static void CallApartLetGoHook();
};

}  // namespace vornelix
