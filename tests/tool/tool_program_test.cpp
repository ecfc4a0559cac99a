// The command-line tool end to end: the built program run on real data
// files, as a person or a script runs it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/file_layout.h"
#include "file_list/file_tc_list.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace {

using testing::FileExists;
using testing::ProgramResult;
using testing::ReadFileBytes;
using testing::TempDir;

std::string ToolPath() {
#if defined(VORNELIX_TOOL_FILE)
  return testing::BesideSelf(VORNELIX_TOOL_FILE);
#else
  return std::string();
#endif
}

// Standard output is in text mode on Windows: lines end in CR LF there.
std::string Lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolPath().empty()) GTEST_SKIP() << "the tool is not built";
  }

  // Runs the tool; out and err have LF line ends on every system.
  static ProgramResult Run(const std::vector<std::string>& args,
                           const std::string& input = std::string()) {
    ProgramResult result = testing::RunProgram(ToolPath(), args, input);
    result.out = Lf(result.out);
    result.err = Lf(result.err);
    return result;
  }

  // Four entries: a group given in two cases, a name with bytes above 0x7F
  // and one with characters that JSON escapes.
  void MakeFixture() {
    FileTCList list(temp.path().c_str());
    list.Add("example.com", "sid");
    list.Add("EXAMPLE.COM", "pref");
    list.Add("tracker.net", "uid");
    list.Add("caf\xC3\xA9", "say \"hi\" \\o/");
  }

  std::string DataFile() const { return temp.File(DataFile::kFileName); }

  TempDir temp;
};

const char kFixtureLines[] =
    "example.com\tsid\n"
    "example.com\tpref\n"
    "tracker.net\tuid\n"
    "caf\xC3\xA9\tsay \"hi\" \\o/\n";

TEST_F(ToolTest, ListPrintsEntriesAsStoredInPairOrder) {
  MakeFixture();
  ProgramResult text = Run({"list", temp.path()});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, kFixtureLines);

  ProgramResult json = Run({"list", "--json", temp.path()});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n"
            "  {\"group\": \"example.com\", \"cookie\": \"sid\"},\n"
            "  {\"group\": \"example.com\", \"cookie\": \"pref\"},\n"
            "  {\"group\": \"tracker.net\", \"cookie\": \"uid\"},\n"
            "  {\"group\": \"caf\\u00C3\\u00A9\", "
            "\"cookie\": \"say \\\"hi\\\" \\\\o/\"}\n"
            "]\n");
}

// A host may store names that no line can carry: list shows them as they
// are, JSON escapes them, and export leaves them out rather than write a
// line that import would read as another entry.
TEST_F(ToolTest, NamesWithControlBytesAreEscapedOrLeftOut) {
  {
    FileTCList list(temp.path().c_str());
    list.Add("tab\there", "del\x7F");
    list.Add("plain", "entry");
  }
  EXPECT_EQ(Run({"list", temp.path()}).out,
            "tab\there\tdel\x7F\nplain\tentry\n");
  EXPECT_EQ(Run({"list", temp.path(), "--json"}).out,
            "[\n"
            "  {\"group\": \"tab\\u0009here\", \"cookie\": \"del\\u007F\"},\n"
            "  {\"group\": \"plain\", \"cookie\": \"entry\"}\n"
            "]\n");
  ProgramResult exported = Run({"export", temp.path()});
  EXPECT_EQ(exported.exitCode, 1);
  EXPECT_EQ(exported.out, "plain\tentry\n");
  EXPECT_TRUE(Contains(exported.err, "entry 0")) << exported.err;
}

TEST_F(ToolTest, StatCountsPairsSlotsAndFreeSpace) {
  MakeFixture();
  ProgramResult text = Run({"stat", temp.path()});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(Contains(text.out, "file bytes     10496\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "pairs          4\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "group slots    3 in use, 17 empty, 20 slots\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "cookie slots   4 in use, 0 empty, 4 slots\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "sound          yes\n")) << text.out;

  ProgramResult json = Run({"stat", temp.path(), "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"pairs\": 4,")) << json.out;
  EXPECT_TRUE(Contains(json.out,
                       "\"groups\": {\"inUse\": 3, \"empty\": 17, \"slots\": 20}"))
      << json.out;
  EXPECT_TRUE(Contains(json.out, "\"problems\": 0")) << json.out;

  // The free figures are those of the file: the words in no table.
  // 2624 words - 9 header - 1282 groups - 258 cookies - 10 pairs.
  EXPECT_TRUE(Contains(json.out, "\"freeWords\": 1065,")) << json.out;
}

