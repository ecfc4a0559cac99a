// A link under the data file's name on Windows: a symbolic link or a
// junction is refused with ERROR_CANT_ACCESS_FILE before a byte of what it
// names is read or written, wherever the system lets a program tell it
// from what it names.
//
// The links come from the system's own calls where it makes them
// (CreateSymbolicLinkA needs developer mode or a privilege; a junction
// needs neither), or, under Wine, whose CreateSymbolicLinkA reports success
// and makes nothing, as Unix symbolic links prepared from the Linux side:
// test.sh runs tests/win32/prepare_unix_links.sh and names the directory
// in VORNELIX_UNIX_LINKS. There each case has a directory of its label
// holding "vornelix.dat", a link to "target", which the test makes.
//
// Wine shows a Unix link to a file as that file, to every call a program
// can make; such a case is skipped where the system does not show the link.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_list/data_file.h"
#include "platform/platform.h"
#include "support/data_file.h"
#include "support/temp_dir.h"
#include "vornelix.h"

namespace vornelix {
namespace {

using testing::TempDir;
using Bytes = std::vector<unsigned char>;

enum class Target { kDataFile, kEmptyFile, kNothing, kDirectory };
enum class Maker { kSymbolicLink, kJunction, kUnixSide };

struct LinkCase {
  const char* label;
  Target target;
  Maker maker;
};

bool IsFile(Target target) {
  return target == Target::kDataFile || target == Target::kEmptyFile;
}

Bytes TargetBytes(Target target) {
  if (target != Target::kDataFile) return Bytes();
  const testing::Words words = testing::FreshFileWords();
  Bytes bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Whether the system shows `path` as a reparse point, without following it.
bool ShownAsALink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the directory holds an entry of that name, whatever it leads to.
bool IsListed(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// The mount point form of a reparse point's data (REPARSE_DATA_BUFFER),
// which only the driver kit's headers declare.
struct MountPointData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  WCHAR names[MAX_PATH * 2];
};

// Makes `link` a junction to the directory `target` (a full path).
bool MakeJunction(const std::string& link, const std::string& target,
                  std::string* why) {
  if (!CreateDirectoryA(link.c_str(), nullptr)) {
    *why = "CreateDirectoryA failed: " + std::to_string(GetLastError());
    return false;
  }
  const std::string substitute = "\\??\\" + target;
  MountPointData data = {};
  const int length = MultiByteToWideChar(CP_ACP, 0, substitute.c_str(), -1,
                                         data.names, MAX_PATH);
  HANDLE directory = CreateFileA(
      link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (length > 0 && directory != INVALID_HANDLE_VALUE) {
    const WORD bytes = static_cast<WORD>((length - 1) * sizeof(WCHAR));
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = bytes;
    data.printOffset = static_cast<WORD>(bytes + sizeof(WCHAR));
    // Four offsets and lengths, both names and their terminators.
    data.dataLength = static_cast<WORD>(8 + bytes + 2 * sizeof(WCHAR));
    DWORD returned = 0;
    made = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, &data,
                           8 + data.dataLength, nullptr, 0, &returned,
                           nullptr) != FALSE;
    if (!made) {
      *why =
          "the system makes no junction here (FSCTL_SET_REPARSE_POINT "
          "failed with " +
          std::to_string(GetLastError()) + ")";
    }
  }
  if (directory != INVALID_HANDLE_VALUE) CloseHandle(directory);
  if (!made) RemoveDirectoryA(link.c_str());
  return made;
}

// Makes `link` a symbolic link to `target` (relative to its directory).
bool MakeSymbolicLink(const std::string& link, const std::string& target,
                      bool directory, std::string* why) {
  const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // Without developer mode the flag for unprivileged creation is refused
  // by older systems and ignored by newer ones; a privileged process needs
  // none.
  if (!CreateSymbolicLinkA(
          link.c_str(), target.c_str(),
          kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !CreateSymbolicLinkA(link.c_str(), target.c_str(), kind)) {
    *why = "the system makes no symbolic link for this process (error " +
           std::to_string(GetLastError()) + ")";
    return false;
  }
  if (!IsListed(link)) {
    *why = "CreateSymbolicLinkA reported success and made no link (Wine)";
    return false;
  }
  return true;
}

// The directory of a case prepared from the Linux side, or empty.
std::string UnixSideDirectory(const char* label) {
  const char* root = std::getenv("VORNELIX_UNIX_LINKS");
  if (root == nullptr || *root == '\0') return std::string();
  return std::string(root) + "\\" + label;
}

class LinkNameTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override { vornelixFinalize(); }
  void TearDown() override {
    vornelixFinalize();
    // Links first, so that nothing is removed through one.
    if (!madeLink.empty()) {
      if (!DeleteFileA(madeLink.c_str())) RemoveDirectoryA(madeLink.c_str());
    }
    if (!target.empty()) {
      if (!DeleteFileA(target.c_str())) RemoveDirectoryA(target.c_str());
    }
  }

  TempDir temp;
  std::string madeLink;
  std::string target;
};

TEST_P(LinkNameTest, IsRefusedAndWhatItNamesIsLeftAlone) {
  const LinkCase& c = GetParam();
  std::string dir = temp.path();
  if (c.maker == Maker::kUnixSide) {
    dir = UnixSideDirectory(c.label);
    if (dir.empty()) {
      GTEST_SKIP() << "no Unix links prepared (VORNELIX_UNIX_LINKS, which "
                      "test.sh sets for the runs under Wine)";
    }
  }
  const std::string name = dir + "\\" + DataFile::kFileName;
  target = dir + "\\target";
  const Bytes bytes = TargetBytes(c.target);
  if (IsFile(c.target)) testing::WriteFileBytes(target, bytes);
  if (c.target == Target::kDirectory) {
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  }
  std::string why;
  if (c.maker == Maker::kJunction) {
    if (!MakeJunction(name, target, &why)) GTEST_SKIP() << why;
    madeLink = name;
  } else if (c.maker == Maker::kSymbolicLink) {
    if (!MakeSymbolicLink(name, "target", c.target == Target::kDirectory,
                          &why)) {
      GTEST_SKIP() << why;
    }
    madeLink = name;
  }
  if (IsFile(c.target) && !ShownAsALink(name)) {
    GTEST_SKIP() << "the system shows this link as the file it names, so "
                    "no program can tell (Wine with a Unix symbolic link)";
  }

  EXPECT_EQ(vornelixInitialize(dir.c_str()), TC_E_WIN32);
  EXPECT_EQ(GetLastError(), win32::kErrorCantAccessFile);
  EXPECT_EQ(vornelixAddTrackingCookie("a", "b"), TC_E_NOT_INITIALIZED);
  switch (c.target) {
    case Target::kDataFile:
    case Target::kEmptyFile:
      EXPECT_EQ(testing::ReadFileBytes(target), bytes);
      break;
    case Target::kNothing:
      EXPECT_FALSE(testing::FileExists(target));
      break;
    case Target::kDirectory:
      EXPECT_FALSE(testing::FileExists(target + "\\" + DataFile::kFileName));
      break;
  }
}

// The labels of the Unix cases name the directories that
// tests/win32/prepare_unix_links.sh makes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkNameTest,
    ::testing::Values(
        LinkCase{"SymbolicLinkToADataFile", Target::kDataFile,
                 Maker::kSymbolicLink},
        LinkCase{"SymbolicLinkToAnEmptyFile", Target::kEmptyFile,
                 Maker::kSymbolicLink},
        LinkCase{"SymbolicLinkToNothing", Target::kNothing,
                 Maker::kSymbolicLink},
        LinkCase{"SymbolicLinkToADirectory", Target::kDirectory,
                 Maker::kSymbolicLink},
        LinkCase{"Junction", Target::kDirectory, Maker::kJunction},
        LinkCase{"UnixLinkToADataFile", Target::kDataFile, Maker::kUnixSide},
        LinkCase{"UnixLinkToAnEmptyFile", Target::kEmptyFile, Maker::kUnixSide},
        LinkCase{"UnixLinkToNothing", Target::kNothing, Maker::kUnixSide},
        LinkCase{"UnixLinkToADirectory", Target::kDirectory, Maker::kUnixSide}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vornelix
