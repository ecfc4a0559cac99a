// The exported functions: state machine, result codes and argument checks.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace {

using vornelix::testing::TempDir;

// Drives the exported calls against the one list a process can hold, so each result depends on the
// calls before it. The fixture finalizes before and after a test, so a test may stop anywhere,
// even at a failed ASSERT, without handing its list to the next. Plain tests follow sequences of
// initialize, add, remove and finalize, while a parameterized fixture derived from this one tries
// each pair of names without and then with a list. A null directory gives a list in process
// memory; a temporary directory is used where entries must outlast a finalize.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { vornelixFinalize(); }
  void TearDown() override { vornelixFinalize(); }
};

// The two sides of the name limit: 256 bytes are accepted, 257 refused. The argument cases keep
// c_str() pointers into these strings, so they must outlive the tests and stay unmodified.
const std::string kName256(256, 'n');
const std::string kName257(257, 'n');

TEST_F(ExportsTest, WithoutAListEveryCallButInitializeIsNotInitialized) {
  EXPECT_EQ(vornelixFinalize(), TC_E_NOT_INITIALIZED);
  EXPECT_EQ(vornelixAddTrackingCookie("g", "c"), TC_E_NOT_INITIALIZED);
  EXPECT_EQ(vornelixRemoveTrackingCookie("g", "c"), TC_E_NOT_INITIALIZED);
  // Null names are valid for a removal, so the absent list decides the result, not the arguments.
  EXPECT_EQ(vornelixRemoveTrackingCookie(nullptr, nullptr),
            TC_E_NOT_INITIALIZED);
}

TEST_F(ExportsTest, ProcessLocalListLifecycle) {
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "Uid"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("ADS", "uid"), TC_ALREADY_LISTED);
  EXPECT_EQ(vornelixInitialize(nullptr), TC_E_ALREADY_INITIALIZED);
  // The first list stays in use.
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_ALREADY_LISTED);
  EXPECT_EQ(vornelixRemoveTrackingCookie("ads", "uid"), TC_OK);
  // Removing an absent pair is also TC_OK, so only the TC_ADDED of the next add shows that the
  // entry was gone.
  EXPECT_EQ(vornelixRemoveTrackingCookie("ads", "uid"), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
  EXPECT_EQ(vornelixFinalize(), TC_OK);
  EXPECT_EQ(vornelixFinalize(), TC_E_NOT_INITIALIZED);
  // A new process-local list starts empty.
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
}

TEST_F(ExportsTest, InvalidDirectoryIsRefusedWhetherOrNotAListExists) {
  const std::string tooLong(261, 'd');
  EXPECT_EQ(vornelixInitialize(tooLong.c_str()), TC_E_INVALID_ARG);
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  // The length check precedes the check for an existing list; in the other order this would be
  // TC_E_ALREADY_INITIALIZED.
  EXPECT_EQ(vornelixInitialize(tooLong.c_str()), TC_E_INVALID_ARG);
  EXPECT_EQ(vornelixInitialize(""), TC_E_ALREADY_INITIALIZED);
}

struct ArgumentCase {
  const char* label;
  const char* group;
  const char* cookie;
  int addResult;     // with a list, on an empty list
  int removeResult;  // with a list
};

class ArgumentCheckTest : public ExportsTest,
                          public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentCheckTest, ChecksComeBeforeTheListAndDecideTheResult) {
  const ArgumentCase& c = GetParam();
  // Turns a result expected with a list into the one expected without. For nullGroup, the add
  // stays TC_E_INVALID_ARG, while the removal's TC_OK becomes TC_E_NOT_INITIALIZED.
  auto invalidOr = [](int expected, int otherwise) {
    return expected == TC_E_INVALID_ARG ? TC_E_INVALID_ARG : otherwise;
  };
  // Without a list, invalid arguments are reported first.
  EXPECT_EQ(vornelixAddTrackingCookie(c.group, c.cookie),
            invalidOr(c.addResult, TC_E_NOT_INITIALIZED));
  EXPECT_EQ(vornelixRemoveTrackingCookie(c.group, c.cookie),
            invalidOr(c.removeResult, TC_E_NOT_INITIALIZED));
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie(c.group, c.cookie), c.addResult);
  EXPECT_EQ(vornelixRemoveTrackingCookie(c.group, c.cookie), c.removeResult);
}