TEST_F(ToolTest, DumpShowsHeaderFreeListAndTables) {
  MakeFixture();
  ProgramResult dump = Run({"dump", temp.path()});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  for (const char* part :
       {"word 0  0x4B4C4559 \"YELK\"  magic word\n",
        "word 3  9  root cell 0: group table\n", "free list: ",
        "group table at word 9: 20 slots, 1282 words\n",
        "  slot 2  \"caf\\xC3\\xA9\"\n", "  slots 3 to 19 empty\n",
        "  slot 3  \"say \\\"hi\\\" \\\\o/\"\n", "pair table at word ",
        "  pair 3  group 2  cookie 3\n", "check: sound\n"}) {
    EXPECT_TRUE(Contains(dump.out, part)) << part << "\nin:\n" << dump.out;
  }
}

struct CheckCase {
  const char* label;
  void (*prepare)(const std::string& path);
  int exitCode;
  const char* output;  // a part of standard output, or of standard error
};

void WriteFile(const std::string& path, std::vector<unsigned char> bytes) {
  testing::WriteFileBytes(path, bytes);
}

const CheckCase kCheckCases[] = {
    {"sound", [](const std::string&) {}, 0, "sound\n"},
    {"a pair listed twice",
     [](const std::string& path) {
       testing::Words words = testing::ReadWords(path);
       std::uint32_t pairs = words[MemAlloc::RootCell(layout::kPairRoot)];
       words[pairs + layout::PairGroupOffset(1)] =
           words[pairs + layout::PairGroupOffset(0)];
       words[pairs + layout::PairCookieOffset(1)] =
           words[pairs + layout::PairCookieOffset(0)];
       testing::WriteWords(path, words);
     },
     1, "duplicate-pair: pairs 0 and 1 are the same"},
    {"no magic word",
     [](const std::string& path) {
       WriteFile(path, std::vector<unsigned char>(kFileChunkBytes, 0xAB));
     },
     1, "magic: not a vornelix data file"},
    {"an empty file", [](const std::string& path) { WriteFile(path, {}); }, 2,
     "the data file is empty"},
};

TEST_F(ToolTest, CheckExitsZeroWhenSoundOneWhenNotTwoWhenUnreadable) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    {
      FileTCList list(dir.path().c_str());
      list.Add("a", "x");
      list.Add("b", "y");
    }
    c.prepare(dir.File(DataFile::kFileName));
    ProgramResult result = Run({"check", dir.path()});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out + result.err, c.output))
        << result.out << result.err;
  }
}

TEST_F(ToolTest, ExportThenImportGivesTheSameEntries) {
  MakeFixture();
  ProgramResult exported =
      testing::RunProgram(ToolPath(), {"export", temp.path()});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(Lf(exported.out), kFixtureLines);

  TempDir copy;
  // The output as written (CR LF on Windows) is import's input.
  ProgramResult imported = Run({"import", copy.path(), "-"}, exported.out);
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "added 4, listed already 0, malformed 0\n");
  EXPECT_EQ(Run({"list", copy.path()}).out, kFixtureLines);

  std::string file = temp.File("entries.txt");
  testing::WriteFileBytes(file, std::vector<unsigned char>(
                                    exported.out.begin(), exported.out.end()));
  ProgramResult again = Run({"import", copy.path(), file});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "added 0, listed already 4, malformed 0\n");
}

TEST_F(ToolTest, ImportReportsEachMalformedLineAndAddsTheRest) {
  std::string longName(257, 'n');
  std::string input = "good\tone\n"          // 1
                      "no tab here\n"        // 2
                      "a\tb\tc\n"            // 3
                      "\tno group\n"         // 4
                      "no cookie\t\n"        // 5
                      "ctl\tx\x01y\n"        // 6
                      "big\t" + longName + "\n"  // 7
                      "\n"                   // 8
                      "Good\tONE\r\n"        // 9: listed already
                      "max\t" + std::string(256, 'm') + "\n"  // 10
                      "last\tline";          // 11, no line break
  ProgramResult result = Run({"import", temp.path(), "-"}, input);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "added 3, listed already 1, malformed 7\n");
  for (int line : {2, 3, 4, 5, 6, 7, 8}) {
    EXPECT_TRUE(Contains(result.err, "line " + std::to_string(line) + ": "))
        << line << "\n" << result.err;
  }
  EXPECT_FALSE(Contains(result.err, "line 1:"));
  EXPECT_FALSE(Contains(result.err, "line 9:"));
  EXPECT_EQ(Run({"list", temp.path()}).out,
            "good\tone\nmax\t" + std::string(255, 'm') + "\nlast\tline\n");
}

