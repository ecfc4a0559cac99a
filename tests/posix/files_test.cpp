// What only the POSIX backend does with files, paths and strings: the mode
// of new files, links and names that are no regular files, lengths past 32
// bits, a full disk, and the null string.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using platform::FileAccess;
using platform::FileCreation;
using platform::ScopedFile;
using testing::ChildProcess;
using testing::TempDir;

ScopedFile OpenOrCreate(const std::string& path, bool* created = nullptr) {
  bool ignored = false;
  return ScopedFile(platform::OpenDataFile(
      path.c_str(), FileAccess::kReadWrite, FileCreation::kOpenOrCreate,
      created != nullptr ? created : &ignored));
}

std::uint64_t Length(const ScopedFile& file) {
  std::uint64_t length = ~std::uint64_t{0};
  EXPECT_TRUE(platform::QueryFileLength(file.Get(), &length));
  return length;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

class NewFileModeTest : public ::testing::TestWithParam<mode_t> {};

// The list tells which sites the user visits: a new file is the user's
// alone, whatever the umask lets others have.
TEST_P(NewFileModeTest, IsPrivateToTheUserLessTheUmask) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  {
    ScopedUmask mask(GetParam());
    ASSERT_TRUE(OpenOrCreate(path).IsValid());
  }
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileModeTest,
                         ::testing::Values(mode_t{0}, mode_t{022}, mode_t{077},
                                           mode_t{0200}));

struct OpenFailureCase {
  const char* label;
  // Prepares the directory and gives the path to open; an empty path from
  // a case that cannot be prepared here skips it.
  std::string (*prepare)(const TempDir& temp);
  std::uint32_t error;
};

class OpenFailurePosixTest : public ::testing::TestWithParam<OpenFailureCase> {
};

