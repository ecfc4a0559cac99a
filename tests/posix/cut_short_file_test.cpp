// A data file cut short by another program while a list has it mapped.
// Windows refuses to shorten a mapped file; POSIX lets any program do it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::TempDir;

TEST(ShortFileTest, AFileCutShortUnderAnOpenListFailsTheNextOperation) {
  vornelixFinalize();
  TempDir temp;
  std::string path = temp.File("vornelix.dat");
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  ASSERT_EQ(vornelixAddTrackingCookie("a", "x"), TC_ADDED);
  // Another program cuts the file to a size no data file has.
  testing::WriteFileBytes(path, std::vector<unsigned char>(64, 0));
  EXPECT_EQ(vornelixAddTrackingCookie("a", "x"), TC_E_UNEXPECTED);
  EXPECT_EQ(vornelixAddTrackingCookie("a", "x"), TC_E_NOT_INITIALIZED);
}

}  // namespace
}  // namespace vornelix