TEST_F(ToolTest, AddAndRemovePrintTheirResultByName) {
  EXPECT_EQ(Run({"add", temp.path(), "shop.example", "cart"}).out,
            "TC_ADDED\n");
  EXPECT_EQ(Run({"add", temp.path(), "SHOP.example", "CART"}).out,
            "TC_ALREADY_LISTED\n");
  EXPECT_EQ(Run({"add", temp.path(), "shop.example", "--", "--json"}).out,
            "TC_ADDED\n");
  EXPECT_EQ(Run({"add", temp.path(), "other", "cart"}).out, "TC_ADDED\n");
  EXPECT_EQ(Run({"list", temp.path()}).out,
            "shop.example\tcart\nshop.example\t--json\nother\tcart\n");

  EXPECT_EQ(Run({"remove", temp.path(), "Shop.Example", "Cart"}).out,
            "TC_OK\n");
  EXPECT_EQ(Run({"list", temp.path()}).out,
            "shop.example\t--json\nother\tcart\n");
  EXPECT_EQ(Run({"remove", temp.path(), "OTHER"}).out, "TC_OK\n");
  EXPECT_EQ(Run({"list", temp.path()}).out, "shop.example\t--json\n");
  EXPECT_EQ(Run({"remove", temp.path()}).out, "TC_OK\n");
  EXPECT_EQ(Run({"list", temp.path()}).out, "");

  ProgramResult empty = Run({"add", temp.path(), "", "x"});
  EXPECT_EQ(empty.exitCode, 3);
  EXPECT_TRUE(Contains(empty.err, "TC_E_INVALID_ARG")) << empty.err;
  ProgramResult tooLong = Run({"add", temp.path(), "g", std::string(257, 'c')});
  EXPECT_EQ(tooLong.exitCode, 3);
}

TEST_F(ToolTest, MissingFileIsReportedAndNotCreated) {
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"list", "--json"}, {"stat"}, {"check"}, {"dump"},
      {"export"}, {"remove"}, {"remove", "g"}, {"remove", "g", "c"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + std::to_string(command.size()));
    std::vector<std::string> args = {command[0], temp.path()};
    args.insert(args.end(), command.begin() + 1, command.end());
    ProgramResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "no data file")) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(FileExists(DataFile()));
  }
  // A directory that does not exist is missing a data file too.
  ProgramResult noDir = Run({"list", temp.File("absent")});
  EXPECT_EQ(noDir.exitCode, 2);
  EXPECT_FALSE(FileExists(temp.File("absent")));
}

TEST_F(ToolTest, ReadOnlyCommandsLeaveTheFileAsItWas) {
  MakeFixture();
  // A damage that a command meets must not be mended either.
  testing::Words words = testing::ReadWords(DataFile());
  words[7] = 1;
  testing::WriteWords(DataFile(), words);
  std::vector<unsigned char> before = ReadFileBytes(DataFile());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", temp.path()}, {"list", temp.path(), "--json"},
           {"stat", temp.path()}, {"stat", temp.path(), "--json"},
           {"check", temp.path()}, {"dump", temp.path()},
           {"export", temp.path()}}) {
    SCOPED_TRACE(args[0]);
    Run(args);
    EXPECT_EQ(ReadFileBytes(DataFile()), before);
  }
}

TEST_F(ToolTest, AFileThatIsNoDataFileIsRefusedAndNeverFormatted) {
  std::vector<unsigned char> foreign(2 * kFileChunkBytes, 0xAB);
  testing::WriteFileBytes(DataFile(), foreign);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", temp.path()}, {"stat", temp.path()}, {"dump", temp.path()},
           {"export", temp.path()}, {"add", temp.path(), "g", "c"},
           {"remove", temp.path(), "g"}, {"import", temp.path(), "-"}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult result = Run(args, "g\tc\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "not a vornelix data file")) << result.err;
    EXPECT_EQ(ReadFileBytes(DataFile()), foreign);
  }
}