// Nothing is created, and the file the path names (a link's target, a
// device) is neither opened for writing nor changed.
TEST_P(OpenFailurePosixTest, GivesTheWindowsCodeAndTouchesNothing) {
  TempDir temp;
  testing::WriteFileBytes(temp.File("target"), {1, 2, 3});
  const std::string path = GetParam().prepare(temp);
  if (path == "skip") GTEST_SKIP() << "cannot be prepared without root";
  platform::SetThreadLastError(0);
  bool created = false;
  for (FileAccess access : {FileAccess::kReadWrite, FileAccess::kReadOnly}) {
    const FileCreation creation = access == FileAccess::kReadWrite
                                      ? FileCreation::kOpenOrCreate
                                      : FileCreation::kOpenExisting;
    platform::FileHandle file =
        platform::OpenDataFile(path.c_str(), access, creation, &created);
    EXPECT_EQ(file, platform::InvalidFileHandle());
    EXPECT_EQ(platform::GetThreadLastError(), GetParam().error);
    if (file != platform::InvalidFileHandle()) platform::CloseFile(file);
  }
  EXPECT_EQ(testing::ReadFileBytes(temp.File("target")),
            (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_FALSE(testing::FileExists(temp.File("missing-target")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailurePosixTest,
    ::testing::Values(
        OpenFailureCase{"LinkToAFile",
                        [](const TempDir& temp) {
                          symlink(temp.File("target").c_str(),
                                  temp.File("link").c_str());
                          return temp.File("link");
                        },
                        win32::kErrorCantAccessFile},
        OpenFailureCase{"DanglingLink",
                        [](const TempDir& temp) {
                          symlink(temp.File("missing-target").c_str(),
                                  temp.File("link").c_str());
                          return temp.File("link");
                        },
                        win32::kErrorCantAccessFile},
        OpenFailureCase{"LinkToADevice",
                        [](const TempDir& temp) {
                          symlink("/dev/ptmx", temp.File("link").c_str());
                          return temp.File("link");
                        },
                        win32::kErrorCantAccessFile},
        OpenFailureCase{
            "LinkLoop",
            [](const TempDir& temp) {
              symlink(temp.File("b").c_str(), temp.File("a").c_str());
              symlink(temp.File("a").c_str(), temp.File("b").c_str());
              return temp.File("a");
            },
            win32::kErrorCantAccessFile},
        OpenFailureCase{"Fifo",
                        [](const TempDir& temp) {
                          std::string path = temp.File("fifo");
                          mkfifo(path.c_str(), 0600);
                          return path;
                        },
                        win32::kErrorFileInvalid},
        OpenFailureCase{"Device",
                        [](const TempDir& temp) {
                          std::string path = temp.File("null");
                          // The node of /dev/null: only root may make one.
                          if (mknod(path.c_str(), S_IFCHR | 0600,
                                    makedev(1, 3)) != 0) {
                            return std::string("skip");
                          }
                          return path;
                        },
                        win32::kErrorFileInvalid},
        OpenFailureCase{"Directory",
                        [](const TempDir& temp) { return temp.path(); },
                        win32::kErrorAccessDenied},
        OpenFailureCase{"FileAsDirectory",
                        [](const TempDir& temp) {
                          testing::WriteFileBytes(temp.File("plain"), {1});
                          return temp.File("plain") + "/data.bin";
                        },
                        win32::kErrorPathNotFound},
        OpenFailureCase{"NameTooLong",
                        [](const TempDir& temp) {
                          return temp.File(std::string(NAME_MAX + 1, 'n'));
                        },
                        win32::kErrorFilenameExcedRange},
        OpenFailureCase{"EmptyPath",
                        [](const TempDir&) { return std::string(); },
                        win32::kErrorPathNotFound}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) {
      return std::string(info.param.label);
    });

// Only the last component is never followed: the directory may be a link.
TEST(OpenDataFilePosixTest, TheDirectoryMayBeALink) {
  TempDir temp;
  ASSERT_EQ(mkdir(temp.File("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(temp.File("real").c_str(), temp.File("dir").c_str()), 0);
  bool created = false;
  ScopedFile file = OpenOrCreate(temp.File("dir") + "/data.bin", &created);
  ASSERT_TRUE(file.IsValid());
  EXPECT_TRUE(created);
  EXPECT_TRUE(testing::FileExists(temp.File("real") + "/data.bin"));
}

// Puts a link and a regular file under one name in turn, each by one
// rename over it, until told to stop; the file is always the same one (a
// hard link of it is renamed in).
class NameSwapper {
 public:
  NameSwapper(const TempDir& temp, std::string name, std::string file,
              std::string linkTarget)
      : staged(temp.File("staged")),
        name(std::move(name)),
        file(std::move(file)),
        linkTarget(std::move(linkTarget)),
        thread([this] { Run(); }) {}
  ~NameSwapper() {
    stop = true;
    thread.join();
  }
  std::uint64_t swaps() const { return swapsDone; }

 private:
  void Run() {
    for (bool link = true; !stop; link = !link) {
      const int made = link ? symlink(linkTarget.c_str(), staged.c_str())
                            : ::link(file.c_str(), staged.c_str());
      if (made == 0 && rename(staged.c_str(), name.c_str()) == 0) ++swapsDone;
    }
  }

  const std::string staged;
  const std::string name;
  const std::string file;
  const std::string linkTarget;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> swapsDone{0};
  std::thread thread;
};

ino_t NodeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The look at the name and the open are two calls, and the name may change
// between them: while one thread swaps a link and a regular file under the
// name, every open in a loop gives that regular file or the code of a
// link, for a list and for a read, and never the file that the link names.
// The loop runs until the outcome has changed from one open to the next
// many times: on a single processor each change is a switch of threads,
// and some of them fall between the look and the open.
TEST(OpenDataFilePosixTest, ANameSwappedWithALinkNeverOpensWhatTheLinkNames) {
  constexpr int kChanges = 200;
  constexpr long kMostOpens = 50000000;
  TempDir temp;
  const std::string name = temp.File("data.bin");
  const std::string regular = temp.File("regular");
  const std::string target = temp.File("target");
  testing::WriteFileBytes(regular, {7});
  testing::WriteFileBytes(target, {1, 2, 3});
  ASSERT_EQ(::link(regular.c_str(), name.c_str()), 0);
  const ino_t regularNode = NodeOf(regular);
  const ino_t targetNode = NodeOf(target);
  enum Outcome { kOpened, kRefused, kFollowed, kOtherwise };
  long outcomes[4] = {};
  int changes = 0;
  {
    NameSwapper swapper(temp, name, regular, target);
    Outcome last = kOpened;
    for (long i = 0; i < kMostOpens && changes < kChanges; ++i) {
      const bool list = i % 2 == 0;
      bool created = false;
      ScopedFile file(platform::OpenDataFile(
          name.c_str(), list ? FileAccess::kReadWrite : FileAccess::kReadOnly,
          list ? FileCreation::kOpenOrCreate : FileCreation::kOpenExisting,
          &created));
      platform::FileIdentity identity{};
      Outcome outcome = kOtherwise;
      if (!file.IsValid()) {
        if (platform::GetThreadLastError() == win32::kErrorCantAccessFile)
          outcome = kRefused;
      } else if (!platform::QueryFileIdentity(file.Get(), &identity)) {
        outcome = kOtherwise;
      } else if (identity.node == targetNode) {
        outcome = kFollowed;
      } else if (identity.node == regularNode && !created) {
        outcome = kOpened;
      }
      ++outcomes[outcome];
      if (outcome != last) ++changes;
      last = outcome;
    }
    EXPECT_GT(swapper.swaps(), 0u);
  }
  EXPECT_EQ(outcomes[kFollowed], 0) << "opens that followed the link";
  EXPECT_EQ(outcomes[kOtherwise], 0) << "opens that gave anything else";
  EXPECT_GE(changes, kChanges);
  EXPECT_EQ(testing::ReadFileBytes(target),
            (std::vector<unsigned char>{1, 2, 3}));
}

// Lengths past 32 bits, on a sparse file longer than 4 GiB.
TEST(LargeFilePosixTest, TheLengthHasAll64Bits) {
  TempDir temp;
  const std::string path = temp.File("large.bin");
  ScopedFile file = OpenOrCreate(path);
  ASSERT_TRUE(file.IsValid());
  for (std::uint64_t length : {0xFFFFFFFFull, 0x100000000ull, 0x100000005ull}) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
    EXPECT_EQ(Length(file), length);
  }
}

// args: file path. Runs with a file size limit below the extension, and
// SIGXFSZ as the system leaves it, which ends the process that lengthens a
// file past the limit: the extension must fail at once with the code of a
// file too large, EFBIG behind it, and leave the file as it was.
VORNELIX_CHILD(posix_extend_past_the_limit) {
  rlimit limit{4096, 4096};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  ScopedFile file = OpenOrCreate(args.at(0));
  if (!file.IsValid()) return 3;
  if (platform::SetFileLength(file.Get(), 5248)) return 5;
  const std::uint32_t error = platform::GetThreadLastError();
  if (error != win32::kErrorFileTooLarge) return 6;
  if (platform::SystemErrorBehind(error) != EFBIG) return 7;
  // Up to the limit itself is allowed.
  if (!platform::SetFileLength(file.Get(), 4096)) return 8;
  return Length(file) == 4096 ? 0 : 9;
}

TEST(FileLengthPosixTest, ALengthPastTheFileSizeLimitFailsWithoutASignal) {
  TempDir temp;
  ChildProcess child = ChildProcess::Start("posix_extend_past_the_limit",
                                           {temp.File("data.bin")});
  ASSERT_TRUE(child.IsStarted());
  // -1: SIGXFSZ ended it.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(testing::FileSize(temp.File("data.bin")), 4096u);
}

// Blocks reserved ahead of the length never show in it: each growth by one
// data-file chunk gives exactly the length asked for, backed by blocks, so
// that writes through a mapping never meet a full disk.
TEST(FileLengthPosixTest,
     GrowingChunkByChunkKeepsTheExactLengthBackedByBlocks) {
  TempDir temp;
  std::string path = temp.File("data.bin");
  ScopedFile file = OpenOrCreate(path);
  ASSERT_TRUE(file.IsValid());
  for (std::uint32_t length = 5248; length <= 40 * 5248; length += 5248) {
    ASSERT_TRUE(platform::SetFileLength(file.Get(), length));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, static_cast<off_t>(length));
    ASSERT_EQ(Length(file), length);
    ASSERT_GE(status.st_blocks * 512,
              static_cast<blkcnt_t>(length) / 4096 * 4096);
  }
  // Cut back and grown again: the length is still exactly the one set.
  ASSERT_TRUE(platform::SetFileLength(file.Get(), 5248));
  ASSERT_TRUE(platform::SetFileLength(file.Get(), 2 * 5248));
  EXPECT_EQ(testing::FileSize(path), 2 * 5248u);
}

TEST(PathPosixTest, OnlyASlashSeparates) {
  EXPECT_EQ(platform::PathSeparator(), '/');
  EXPECT_FALSE(platform::EndsWithPathSeparator("dir\\"));
  EXPECT_FALSE(platform::EndsWithPathSeparator(nullptr));
  EXPECT_EQ(platform::MaxPathBytes(), static_cast<std::size_t>(PATH_MAX));
}

TEST(ReadableStringPosixTest, NullWithALimitOfZeroIsReadable) {
  EXPECT_TRUE(platform::IsReadableString(nullptr, 0));
  EXPECT_FALSE(platform::IsReadableString(nullptr, 1));
}

}  // namespace
}  // namespace vornelix
