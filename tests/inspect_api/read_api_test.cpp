// The inspection library's C functions, called through the shared library
// itself (libvornelix-inspect.so, vornelix-inspect.dll beside the test
// binary): what they read from files that the list wrote, how they refuse
// what is no data file, and that a reader changes nothing, not even beside
// a writer in another process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_list/data_file.h"
#include "file_list/file_tc_list.h"
#include "store/file_layout.h"
#include "store/mem_alloc.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/host_error.h"
#include "support/temp_dir.h"
#include "vornelix.h"
#include "vornelix_inspect.h"

namespace vornelix {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;

// Equality is byte for byte, so comparing two lists of entries also checks the stored letter case
// and, as vectors compare by position, the order of the entries.
struct Entry {
  std::string group;
  std::string cookie;
  bool operator==(const Entry& other) const {
    return group == other.group && cookie == other.cookie;
  }
};

// An open handle, closed at the end of scope.
class Inspect {
 public:
  // Opening is expected to succeed even for a directory that does not exist: tests below open such
  // a path and get the error from the first read instead. A failure here is recorded but does not
  // end the test.
  explicit Inspect(const std::string& dir) {
    EXPECT_EQ(vornelixInspectOpen(dir.c_str(), &handle), VORNELIX_INSPECT_OK);
  }
  // Needs no null check: closing a null handle is expected to return OK, which the bad-argument
  // test below holds the library to.
  ~Inspect() { vornelixInspectClose(handle); }
  // A copy would close the same handle a second time.
  Inspect(const Inspect&) = delete;
  Inspect& operator=(const Inspect&) = delete;
  VornelixInspect* get() const { return handle; }