// A null name is refused by an add but accepted by a removal. It does not excuse the other name:
// nullGroupCookie257 fails in both calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentCheckTest,
    ::testing::Values(
        ArgumentCase{"both", "g", "c", TC_ADDED, TC_OK},
        ArgumentCase{"nullGroup", nullptr, "c", TC_E_INVALID_ARG, TC_OK},
        ArgumentCase{"nullCookie", "g", nullptr, TC_E_INVALID_ARG, TC_OK},
        ArgumentCase{"bothNull", nullptr, nullptr, TC_E_INVALID_ARG, TC_OK},
        ArgumentCase{"emptyGroup", "", "c", TC_E_INVALID_ARG, TC_E_INVALID_ARG},
        ArgumentCase{"emptyCookie", "g", "", TC_E_INVALID_ARG,
                     TC_E_INVALID_ARG},
        ArgumentCase{"nullGroupEmptyCookie", nullptr, "", TC_E_INVALID_ARG,
                     TC_E_INVALID_ARG},
        ArgumentCase{"group256", kName256.c_str(), "c", TC_ADDED, TC_OK},
        ArgumentCase{"cookie256", "g", kName256.c_str(), TC_ADDED, TC_OK},
        ArgumentCase{"group257", kName257.c_str(), "c", TC_E_INVALID_ARG,
                     TC_E_INVALID_ARG},
        ArgumentCase{"cookie257", "g", kName257.c_str(), TC_E_INVALID_ARG,
                     TC_E_INVALID_ARG},
        ArgumentCase{"nullGroupCookie257", nullptr, kName257.c_str(),
                     TC_E_INVALID_ARG, TC_E_INVALID_ARG}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      // The label becomes part of the test name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(info.param.label);
    });

TEST_F(ExportsTest, DirectoryOf260BytesPassesTheCheck) {
  // 260 bytes pass the argument check; the path composed from it is too
  // long for Windows, which the list reports as a system error, while a
  // POSIX system takes it and fails on the missing directory.
  const std::string dir260(260, 'd');
  EXPECT_EQ(vornelixInitialize(dir260.c_str()), TC_E_WIN32);
  // Read directly after the failing call, before another call can replace the thread's last error.
  EXPECT_EQ(vornelix::platform::GetThreadLastError(),
            vornelix::win32::kErrorFilenameExcedRange);
  EXPECT_EQ(vornelixFinalize(), TC_E_NOT_INITIALIZED);
}

TEST_F(ExportsTest, MissingDirectoryIsAWin32ErrorAndLeavesNoList) {
  TempDir temp;
  std::string missing = temp.File("no-such-dir");
  EXPECT_EQ(vornelixInitialize(missing.c_str()), TC_E_WIN32);
  EXPECT_EQ(vornelix::platform::GetThreadLastError(),
            vornelix::win32::kErrorPathNotFound);
  EXPECT_EQ(vornelixAddTrackingCookie("g", "c"), TC_E_NOT_INITIALIZED);
  // A failed initialize must not block a later one.
  EXPECT_EQ(vornelixInitialize(nullptr), TC_OK);
}

TEST_F(ExportsTest, FileListKeepsEntriesAcrossFinalize) {
  TempDir temp;
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "Uid"), TC_ADDED);
  ASSERT_EQ(vornelixFinalize(), TC_OK);
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  // The differing case shows that names read back from the directory are still matched without
  // regard to case.
  EXPECT_EQ(vornelixAddTrackingCookie("ADS", "uid"), TC_ALREADY_LISTED);
  ASSERT_EQ(vornelixFinalize(), TC_OK);
  // Without a directory the list is a new, empty one.
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
}

TEST_F(ExportsTest, RemoveWithNullGroupEmptiesTheListWhateverTheCookie) {
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  ASSERT_EQ(vornelixAddTrackingCookie("a", "1"), TC_ADDED);
  ASSERT_EQ(vornelixAddTrackingCookie("b", "2"), TC_ADDED);
  EXPECT_EQ(vornelixRemoveTrackingCookie(nullptr, "unrelated"), TC_OK);
  // Both adds must give TC_ADDED: the removal's TC_OK alone would not prove that either pair had
  // gone.
  EXPECT_EQ(vornelixAddTrackingCookie("a", "1"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("b", "2"), TC_ADDED);
}

}  // namespace
