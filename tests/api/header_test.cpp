// The public header states the version itself, so that a host compiles
// with it alone; what it states must be the project's version, which the
// build, the packages and the version resource take from CMakeLists.txt.
#include <gtest/gtest.h>

#include <string>

#include "vornelix.h"

namespace vornelix {
namespace {

TEST(HeaderTest, VersionMacrosAreTheProjectVersion) {
  const std::string project = VORNELIX_PROJECT_VERSION;
  EXPECT_EQ(std::string(VORNELIX_VERSION_STRING), project);
  const std::string parts = std::to_string(VORNELIX_VERSION_MAJOR) + "." +
                            std::to_string(VORNELIX_VERSION_MINOR) + "." +
                            std::to_string(VORNELIX_VERSION_PATCH);
  EXPECT_EQ(parts, project);
  EXPECT_EQ(VORNELIX_VERSION_NUMBER, VORNELIX_VERSION_MAJOR * 10000 +
                                         VORNELIX_VERSION_MINOR * 100 +
                                         VORNELIX_VERSION_PATCH);
}

// The codes keep the values of the interface, as the 32-bit patterns that
// hosts of other languages compare with.
TEST(HeaderTest, CodesHaveTheirValues) {
  const struct {
    int code;
    unsigned bits;
  } kCodes[] = {
      {TC_OK, 0u},
      {TC_ADDED, 1u},
      {TC_ALREADY_LISTED, 2u},
      {TC_E_ALREADY_INITIALIZED, 0x80000000u},
      {TC_E_NOT_INITIALIZED, 0x80000001u},
      {TC_E_WIN32, 0x80000002u},
      {TC_E_INVALID_ARG, 0x80000003u},
      {TC_E_UNEXPECTED, 0x80000004u},
  };
  for (const auto& c : kCodes) {
    EXPECT_EQ(static_cast<unsigned>(c.code), c.bits);
    EXPECT_EQ(c.code < 0, (c.bits & 0x80000000u) != 0) << c.bits;
  }
}

}  // namespace
}  // namespace vornelix
