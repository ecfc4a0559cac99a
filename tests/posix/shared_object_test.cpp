// The built shared library, loaded by name as a host would.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "support/child_process.h"
#include "vornelix.h"

namespace vornelix {
namespace {

std::string LibraryPath() {
  // The slash stays in the prefix, so "/a/b/test" gives "/a/b/" plus the library's file name. With
  // no slash, rfind gives npos, npos + 1 wraps to 0, and the bare name remains.
  std::string self = testing::SelfExecutable();
  return self.substr(0, self.rfind('/') + 1) + VORNELIX_LIBRARY_FILE;
}

TEST(SharedObjectTest, ExportsResolveByNameAndKeepTheirOwnList) {
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
  void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Initialize = int (*)(const char*);
  using Finalize = int (*)();
  using Edit = int (*)(const char*, const char*);
  auto initialize =
      reinterpret_cast<Initialize>(dlsym(library, "vornelixInitialize"));
  auto finalize =
      reinterpret_cast<Finalize>(dlsym(library, "vornelixFinalize"));
  auto add =
      reinterpret_cast<Edit>(dlsym(library, "vornelixAddTrackingCookie"));
  auto remove =
      reinterpret_cast<Edit>(dlsym(library, "vornelixRemoveTrackingCookie"));
  // These are fatal because the calls below go through the pointers.
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(finalize, nullptr);
  ASSERT_NE(add, nullptr);
  ASSERT_NE(remove, nullptr);
  // Nothing else of the library is visible.
  EXPECT_EQ(dlsym(library, "_ZN8vornelix12MemoryTCList3AddEPKcS2_"), nullptr);

  // This must precede initialize, since it expects the not-initialized answer.
  EXPECT_EQ(finalize(), TC_E_NOT_INITIALIZED);
  ASSERT_EQ(initialize(nullptr), TC_OK);
  EXPECT_EQ(add("g", "c"), TC_ADDED);
  // The pair differs from the one just added only in case, so it counts as a duplicate.
  EXPECT_EQ(add("G", "C"), TC_ALREADY_LISTED);
  EXPECT_EQ(remove(nullptr, nullptr), TC_OK);
  EXPECT_EQ(finalize(), TC_OK);
  dlclose(library);
}

}  // namespace
}  // namespace vornelix
