// The built DLL as a host sees it: loaded by file name, its four functions
// found by their undecorated names and called through pointers.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vornelix.h"
#include "win32/built_dll.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::LoadedDll;
using testing::TempDir;

using InitializeFunction = int(VORNELIX_CALL*)(const char*);
using FinalizeFunction = int(VORNELIX_CALL*)();
using EntryFunction = int(VORNELIX_CALL*)(const char*, const char*);

// The DLL's four functions. Every test leaves the DLL's list and the
// statically linked one finalised.
class DllExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.IsLoaded())
        << testing::BuiltDllPath() << ": error " << GetLastError();
    initialize = dll.Function<InitializeFunction>("vornelixInitialize");
    finalize = dll.Function<FinalizeFunction>("vornelixFinalize");
    add = dll.Function<EntryFunction>("vornelixAddTrackingCookie");
    remove = dll.Function<EntryFunction>("vornelixRemoveTrackingCookie");
    ASSERT_NE(initialize, nullptr);
    ASSERT_NE(finalize, nullptr);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(remove, nullptr);
    vornelixFinalize();
  }
  void TearDown() override {
    if (finalize != nullptr) finalize();
    vornelixFinalize();
  }

  LoadedDll dll;
  InitializeFunction initialize = nullptr;
  FinalizeFunction finalize = nullptr;
  EntryFunction add = nullptr;
  EntryFunction remove = nullptr;
};

TEST_F(DllExportsTest, OnlyTheUndecoratedNamesResolve) {
  // The names a compiler would give a __cdecl or __stdcall function when no
  // export list undecorated them.
  for (const char* decorated :
       {"_vornelixInitialize", "vornelixInitialize@4", "_vornelixFinalize@0",
        "_vornelixAddTrackingCookie", "vornelixRemoveTrackingCookie@8"}) {
    EXPECT_EQ(dll.Function<FinalizeFunction>(decorated), nullptr) << decorated;
  }
}

TEST_F(DllExportsTest, AFreshLoadIsUninitializedAndKeepsItsOwnList) {
  EXPECT_EQ(finalize(), TC_E_NOT_INITIALIZED);
  EXPECT_EQ(add("ads", "uid"), TC_E_NOT_INITIALIZED);
  EXPECT_EQ(add("", "uid"), TC_E_INVALID_ARG);
  ASSERT_EQ(initialize(nullptr), TC_OK);
  EXPECT_EQ(initialize(nullptr), TC_E_ALREADY_INITIALIZED);
  EXPECT_EQ(add("ads", "uid"), TC_ADDED);
  EXPECT_EQ(add("ADS", "UID"), TC_ALREADY_LISTED);
  // The statically linked library has a list pointer of its own.
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_E_NOT_INITIALIZED);
  ASSERT_EQ(vornelixInitialize(nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_ADDED);
  EXPECT_EQ(remove(nullptr, nullptr), TC_OK);
  EXPECT_EQ(add("ads", "uid"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("ads", "uid"), TC_ALREADY_LISTED);
  EXPECT_EQ(finalize(), TC_OK);
  EXPECT_EQ(finalize(), TC_E_NOT_INITIALIZED);
}

TEST_F(DllExportsTest, AFailedCreationLeavesItsCodeInTheHostsLastError) {
  TempDir temp;
  std::string missing = temp.File("missing");
  SetLastError(0);
  EXPECT_EQ(initialize(missing.c_str()), TC_E_WIN32);
  // Read by the host with the system's own GetLastError, across the DLL
  // boundary.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(finalize(), TC_E_NOT_INITIALIZED);
}

TEST_F(DllExportsTest, TheDllAndTheStaticCopyShareOneDataFile) {
  TempDir temp;
  ASSERT_EQ(initialize(temp.path().c_str()), TC_OK);
  ASSERT_EQ(vornelixInitialize(temp.path().c_str()), TC_OK);
  EXPECT_EQ(add("ads", "uid"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("Ads", "Uid"), TC_ALREADY_LISTED);
  // Enough entries to grow the file under the other copy's mapping.
  for (int i = 0; i < 40; ++i) {
    std::string cookie = "cookie " + std::to_string(i);
    ASSERT_EQ(vornelixAddTrackingCookie("static", cookie.c_str()), TC_ADDED);
  }
  EXPECT_EQ(add("static", "cookie 39"), TC_ALREADY_LISTED);
  EXPECT_EQ(remove("static", nullptr), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("static", "cookie 0"), TC_ADDED);
  EXPECT_EQ(finalize(), TC_OK);
  EXPECT_EQ(vornelixFinalize(), TC_OK);
}

// Loads the DLL, creates a file-backed list in args[0] and unloads the DLL
// without finalising. Exit code 0: the data file is still held open by the
// list, which unloading must not destroy; 1: the list is gone; 2: setup
// failed.
VORNELIX_CHILD(unload_dll_with_a_list) {
  std::string dataFile = args.at(0) + "\\vornelix.dat";
  {
    LoadedDll dll;
    auto initialize = dll.Function<InitializeFunction>("vornelixInitialize");
    if (initialize == nullptr || initialize(args.at(0).c_str()) != TC_OK) {
      return 2;
    }
  }
  // The list opened the file without delete sharing; while its handle is
  // open, the file cannot be deleted.
  if (DeleteFileA(dataFile.c_str())) return 1;
  return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 2;
}

TEST(DllUnloadTest, UnloadingTheDllLeavesTheHostsListInPlace) {
  TempDir temp;
  ChildProcess child =
      ChildProcess::Start("unload_dll_with_a_list", {temp.path()});
  ASSERT_TRUE(child.IsStarted());
  EXPECT_EQ(child.Wait(), 0) << "1: the list was destroyed on unload";
}

}  // namespace
}  // namespace vornelix