TEST_F(ToolTest, HelpForTheProgramAndEachCommand) {
  const char* const commands[] = {"list",   "stat",   "check", "dump",
                                  "export", "import", "add",   "remove"};
  ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(Contains(help.out, "exit status:")) << help.out;
  for (const char* command : commands) {
    EXPECT_TRUE(Contains(help.out, std::string("  ") + command + " DIR"))
        << command;
    ProgramResult own = Run({command, "--help"});
    EXPECT_EQ(own.exitCode, 0) << command;
    EXPECT_EQ(own.out.rfind(std::string("usage: vornelix ") + command, 0), 0u)
        << own.out;
  }
  EXPECT_EQ(Run({}).exitCode, 3);
  EXPECT_EQ(Run({"frobnicate", temp.path()}).exitCode, 3);
  EXPECT_EQ(Run({"list"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "extra"}).exitCode, 3);
  EXPECT_EQ(Run({"check", temp.path(), "--json"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "--frob"}).exitCode, 3);
}

// --- Beside a running host ------------------------------------------------

constexpr int kHostEntries = 1500;
const char kChurnGroup[] = "host-group-churn";
const char kChurnCookie[] = "host-cookie-churn";
const char kChurnLine[] = "host-group-churn\thost-cookie-churn\n";

std::string HostGroup(int i) { return "host-group-" + std::to_string(i % 7); }
std::string HostCookie(int i) { return "host-cookie-" + std::to_string(i); }
std::string HostLine(int i) {
  return HostGroup(i) + "\t" + HostCookie(i) + "\n";
}

// A host that changes the list in a loop, one list operation at a time,
// until the test tells it to stop (args: the directory, the stop file): it
// adds kHostEntries entries, growing the file many times, and then adds and
// removes one more entry over and over, so that it never stops taking the
// lock while the tool runs.
VORNELIX_CHILD(ToolHostChangesTheList) {
  FileTCList list(args[0].c_str());
  for (int i = 0; !FileExists(args[1]); ++i) {
    if (i < kHostEntries) {
      if (!list.Add(HostGroup(i).c_str(), HostCookie(i).c_str())) return 1;
    } else if (i % 2 == 0) {
      list.Add(kChurnGroup, kChurnCookie);
    } else {
      list.Remove(kChurnGroup, kChurnCookie);
    }
  }
  return 0;
}

// Every listing is the host's first n entries in order, for a growing n,
// followed by the changing entry only once all n are there; and every check
// finds the file sound, however the tool's reads fall between the host's
// operations.
TEST_F(ToolTest, ReadsConsistentlyBesideARunningHost) {
  std::string stop = temp.File("stop");
  testing::ChildProcess host = testing::ChildProcess::Start(
      "ToolHostChangesTheList", {temp.path(), stop});
  ASSERT_TRUE(host.IsStarted());
  ASSERT_TRUE(testing::WaitForFile(DataFile()));

  const std::string churn = kChurnLine;
  std::size_t seen = 0;
  for (int round = 0; round < 12; ++round) {
    ProgramResult list = Run({"list", temp.path()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::string out = list.out;
    bool churned = out.size() >= churn.size() &&
                   out.compare(out.size() - churn.size(), churn.size(),
                               churn) == 0;
    if (churned) out.resize(out.size() - churn.size());
    std::string expected;
    std::size_t lines = 0;
    while (expected.size() < out.size()) {
      expected += HostLine(static_cast<int>(lines++));
    }
    ASSERT_EQ(out, expected) << "round " << round;
    if (churned) {
      EXPECT_EQ(lines, static_cast<std::size_t>(kHostEntries));
    }
    EXPECT_GE(lines, seen);
    seen = lines;

    ProgramResult check = Run({"check", temp.path()});
    ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
  }
  testing::WriteFileBytes(stop, {});
  EXPECT_EQ(host.Wait(), 0);
  ProgramResult stat = Run({"stat", temp.path()});
  EXPECT_TRUE(Contains(stat.out, "sound          yes")) << stat.out;
}

}  // namespace
}  // namespace vornelix