 private:
  VornelixInspect* handle = nullptr;
};

// The context is the vector that Walk passes through the library. Both names are copied into
// strings, so an entry does not depend on the library's pointers once the callback has returned.
// Returning 0 lets the walk go on; a non-zero value stops it, as StopAfterTwo does.
int VORNELIX_INSPECT_CALL Collect(void* context, const char* group,
                                  const char* cookie) {
  static_cast<std::vector<Entry>*>(context)->push_back({group, cookie});
  return 0;
}

// Clears the vector first, so after a refused walk it holds just what that walk handed over. The
// tests of refused files rely on this when they expect it to be empty.
int Walk(VornelixInspect* inspect, std::vector<Entry>* entries) {
  entries->clear();
  return vornelixInspectWalk(inspect, Collect, entries);
}

struct Findings {
  int result = 0;
  std::vector<std::string> kinds;
};

// Runs the check and copies the kinds into strings before the findings are freed. If no findings
// are handed out, the pointer stays null, its count is 0 and the loop is skipped. The index equal
// to the count must give null: with one finding, index 0 is read and index 1 is the first past the
// end.
Findings Check(VornelixInspect* inspect) {
  Findings out;
  VornelixInspectFindings* findings = nullptr;
  out.result = vornelixInspectCheck(inspect, &findings);
  const unsigned long count = vornelixInspectFindingCount(findings);
  for (unsigned long i = 0; i < count; ++i) {
    out.kinds.push_back(vornelixInspectFindingKind(findings, i));
    EXPECT_NE(vornelixInspectFindingText(findings, i), nullptr);
  }
  EXPECT_EQ(vornelixInspectFindingKind(findings, count), nullptr);
  vornelixInspectFreeFindings(findings);
  return out;
}

std::string DataPath(const TempDir& dir) {
  return dir.File(DataFile::kFileName);
}

// The list goes out of scope on return, so callers open the file after its writer is gone. A
// failed ASSERT leaves this helper but not the calling test.
void WriteThreeEntries(const std::string& dir) {
  FileTCList list(dir.c_str());
  ASSERT_TRUE(list.Add("Example.COM", "SID"));
  ASSERT_TRUE(list.Add("example.com", "pref"));
  ASSERT_TRUE(list.Add("tracker.net", "uid"));
}

// In the order of the adds. The second add spells its group "example.com", but names are matched
// without regard to ASCII case, so the pair refers to the group already stored as "Example.COM".
const std::vector<Entry> kThreeEntries = {
    {"Example.COM", "SID"}, {"Example.COM", "pref"}, {"tracker.net", "uid"}};

TEST(InspectReadTest, ReadsWhatTheCoreExportsWrote) {
  TempDir dir;
  // This test writes through the core library's C functions rather than FileTCList, and finalizes
  // before the first read, so the two libraries meet in nothing but the file.
  ASSERT_EQ(vornelixInitialize(dir.path().c_str()), TC_OK);
  EXPECT_EQ(vornelixAddTrackingCookie("Example.COM", "SID"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("example.com", "pref"), TC_ADDED);
  EXPECT_EQ(vornelixAddTrackingCookie("tracker.net", "uid"), TC_ADDED);
  // 256 bytes is accepted as a name but is one more than a slot keeps, so the walk below must give
  // back 255 of them.
  const std::string longName(256, 'n');
  EXPECT_EQ(vornelixAddTrackingCookie(longName.c_str(), "x"), TC_ADDED);
  ASSERT_EQ(vornelixFinalize(), TC_OK);

  Inspect inspect(dir.path());
  VornelixInspectFile file{};
  ASSERT_EQ(vornelixInspectDescribe(inspect.get(), &file), VORNELIX_INSPECT_OK);
  EXPECT_EQ(file.state, VORNELIX_INSPECT_FILE_DATA);
  EXPECT_EQ(file.bytes, testing::FileSize(DataPath(dir)));

  unsigned long count = 0;
  ASSERT_EQ(vornelixInspectCount(inspect.get(), &count), VORNELIX_INSPECT_OK);
  EXPECT_EQ(count, 4u);

  // Names as stored: the case of the first add, a long name by the 255
  // bytes that the file keeps of it.
  std::vector<Entry> entries;
  ASSERT_EQ(Walk(inspect.get(), &entries), VORNELIX_INSPECT_OK);
  std::vector<Entry> expected = kThreeEntries;
  expected.push_back({std::string(255, 'n'), "x"});
  EXPECT_EQ(entries, expected);

  EXPECT_TRUE(Check(inspect.get()).kinds.empty());
}

TEST(InspectReadTest, AsksForAPairAsTheListComparesIt) {
  TempDir dir;
  WriteThreeEntries(dir.path());
  {
    // A second list on the same directory adds to the existing file; the inner scope ends it
    // before the reader opens.
    FileTCList list(dir.path().c_str());
    ASSERT_TRUE(list.Add(std::string(256, 'L').c_str(), "c"));
  }
  Inspect inspect(dir.path());
  struct Case {
    std::string group;
    std::string cookie;
    int result;
  };
  // Being listed is a property of the pair, not of its two names: "example.com" and "uid" are both
  // stored, but in different pairs, so the answer is not listed. In the last row the name differs
  // from the stored one in byte 256 alone, which is cut off before the comparison.
  const Case cases[] = {
      {"example.com", "sid", VORNELIX_INSPECT_LISTED},
      {"EXAMPLE.COM", "PREF", VORNELIX_INSPECT_LISTED},
      {"Tracker.Net", "UID", VORNELIX_INSPECT_LISTED},
      {"example.com", "uid", VORNELIX_INSPECT_NOT_LISTED},
      {"tracker.net", "sid", VORNELIX_INSPECT_NOT_LISTED},
      {"nowhere", "sid", VORNELIX_INSPECT_NOT_LISTED},
      {"example.com", "nothing", VORNELIX_INSPECT_NOT_LISTED},
      // Only ASCII letters fold: an accented byte is a byte.
      {"Example.CO\xCD", "SID", VORNELIX_INSPECT_NOT_LISTED},
      // A name of 256 bytes is found by its first 255.
      {std::string(256, 'l'), "C", VORNELIX_INSPECT_LISTED},
      {std::string(255, 'l') + "x", "c", VORNELIX_INSPECT_LISTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vornelixInspectIsListed(inspect.get(), c.group.c_str(),
                                      c.cookie.c_str()),
              c.result)
        << c.group << " / " << c.cookie;
  }
}

// Asks for a stop from inside the walk. The first call leaves one entry and returns 0, the second
// leaves two and returns 1, so the third entry must not arrive.
int VORNELIX_INSPECT_CALL StopAfterTwo(void* context, const char* group,
                                       const char* cookie) {
  auto* entries = static_cast<std::vector<Entry>*>(context);
  entries->push_back({group, cookie});
  return entries->size() == 2 ? 1 : 0;
}

TEST(InspectReadTest, ACallbackStopsTheWalk) {
  TempDir dir;
  WriteThreeEntries(dir.path());
  Inspect inspect(dir.path());
  std::vector<Entry> entries;
  EXPECT_EQ(vornelixInspectWalk(inspect.get(), StopAfterTwo, &entries),
            VORNELIX_INSPECT_STOPPED);
  EXPECT_EQ(entries, std::vector<Entry>(kThreeEntries.begin(),
                                        kThreeEntries.begin() + 2));
}

TEST(InspectReadTest, RefusesBadArgumentsBeforeAnythingElse) {
  TempDir dir;
  WriteThreeEntries(dir.path());
  Inspect inspect(dir.path());
  // Starts as a non-null value that is never used as a handle, so that the null seen after the
  // refused open must have been written by the library.
  VornelixInspect* handle = reinterpret_cast<VornelixInspect*>(1);
  EXPECT_EQ(vornelixInspectOpen(nullptr, &handle),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(vornelixInspectOpen(dir.path().c_str(), nullptr),
            VORNELIX_INSPECT_E_INVALID_ARG);
  // A path of 261 characters is refused as an argument, and not reported as a directory that is
  // missing.
  EXPECT_EQ(vornelixInspectOpen(std::string(261, 'd').c_str(), &handle),
            VORNELIX_INSPECT_E_INVALID_ARG);

  unsigned long count = 0;
  VornelixInspectFile file{};
  std::vector<Entry> entries;
  VornelixInspectFindings* findings = nullptr;
  char byte = 0;
  // One byte more than the longest name that is accepted.
  const std::string tooLong(257, 'n');
  EXPECT_EQ(vornelixInspectDescribe(nullptr, &file),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectDescribe(inspect.get(), nullptr),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectCount(nullptr, &count),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectCount(inspect.get(), nullptr),
            VORNELIX_INSPECT_E_INVALID_ARG);
  // The inner values are all invalid, while the outer ones include the valid "g". With "g" the
  // other name alone has to cause the refusal, and the swapped second call puts the invalid name
  // in the other position. That makes 3 x 3 x 2 = 18 calls.
  for (const char* group : {static_cast<const char*>(nullptr), "", "g"}) {
    for (const char* cookie :
         {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
      EXPECT_EQ(vornelixInspectIsListed(inspect.get(), group, cookie),
                VORNELIX_INSPECT_E_INVALID_ARG);
      EXPECT_EQ(vornelixInspectIsListed(inspect.get(), cookie, group),
                VORNELIX_INSPECT_E_INVALID_ARG);
    }
  }
  EXPECT_EQ(vornelixInspectIsListed(nullptr, "g", "c"),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectWalk(inspect.get(), nullptr, &entries),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectWalk(nullptr, Collect, &entries),
            VORNELIX_INSPECT_E_INVALID_ARG);
  // A null buffer is refused here because the capacity is 1. With a capacity of 0 the same null
  // buffer is a question for the length, as the copy test shows.
  EXPECT_EQ(vornelixInspectCopy(inspect.get(), nullptr, 1, &count),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectCopy(inspect.get(), &byte, 1, nullptr),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectCheck(inspect.get(), nullptr),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(vornelixInspectCheck(nullptr, &findings),
            VORNELIX_INSPECT_E_INVALID_ARG);
  // Neither refused check handed anything out, so there is nothing to free.
  EXPECT_EQ(findings, nullptr);
  EXPECT_EQ(vornelixInspectClose(nullptr), VORNELIX_INSPECT_OK);
  EXPECT_EQ(vornelixInspectFindingCount(nullptr), 0u);
  EXPECT_EQ(vornelixInspectFindingText(nullptr, 0), nullptr);
}

// A missing file is 2 and a missing directory 3 on Windows; errno has
// ENOENT (2) for both.
constexpr std::uint32_t kMissingCause = 0xFFFFFFFFu;
// kMissingCause is a marker, not an error code: it accepts 2 or 3. Other expected values must
// match exactly, so 1006 is met by 1006 alone.
bool IsCause(std::uint32_t expected, std::uint32_t code) {
  return expected == kMissingCause ? code == 2 || code == 3 : code == expected;
}

// What each read answers for what is no data file. Count, walk and the
// question refuse alike; Describe and the check tell what is there.
TEST(InspectReadTest, TellsAndRefusesWhatIsNoDataFile) {
  // One row per state of the directory. Some fields count under a condition: state is compared
  // when Describe succeeds, count when the count succeeds, and countError after a failure of
  // either call. A null firstFinding means that no finding is expected.
  struct Case {
    const char* name;
    bool directory;                    // the directory exists
    bool file;                         // a file is there
    std::vector<unsigned char> bytes;  // its bytes
    int describeResult;
    int state;
    int countResult;
    std::uint32_t countError;
    unsigned long count;
    int checkResult;
    const char* firstFinding;
  };
  // An empty file is a list without entries: the count succeeds with 0 and a question is answered
  // with not listed. A short or foreign file is refused by the same calls. The check still
  // succeeds for all three, because its findings, not its result, tell what is wrong.
  const Case cases[] = {
      {"no directory",
       false,
       false,
       {},
       VORNELIX_INSPECT_E_WIN32,
       0,
       VORNELIX_INSPECT_E_WIN32,
       kMissingCause,
       0,
       VORNELIX_INSPECT_E_WIN32,
       nullptr},
      {"no file",
       true,
       false,
       {},
       VORNELIX_INSPECT_E_WIN32,
       0,
       VORNELIX_INSPECT_E_WIN32,
       kMissingCause,
       0,
       VORNELIX_INSPECT_E_WIN32,
       nullptr},
      {"empty",
       true,
       true,
       {},
       VORNELIX_INSPECT_OK,
       VORNELIX_INSPECT_FILE_EMPTY,
       VORNELIX_INSPECT_OK,
       0,
       0,
       VORNELIX_INSPECT_OK,
       "file-length"},
      {"short", true, true, std::vector<unsigned char>(100, 'x'),
       VORNELIX_INSPECT_OK, VORNELIX_INSPECT_FILE_SHORT,
       VORNELIX_INSPECT_E_WIN32, 1006, 0, VORNELIX_INSPECT_OK, "file-length"},
      {"foreign", true, true, std::vector<unsigned char>(kFileChunkBytes, 'x'),
       VORNELIX_INSPECT_OK, VORNELIX_INSPECT_FILE_FOREIGN,
       VORNELIX_INSPECT_E_WIN32, 1006, 0, VORNELIX_INSPECT_OK, "magic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    // The parent always exists; "missing" is a name inside it that is not created, so the test can
    // look afterwards whether a read made it.
    const std::string dir = c.directory ? top.path() : top.File("missing");
    if (c.file) testing::WriteFileBytes(top.File(DataFile::kFileName), c.bytes);
    Inspect inspect(dir);

    VornelixInspectFile file{};
    EXPECT_EQ(vornelixInspectDescribe(inspect.get(), &file), c.describeResult);
    if (c.describeResult == VORNELIX_INSPECT_OK) {
      EXPECT_EQ(file.state, c.state);
      EXPECT_EQ(file.bytes, c.bytes.size());
    } else {
      // The error is read straight after the failed call, since a later call may replace it.
      EXPECT_PRED2(IsCause, c.countError, testing::HostLastError());
    }

    // Starts at a value that no row expects, so the 0 for an empty file has to be written by the
    // call.
    unsigned long count = 99;
    EXPECT_EQ(vornelixInspectCount(inspect.get(), &count), c.countResult);
    if (c.countResult == VORNELIX_INSPECT_OK) {
      EXPECT_EQ(count, c.count);
    } else {
      EXPECT_PRED2(IsCause, c.countError, testing::HostLastError());
    }
    std::vector<Entry> entries;
    EXPECT_EQ(Walk(inspect.get(), &entries), c.countResult);
    EXPECT_TRUE(entries.empty());
    // The question has no error of its own: where the count is refused, it must return the same
    // result code.
    const int listed = vornelixInspectIsListed(inspect.get(), "g", "c");
    EXPECT_EQ(listed, c.countResult == VORNELIX_INSPECT_OK
                          ? VORNELIX_INSPECT_NOT_LISTED
                          : c.countResult);

    const Findings findings = Check(inspect.get());
    EXPECT_EQ(findings.result, c.checkResult);
    if (c.firstFinding != nullptr) {
      // Ends the test before the access to element 0 when there are no findings. Just the first
      // finding is compared, as a file can have several: one of no bytes has a wrong length and
      // also lacks the magic word.
      ASSERT_FALSE(findings.kinds.empty());
      EXPECT_EQ(findings.kinds[0], c.firstFinding);
    } else {
      EXPECT_TRUE(findings.kinds.empty());
    }
    // Nothing was created: neither the directory nor a file in it.
    EXPECT_EQ(fs::exists(dir), c.directory);
    EXPECT_EQ(testing::FileExists(top.File(DataFile::kFileName)), c.file);
  }
}

TEST(InspectReadTest, RefusesDamagedTablesAndTheCheckSaysWhere) {
  TempDir dir;
  WriteThreeEntries(dir.path());
  testing::Words words = testing::ReadWords(DataPath(dir));
  // The root cell holds the index of the pair table within the file's words, and the offsets below
  // count from there. Index 1 is the second pair, so a good pair stands before the damaged one.
  const std::uint32_t pairs = words[MemAlloc::RootCell(layout::kPairRoot)];
  words[pairs + layout::PairCookieOffset(1)] = 5000;  // no such slot
  testing::WriteWords(DataPath(dir), words);

  Inspect inspect(dir.path());
  unsigned long count = 0;
  EXPECT_EQ(vornelixInspectCount(inspect.get(), &count),
            VORNELIX_INSPECT_E_WIN32);
  EXPECT_EQ(testing::HostLastError(), 1392u);
  std::vector<Entry> entries;
  EXPECT_EQ(Walk(inspect.get(), &entries), VORNELIX_INSPECT_E_WIN32);
  EXPECT_EQ(testing::HostLastError(), 1392u);
  // The first pair is still valid, so an empty result means that the walk judges the tables before
  // its first callback instead of stopping when it reaches the bad pair.
  EXPECT_TRUE(entries.empty()) << "nothing is handed over from a bad file";

  const Findings findings = Check(inspect.get());
  // Success here says that the check could be carried out; the damage is told by the findings.
  EXPECT_EQ(findings.result, VORNELIX_INSPECT_OK);
  EXPECT_EQ(findings.kinds, std::vector<std::string>{"pair-index"});
  EXPECT_EQ(testing::ReadWords(DataPath(dir)), words);
}

TEST(InspectReadTest, CopiesTheWholeFileOrTellsItsLength) {
  TempDir dir;
  WriteThreeEntries(dir.path());
  const std::vector<unsigned char> bytes =
      testing::ReadFileBytes(DataPath(dir));
  Inspect inspect(dir.path());

  // Asking for the length is itself an error return: no buffer and a capacity of 0 give the
  // failure code, yet the length is filled in, so a caller can allocate and call again.
  unsigned long length = 0;
  EXPECT_EQ(vornelixInspectCopy(inspect.get(), nullptr, 0, &length),
            VORNELIX_INSPECT_E_WIN32);
  EXPECT_EQ(testing::HostLastError(), 234u);
  EXPECT_EQ(length, bytes.size());

  // One byte too small, and filled with a pattern, so that even a partial copy would show.
  std::vector<unsigned char> small(bytes.size() - 1, 0xAA);
  EXPECT_EQ(
      vornelixInspectCopy(inspect.get(), small.data(),
                          static_cast<unsigned long>(small.size()), &length),
      VORNELIX_INSPECT_E_WIN32);
  EXPECT_EQ(small, std::vector<unsigned char>(bytes.size() - 1, 0xAA))
      << "a short buffer is left as it was";

  // Ten bytes more than needed: the returned length must be the file's, not the buffer's. The
  // resize then drops the spare zeros, which would otherwise make the comparison fail.
  std::vector<unsigned char> copy(bytes.size() + 10, 0);
  ASSERT_EQ(
      vornelixInspectCopy(inspect.get(), copy.data(),
                          static_cast<unsigned long>(copy.size()), &length),
      VORNELIX_INSPECT_OK);
  ASSERT_EQ(length, bytes.size());
  copy.resize(length);
  EXPECT_EQ(copy, bytes);
}

// handedOut tells an empty report from none at all: repairing a sound file gives a report without
// lines, while a refused repair gives no report.
struct RepairReport {
  int result = 0;
  bool handedOut = false;  // a report came back
  std::vector<std::string> kinds;
};

// Whether a report came back is noted before it is freed, and the kinds are copied for the same
// reason. A null report has a count of 0, so the loop needs no check of its own.
RepairReport Repair(VornelixInspect* inspect) {
  RepairReport out;
  VornelixInspectFindings* report = nullptr;
  out.result = vornelixInspectRepair(inspect, &report);
  out.handedOut = report != nullptr;
  for (unsigned long i = 0; i < vornelixInspectFindingCount(report); ++i) {
    out.kinds.push_back(vornelixInspectFindingKind(report, i));
  }
  vornelixInspectFreeFindings(report);
  return out;
}

// The repair mends what a kill leaves (here a pair that stands twice, and a
// length cut short), keeps every entry, and leaves other damage untouched.
TEST(InspectRepairTest, MendsWhatAKillLeavesAndNothingElse) {
  // The damage is a plain function pointer, so the lambdas in the table must not capture anything.
  struct Case {
    const char* name;
    void (*damage)(testing::Words* words);
    int result;
    std::vector<std::string> kinds;
    bool soundAfter;
  };
  // In the second row pair 1 becomes a copy of pair 0, so the pair with "pref" is overwritten
  // before the repair sees the file. The third row appends 1024 words of four bytes, 4096 bytes in
  // all, which leaves the length no whole number of chunks; its report has one line for the
  // lengthening and one for the repair.
  const Case cases[] = {
      {"sound", [](testing::Words*) {}, VORNELIX_INSPECT_OK, {}, true},
      {"a pair twice",
       [](testing::Words* words) {
         const std::uint32_t pairs =
             (*words)[MemAlloc::RootCell(layout::kPairRoot)];
         (*words)[pairs + layout::PairGroupOffset(1)] =
             (*words)[pairs + layout::PairGroupOffset(0)];
         (*words)[pairs + layout::PairCookieOffset(1)] =
             (*words)[pairs + layout::PairCookieOffset(0)];
       },
       VORNELIX_INSPECT_OK,
       {"repaired"},
       true},
      {"a length cut short",
       [](testing::Words* words) { words->resize(words->size() + 1024, 0); },
       VORNELIX_INSPECT_OK,
       {"lengthened", "repaired"},
       true},
      {"a reserved word",
       [](testing::Words* words) { (*words)[6] = 0xDEAD; },
       VORNELIX_INSPECT_NOT_REPAIRED,
       {"reserved-word"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteThreeEntries(dir.path());
    testing::Words words = testing::ReadWords(DataPath(dir));
    c.damage(&words);
    testing::WriteWords(DataPath(dir), words);
    Inspect inspect(dir.path());
    std::vector<Entry> before;
    // Taken after the damage, so it shows what the repair has to preserve, not what was first
    // written. It is used in the rows where the repair succeeds.
    Walk(inspect.get(), &before);

    const RepairReport report = Repair(inspect.get());
    EXPECT_EQ(report.result, c.result);
    // A report is expected in every row, also for a sound file and for one that is not repaired,
    // where it names the damage.
    EXPECT_TRUE(report.handedOut);
    EXPECT_EQ(report.kinds, c.kinds);
    EXPECT_EQ(Check(inspect.get()).kinds.empty(), c.soundAfter);
    if (c.result == VORNELIX_INSPECT_NOT_REPAIRED) {
      EXPECT_EQ(testing::ReadWords(DataPath(dir)), words);
    } else {
      std::vector<Entry> after;
      EXPECT_EQ(Walk(inspect.get(), &after), VORNELIX_INSPECT_OK);
      // The repeated pair goes, the first of the two stays.
      std::vector<Entry> expected = before;
      // This exact list of kinds picks out the repeated pair, as the lengthened file reports two.
      // There the walk before the repair gives SID, SID, uid; without the element at index 1, SID
      // and uid remain.
      if (c.kinds == std::vector<std::string>{"repaired"}) {
        expected.erase(expected.begin() + 1);
      }
      EXPECT_EQ(after, expected);
      EXPECT_EQ(testing::FileSize(DataPath(dir)) % kFileChunkBytes, 0u);
    }
  }
}

TEST(InspectRepairTest, RefusesWhatItMayNotWorkOn) {
  TempDir top;
  // Shared by all the calls below and expected to stay null, so no branch has a report to free.
  VornelixInspectFindings* report = nullptr;
  {
    // The handle opens although the directory is missing; the repair is what fails, and it must
    // not create the directory.
    Inspect missing(top.File("nowhere"));
    EXPECT_EQ(vornelixInspectRepair(missing.get(), &report),
              VORNELIX_INSPECT_E_WIN32);
    EXPECT_EQ(report, nullptr);
    EXPECT_FALSE(fs::exists(top.File("nowhere")));
  }
  {
    // The reads treat an empty file as a list without entries, but the repair refuses it and must
    // leave its length at 0 instead of building a first chunk.
    testing::WriteFileBytes(top.File(DataFile::kFileName), {});
    Inspect empty(top.path());
    EXPECT_EQ(vornelixInspectRepair(empty.get(), &report),
              VORNELIX_INSPECT_E_WIN32);
    EXPECT_EQ(testing::HostLastError(), 1006u);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(testing::FileSize(top.File(DataFile::kFileName)), 0u);
    EXPECT_EQ(vornelixInspectRepair(empty.get(), nullptr),
              VORNELIX_INSPECT_E_INVALID_ARG);
  }
  EXPECT_EQ(vornelixInspectRepair(nullptr, &report),
            VORNELIX_INSPECT_E_INVALID_ARG);
  EXPECT_EQ(report, nullptr);
}

// Gives bare file names in the order of the directory iterator, which is unspecified. A caller
// that expects more than one name would have to sort them first.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A data file alone in its directory (no lock file beside it) and made
// read-only: every read answers, and afterwards the directory holds the
// same one file with the same bytes.
TEST(InspectReadTest, ReadsAReadOnlyFileAndCreatesNothing) {
  // Written in one directory and copied as bytes to another, so that whatever else the list may
  // leave beside its file does not count against the reader.
  TempDir written;
  WriteThreeEntries(written.path());
  TempDir dir;
  const std::vector<unsigned char> bytes =
      testing::ReadFileBytes(DataPath(written));
  testing::WriteFileBytes(DataPath(dir), bytes);
  fs::permissions(DataPath(dir), fs::perms::owner_read | fs::perms::group_read,
                  fs::perm_options::replace);
  {
    // The handle is closed before the directory is listed, so a file made by the close would be
    // noticed too.
    Inspect inspect(dir.path());
    unsigned long count = 0;
    EXPECT_EQ(vornelixInspectCount(inspect.get(), &count), VORNELIX_INSPECT_OK);
    EXPECT_EQ(count, 3u);
    std::vector<Entry> entries;
    EXPECT_EQ(Walk(inspect.get(), &entries), VORNELIX_INSPECT_OK);
    EXPECT_EQ(entries, kThreeEntries);
    EXPECT_EQ(vornelixInspectIsListed(inspect.get(), "TRACKER.NET", "uid"),
              VORNELIX_INSPECT_LISTED);
    const Findings findings = Check(inspect.get());
    EXPECT_EQ(findings.result, VORNELIX_INSPECT_OK);
    EXPECT_TRUE(findings.kinds.empty());
  }
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{DataFile::kFileName});
  EXPECT_EQ(testing::ReadFileBytes(DataPath(dir)), bytes);
  // Comes after the comparisons, and gives back the write permission because Windows does not
  // delete a file that is read-only.
  fs::permissions(DataPath(dir), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
}

constexpr int kWriterEntries = 3000;

// Pads to four digits, so 7 becomes "w-0007": six characters and a terminator, well within the
// buffer. Writer and readers build the names with this one function, which lets PrefixLength
// compare them exactly.
std::string WriterCookie(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "w-%04d", i);
  return name;
}

// args: dir, done file. Adds the writer's entries one by one, in order, so
// that every state of the file that ever existed is a prefix of them, and
// then makes the done file.
VORNELIX_CHILD(inspect_ordered_writer) {
  // The first failed add ends the loop and becomes the exit code. The done file is made even then,
  // as the parent keeps walking until it sees it.
  int result = 0;
  {
    FileTCList list(args.at(0).c_str());
    for (int i = 0; i < kWriterEntries && result == 0; ++i) {
      if (!list.Add("writer", WriterCookie(i).c_str())) result = 1;
    }
  }
  // Must come after the inner scope: once the file is there, the list is closed and all its
  // changes are in the data file.
  testing::WriteFileBytes(args.at(1), {});
  return result;
}

// The length of the prefix of the writer's entries that `entries` is, or
// -1 when it is none: a walk that saw half of a change.
int PrefixLength(const std::vector<Entry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!(entries[i] == Entry{"writer", WriterCookie(static_cast<int>(i))})) {
      return -1;
    }
  }
  return static_cast<int>(entries.size());
}

TEST(InspectReadTest, EveryWalkBesideAWriterSeesAStateThatExisted) {
  TempDir dir;
  { FileTCList list(dir.path().c_str()); }  // the file exists before the walks
  TempDir scratch;
  // Kept in a directory of its own, so that the signal does not appear beside the data file.
  const std::string done = scratch.File("done");
  ChildProcess writer =
      ChildProcess::Start("inspect_ordered_writer", {dir.path(), done});
  ASSERT_TRUE(writer.IsStarted());
  Inspect inspect(dir.path());
  int seen = 0;
  int walks = 0;
  for (bool finished = false; !finished;) {
    // The last walk begins after the writer has ended.
    finished = testing::FileExists(done);
    std::vector<Entry> entries;
    ASSERT_EQ(Walk(inspect.get(), &entries), VORNELIX_INSPECT_OK);
    const int prefix = PrefixLength(entries);
    // States may not go backwards either: a prefix shorter than the previous one fails, and so
    // does -1, since seen starts at 0.
    ASSERT_GE(prefix, seen) << "walk " << walks << " saw no state that existed";
    seen = prefix;
    unsigned long count = 0;
    ASSERT_EQ(vornelixInspectCount(inspect.get(), &count), VORNELIX_INSPECT_OK);
    // The count is a separate read made after the walk, so the writer may have added more in
    // between. It can be larger than the prefix but not smaller.
    ASSERT_GE(count, static_cast<unsigned long>(seen));
    ++walks;
  }
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(seen, kWriterEntries);
  EXPECT_TRUE(Check(inspect.get()).kinds.empty());
}

// Threads of one process read through one handle at once, beside a writer
// thread of the same process: each read is whole, and each walk a state
// that existed.
TEST(InspectReadTest, ThreadsReadThroughOneHandleAtOnce) {
  TempDir dir;
  { FileTCList list(dir.path().c_str()); }
  Inspect inspect(dir.path());
  constexpr int kEntries = 400;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    FileTCList list(dir.path().c_str());
    for (int i = 0; i < kEntries; ++i) {
      list.Add("writer", WriterCookie(i).c_str());
    }
    // Set while the list is still open. The readers then expect all 400 entries, so each add must
    // have reached the file by the time it returns, without waiting for the list to close.
    written = true;
  });
  std::vector<std::thread> readers;
  // The readers add up their failures here, and the main thread judges the sum after joining them.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int seen = 0;
      for (bool finished = false; !finished;) {
        // Read before the walk, as in the test above, so that the last walk starts after the last
        // add.
        finished = written;
        std::vector<Entry> entries;
        if (Walk(inspect.get(), &entries) != VORNELIX_INSPECT_OK) ++wrong;
        const int prefix = PrefixLength(entries);
        if (prefix < seen) ++wrong;
        seen = prefix;
      }
      if (seen != kEntries) ++wrong;
    });
  }
  // All threads refer to locals of this test, so they are joined before it looks at the result and
  // returns.
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vornelix
