// The command-line tool end to end: the built program run on real data
// files, as a person or a script runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_list/file_tc_list.h"
#include "platform/platform.h"
#include "platform/win32_errors.h"
#include "store/file_layout.h"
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

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The control bytes of `text` (below 0x20, and 0x7F) other than those in
// `allowed`, as hex, for a failure message; empty when there are none.
std::string RawControlBytes(const std::string& text,
                            const std::string& allowed) {
  std::string found;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && allowed.find(c) == std::string::npos) {
      found += std::to_string(byte) + " ";
    }
  }
  return found;
}

// What of `text` a terminal could act on beyond the C0 controls: a C1
// control in UTF-8 (C2 80 to C2 9F), a byte from 0x80 to 0x9F outside any
// UTF-8 character (a raw C1 control), and the bidirectional controls
// U+202A to U+202E and U+2066 to U+2069. Their offsets, for a failure
// message; empty when there is none.
std::string RawTerminalControls(const std::string& text) {
  auto at = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  std::string found;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = at(i);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                                                        : 1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) length = 1;
    }
    const bool c1 = length == 2 && lead == 0xC2 && at(i + 1) <= 0x9F;
    const bool bidi =
        length == 3 && lead == 0xE2 &&
        ((at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) ||
         (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9));
    const bool raw = length == 1 && lead >= 0x80 && lead <= 0x9F;
    if (c1 || bidi || raw) found += std::to_string(i) + " ";
    i += length;
  }
  return found;
}

std::string Repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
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
    "caf\xC3\xA9\tsay \"hi\" \\\\o/\n";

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
            "  {\"group\": \"caf\xC3\xA9\", "
            "\"cookie\": \"say \\\"hi\\\" \\\\o/\"}\n"
            "]\n");
}

// Names that a host may store and no raw line could carry, each with the
// text that list and export write for it.
struct NameCase {
  std::string name;
  std::string written;
};

std::vector<NameCase> AwkwardNames() {
  // Every byte from 0x80 up, in order: none of them forms UTF-8 with the
  // next, so those from 0x80 to 0x9F are raw C1 controls, and the rest stay.
  std::string high;
  std::string highWritten;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    high += static_cast<char>(byte);
    if (byte <= 0x9F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      highWritten += escape;
    } else {
      highWritten += static_cast<char>(byte);
    }
  }
  return {
      {"tab\there", "tab\\there"},
      {"line\nfeed", "line\\nfeed"},
      {"ends in CR\r", "ends in CR\\r"},
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0B\x0C\r\x0E\x0F\x10\x11\x12\x13"
       "\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F",
       "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0B\\x0C\\r\\x0E\\x0F"
       "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C\\x1D"
       "\\x1E\\x1F\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"\\t is no tab", "\\\\t is no tab"},
      {"\\x41", "\\\\x41"},
      {"ends in \\", "ends in \\\\"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {high, highWritten},
      // C1 controls: CSI and OSC in UTF-8, and as raw bytes.
      {"\xC2\x9B"
       "31mred",
       "\\xC2\\x9B31mred"},
      {"\xC2\x9D"
       "0;title\xC2\x9C",
       "\\xC2\\x9D0;title\\xC2\\x9C"},
      {"raw\x9B"
       "2J\x9D",
       "raw\\x9B2J\\x9D"},
      // The bidirectional controls, each of them, and the characters just
      // beside their ranges, which stay.
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "txt",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"
       "\\xE2\\x80\\xAEtxt"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // A character cut short: its lead byte stays, the stray byte 0x80 is
      // a raw C1 control.
      {"\xE2\x80", "\xE2\\x80"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      // The longest line that export can write.
      {std::string(255, '\x01'), Repeated("\\x01", 255)},
  };
}

// Every byte a name may hold is written so that no control byte reaches
// the output raw and each entry stays one line, and export then import
// reproduces the list byte for byte.
TEST_F(ToolTest, AnyNameIsListedEscapedAndSurvivesExportAndImport) {
  std::string lines;
  {
    FileTCList list(temp.path().c_str());
    for (const NameCase& c : AwkwardNames()) {
      ASSERT_TRUE(list.Add(c.name.c_str(), c.name.c_str())) << c.written;
      lines += c.written + "\t" + c.written + "\n";
    }
  }
  ProgramResult listed = Run({"list", temp.path()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, lines);
  EXPECT_EQ(RawControlBytes(listed.out, "\t\n"), "");
  EXPECT_EQ(RawTerminalControls(listed.out), "");
  ProgramResult json = Run({"list", temp.path(), "--json"});
  EXPECT_EQ(RawControlBytes(json.out, "\n"), "");
  EXPECT_EQ(RawTerminalControls(json.out), "");
  ProgramResult dump = Run({"dump", temp.path()});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(RawControlBytes(dump.out, "\n"), "");
  EXPECT_EQ(RawTerminalControls(dump.out), "");

  ProgramResult exported =
      testing::RunProgram(ToolPath(), {"export", temp.path()});
  EXPECT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(Lf(exported.out), "vornelix export 1\n" + lines);
  TempDir copy;
  // The output as written (CR LF on Windows) is import's input.
  ProgramResult imported = Run({"import", copy.path(), "-"}, exported.out);
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "added " + std::to_string(AwkwardNames().size()) +
                              ", listed already 0, malformed 0\n");
  // JSON carries each byte of a name as one code point: equal JSON, equal
  // names.
  EXPECT_EQ(Run({"list", copy.path(), "--json"}).out,
            Run({"list", temp.path(), "--json"}).out);
  EXPECT_EQ(Run({"list", copy.path()}).out, lines);
}

TEST_F(ToolTest, StatCountsPairsSlotsAndFreeSpace) {
  MakeFixture();
  ProgramResult text = Run({"stat", temp.path()});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(Contains(text.out, "file bytes     10496\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "pairs          4\n")) << text.out;
  EXPECT_TRUE(
      Contains(text.out, "group slots    3 in use, 17 empty, 20 slots\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "cookie slots   4 in use, 0 empty, 4 slots\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "sound          yes\n")) << text.out;

  ProgramResult json = Run({"stat", temp.path(), "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"pairs\": 4,")) << json.out;
  EXPECT_TRUE(Contains(
      json.out, "\"groups\": {\"inUse\": 3, \"empty\": 17, \"slots\": 20}"))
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
        "word 3  9  root cell 0: group table\n",
        "free list: ", "group table at word 9: 20 slots, 1282 words\n",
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
  const char* output;   // a part of standard output, or of standard error
  const char* summary;  // check's last line, or null when it has none
  const char* stat;     // stat's line "sound", or null when stat refuses
};

void WriteFile(const std::string& path, std::vector<unsigned char> bytes) {
  testing::WriteFileBytes(path, bytes);
}

// Makes pair 1 a copy of pair 0.
void DuplicatePair(testing::Words& words) {
  std::uint32_t pairs = words[MemAlloc::RootCell(layout::kPairRoot)];
  words[pairs + layout::PairGroupOffset(1)] =
      words[pairs + layout::PairGroupOffset(0)];
  words[pairs + layout::PairCookieOffset(1)] =
      words[pairs + layout::PairCookieOffset(0)];
}

const CheckCase kCheckCases[] = {
    {"sound", [](const std::string&) {}, 0, "sound\n", "sound\n",
     "sound          yes\n"},
    {"a pair listed twice",
     [](const std::string& path) {
       testing::Words words = testing::ReadWords(path);
       DuplicatePair(words);
       testing::WriteWords(path, words);
     },
     1, "duplicate-pair: pairs 0 and 1 are the same", "not sound: 1 problem\n",
     "sound          no, 1 problem (see vornelix check)\n"},
    {"a pair listed twice and the free list lost",
     [](const std::string& path) {
       testing::Words words = testing::ReadWords(path);
       DuplicatePair(words);
       words[layout::kFreeListHeadIndex] = 0;
       testing::WriteWords(path, words);
     },
     1, "leaked-words: ", "not sound: 3 problems\n",
     "sound          no, 3 problems (see vornelix check)\n"},
    {"no magic word",
     [](const std::string& path) {
       WriteFile(path, std::vector<unsigned char>(kFileChunkBytes, 0xAB));
     },
     1, "magic: not a vornelix data file", "not sound: 1 problem\n", nullptr},
    {"an empty file", [](const std::string& path) { WriteFile(path, {}); }, 2,
     "the data file is empty", nullptr, nullptr},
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
    if (c.summary != nullptr) {
      EXPECT_TRUE(EndsWith(result.out, c.summary)) << result.out;
    }
    if (c.stat != nullptr) {
      ProgramResult stat = Run({"stat", dir.path()});
      EXPECT_TRUE(Contains(stat.out, c.stat)) << stat.out << stat.err;
    }
  }
}

TEST_F(ToolTest, ExportThenImportGivesTheSameEntries) {
  MakeFixture();
  ProgramResult exported =
      testing::RunProgram(ToolPath(), {"export", temp.path()});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(Lf(exported.out),
            std::string("vornelix export 1\n") + kFixtureLines);

  TempDir copy;
  // The output as written (CR LF on Windows) is import's input.
  ProgramResult imported = Run({"import", copy.path(), "-"}, exported.out);
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "added 4, listed already 0, malformed 0\n");
  EXPECT_EQ(Run({"list", copy.path()}).out, kFixtureLines);

  std::string file = temp.File("entries.txt");
  testing::WriteFileBytes(file, std::vector<unsigned char>(exported.out.begin(),
                                                           exported.out.end()));
  ProgramResult again = Run({"import", copy.path(), file});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "added 0, listed already 4, malformed 0\n");
}

// Exports of a tool that wrote no version line are read as before, and two
// exports joined are read as one; a version that this tool does not know
// stops the import where it stands.
TEST_F(ToolTest, ImportReadsExportsWithAndWithoutTheVersionLine) {
  const struct {
    const char* label;
    std::string input;
    int exitCode;
    std::string summary;
    std::string listed;
  } kCases[] = {
      {"no version line", "a\tx\nb\ty\n", 0,
       "added 2, listed already 0, malformed 0\n", "a\tx\nb\ty\n"},
      {"a version line, CR LF", "vornelix export 1\r\na\tx\r\n", 0,
       "added 1, listed already 0, malformed 0\n", "a\tx\n"},
      {"two exports joined",
       "vornelix export 1\na\tx\nvornelix export 1\nb\ty\n", 0,
       "added 2, listed already 0, malformed 0\n", "a\tx\nb\ty\n"},
      {"a later format", "vornelix export 2\na\tx\n", 2,
       "added 0, listed already 0, malformed 0\n", ""},
      {"a later format after entries", "a\tx\nvornelix export 9\nb\ty\n", 2,
       "added 1, listed already 0, malformed 0\n", "a\tx\n"},
      {"no number", "vornelix export one\na\tx\n", 2,
       "added 0, listed already 0, malformed 0\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ProgramResult result = Run({"import", dir.path(), "-"}, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.summary);
    if (c.exitCode == 2) {
      EXPECT_TRUE(Contains(result.err, "cannot read")) << result.err;
    }
    EXPECT_EQ(Run({"list", dir.path()}).out, c.listed);
  }
}

enum class Outcome { kAdded, kListedAlready, kMalformed };

struct ImportCase {
  const char* label;
  std::string line;  // without its line feed
  Outcome outcome;
  std::string listed;  // list's line for an added entry, without "\n"
};

std::vector<ImportCase> ImportCases() {
  using O = Outcome;
  return {
      {"plain", "good\tone", O::kAdded, "good\tone"},
      {"no tab", "no tab here", O::kMalformed, ""},
      {"two tabs", "a\tb\tc", O::kMalformed, ""},
      {"empty group", "\tno group", O::kMalformed, ""},
      {"empty cookie", "no cookie\t", O::kMalformed, ""},
      {"raw control byte", "ctl\tx\x01y", O::kMalformed, ""},
      {"257 bytes", "big\t" + std::string(257, 'n'), O::kMalformed, ""},
      {"empty line", "", O::kMalformed, ""},
      {"another case, CR LF", "Good\tONE\r", O::kListedAlready, ""},
      {"256 bytes", "max\t" + std::string(256, 'm'), O::kAdded,
       "max\t" + std::string(255, 'm')},
      {"unknown escape", "unknown\t\\q", O::kMalformed, ""},
      {"backslash at the end", "lone\tbackslash\\", O::kMalformed, ""},
      {"backslash before the tab", "lone\\\tbackslash", O::kMalformed, ""},
      {"one hex digit", "short\t\\x4", O::kMalformed, ""},
      {"no hex digit", "nothex\t\\xG1", O::kMalformed, ""},
      {"zero byte", "zero\t\\x00", O::kMalformed, ""},
      {"escapes, lower-case hex", "escaped\\ttab\tback\\\\slash\\x1b\\x7f",
       O::kAdded, "escaped\\ttab\tback\\\\slash\\x1B\\x7F"},
      {"257 bytes once unescaped", "over\t" + Repeated("\\x41", 257),
       O::kMalformed, ""},
      {"the longest line an entry can need",
       Repeated("\\x01", 256) + "\t" + Repeated("\\x02", 256) + "\r", O::kAdded,
       Repeated("\\x01", 255) + "\t" + Repeated("\\x02", 255)},
      {"several megabytes", "huge\t" + std::string(6 << 20, 'x'), O::kMalformed,
       ""},
      {"after the huge line", "after\thuge", O::kAdded, "after\thuge"},
      {"last, no line feed", "last\tline", O::kAdded, "last\tline"},
  };
}

TEST_F(ToolTest, ImportReportsEachMalformedLineAndAddsTheRest) {
  const std::vector<ImportCase> cases = ImportCases();
  std::string input;
  std::string listed;
  std::size_t counts[3] = {};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    input += cases[i].line + (i + 1 < cases.size() ? "\n" : "");
    ++counts[static_cast<int>(cases[i].outcome)];
    if (cases[i].outcome == Outcome::kAdded) listed += cases[i].listed + "\n";
  }
  ProgramResult result = Run({"import", temp.path(), "-"}, input);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "added " + std::to_string(counts[0]) +
                            ", listed already " + std::to_string(counts[1]) +
                            ", malformed " + std::to_string(counts[2]) + "\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(Contains(result.err, "line " + std::to_string(i + 1) + ": "),
              cases[i].outcome == Outcome::kMalformed)
        << result.err.substr(0, 4096);
  }
  // A refused line is named, not echoed.
  EXPECT_LT(result.err.size(), 8192u);
  EXPECT_EQ(Run({"list", temp.path()}).out, listed);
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
            "removed 1 entry\n");
  EXPECT_EQ(Run({"list", temp.path()}).out,
            "shop.example\t--json\nother\tcart\n");
  EXPECT_EQ(Run({"remove", temp.path(), "OTHER"}).out, "removed 1 entry\n");
  EXPECT_EQ(Run({"list", temp.path()}).out, "shop.example\t--json\n");
  EXPECT_EQ(Run({"remove", temp.path(), "--all"}).out, "removed 1 entry\n");
  EXPECT_EQ(Run({"list", temp.path()}).out, "");

  ProgramResult empty = Run({"add", temp.path(), "", "x"});
  EXPECT_EQ(empty.exitCode, 3);
  EXPECT_TRUE(Contains(empty.err, "TC_E_INVALID_ARG")) << empty.err;
  ProgramResult tooLong = Run({"add", temp.path(), "g", std::string(257, 'c')});
  EXPECT_EQ(tooLong.exitCode, 3);
}

// remove says what it removed: how many entries, and when nothing that it
// named was listed, that too (exit 1); without names it removes nothing
// unless --all says so.
TEST_F(ToolTest, RemoveTellsWhatItRemovedAndWantsAllForEverything) {
  for (const char* line : {"a\tx", "a\ty", "a\tz", "b\tx"}) {
    Run({"import", temp.path(), "-"}, std::string(line) + "\n");
  }
  const struct {
    std::vector<std::string> names;
    int exitCode;
    const char* out;
    const char* err;  // a part of standard error, or "" for none
    const char* left;
  } kSteps[] = {
      {{}, 3, "", "--all", "a\tx\na\ty\na\tz\nb\tx\n"},
      {{"b", "--all"}, 3, "", "--all", "a\tx\na\ty\na\tz\nb\tx\n"},
      {{"a", "nothere"},
       1,
       "removed 0 entries\n",
       "not listed: a\\tnothere; nothing removed",
       "a\tx\na\ty\na\tz\nb\tx\n"},
      {{"nogroup"},
       1,
       "removed 0 entries\n",
       "not listed: group nogroup; nothing removed",
       "a\tx\na\ty\na\tz\nb\tx\n"},
      {{"A", "Y"}, 0, "removed 1 entry\n", "", "a\tx\na\tz\nb\tx\n"},
      {{"a", "y"},
       1,
       "removed 0 entries\n",
       "not listed",
       "a\tx\na\tz\nb\tx\n"},
      {{"A"}, 0, "removed 2 entries\n", "", "b\tx\n"},
      {{"--all"}, 0, "removed 1 entry\n", "", ""},
      {{"--all"}, 0, "removed 0 entries\n", "", ""},
  };
  for (const auto& step : kSteps) {
    std::vector<std::string> args = {"remove", temp.path()};
    args.insert(args.end(), step.names.begin(), step.names.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    ProgramResult result = Run(args);
    EXPECT_EQ(result.exitCode, step.exitCode) << result.err;
    EXPECT_EQ(result.out, step.out);
    EXPECT_TRUE(Contains(result.err, step.err)) << result.err;
    if (step.err[0] == '\0') {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(Run({"list", temp.path()}).out, step.left);
  }
}

// A group named by 256 bytes is the group of its first 255, in any case of
// its letters, as the list finds it; a shorter name is another group.
TEST_F(ToolTest, RemoveCountsALongGroupAsTheListFindsIt) {
  const std::string stored(255, 'g');
  ASSERT_EQ(Run({"add", temp.path(), stored + "X", "c1"}).out, "TC_ADDED\n");
  ASSERT_EQ(Run({"add", temp.path(), std::string(255, 'G'), "c2"}).out,
            "TC_ADDED\n");
  ProgramResult shorter = Run({"remove", temp.path(), std::string(254, 'g')});
  EXPECT_EQ(shorter.exitCode, 1);
  EXPECT_EQ(shorter.out, "removed 0 entries\n");
  ProgramResult longer = Run({"remove", temp.path(), stored + "Y"});
  EXPECT_EQ(longer.exitCode, 0) << longer.err;
  EXPECT_EQ(longer.out, "removed 2 entries\n");
  EXPECT_EQ(Run({"list", temp.path()}).out, "");
}

TEST_F(ToolTest, MissingFileIsReportedAndNotCreated) {
  const std::vector<std::vector<std::string>> commands = {{"list"},
                                                          {"list", "--json"},
                                                          {"stat"},
                                                          {"check"},
                                                          {"dump"},
                                                          {"export"},
                                                          {"remove", "--all"},
                                                          {"remove", "g"},
                                                          {"remove", "g", "c"}};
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

struct FailureCase {
  const char* label;
  std::vector<std::string> args;
  std::string start;     // how standard error begins
  std::string contains;  // a part of it
  std::string end;       // how it ends
};

// The text that leads a failure of the system: the system's own where it
// numbers its errors itself (strerror on Linux), the Win32 text on Windows.
std::string LeadingText(int error, std::uint32_t code) {
  std::string text = platform::SystemErrorText(error);
  if (!text.empty()) return text;
  platform::FormatErrorText(code, &text);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// A failed system call is reported with the command, the file, what the
// tool was doing and the error, the system's own text first and the Win32
// code after; a path with control bytes is escaped like a name.
TEST_F(ToolTest, FailuresNameTheFileTheOperationAndTheSystemsText) {
  const std::string noDir = temp.File("absent");
  const std::string noFile = temp.File("entries.txt");
  // A C1 control and a right-to-left override too where the command line
  // carries bytes as they are (POSIX); Windows recodes them on the way.
  const bool bytesAsGiven = platform::PathSeparator() == '/';
  const std::string raw = std::string("\x1B]0;owned\x07\n") +
                          (bytesAsGiven ? "\xC2\x9B\xE2\x80\xAE" : "");
  const std::string hostile = temp.File(raw);
  const std::string hostileShown =
      hostile.substr(0, hostile.size() - raw.size()) + "\\x1B]0;owned\\x07\\n" +
      (bytesAsGiven ? "\\xC2\\x9B\\xE2\\x80\\xAE" : "");
  const FailureCase cases[] = {
      {"a directory that does not exist",
       {"add", noDir, "g", "c"},
       "vornelix: add: " + DataFile::ComposePath(noDir.c_str()) +
           ": opening the data file: " +
           LeadingText(ENOENT, win32::kErrorPathNotFound) + " (",
       "Win32 error 3",
       ")\n"},
      {"an input that does not exist",
       {"import", temp.path(), noFile},
       "vornelix: import: " + noFile + ": opening the input: ",
       std::strerror(ENOENT),
       std::string(std::strerror(ENOENT)) + "\n"},
      // Missing on Linux; on Windows a name that the system refuses.
      {"control bytes in the path of a read",
       {"list", hostile},
       "vornelix: list: " + DataFile::ComposePath(hostileShown.c_str()) + ": ",
       "",
       "\n"},
      {"control bytes in the path of a change",
       {"add", hostile, "g", "c"},
       "vornelix: add: " + DataFile::ComposePath(hostileShown.c_str()) +
           ": opening the data file: ",
       "Win32 error ",
       ")\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.rfind(c.start, 0), 0u) << result.err;
    EXPECT_TRUE(Contains(result.err, c.contains)) << result.err;
    EXPECT_TRUE(EndsWith(result.err, c.end)) << result.err;
    EXPECT_EQ(RawControlBytes(result.err, "\n"), "") << result.err;
    EXPECT_EQ(RawTerminalControls(result.err), "") << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << result.err;
  }
}

// A symbolic link under the data file's name is never followed, and the
// tool says that it is a link, where the system lets a test make one.
TEST_F(ToolTest, ALinkUnderTheDataFilesNameIsReportedAsALink) {
  TempDir target;
  TempDir copyDest;
  {
    FileTCList list(target.path().c_str());
    list.Add("g", "c");
  }
  std::error_code error;
  std::filesystem::create_symlink(target.File(DataFile::kFileName), DataFile(),
                                  error);
  if (error) GTEST_SKIP() << "no symbolic link here: " << error.message();
  // The Windows backend cannot tell a link under Wine yet, and follows it.
  if (platform::PathSeparator() == '\\') {
    GTEST_SKIP() << "links under the name are refused on Linux only";
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"list", temp.path()},
           {"add", temp.path(), "g", "d"},
           {"copy", temp.path(), copyDest.path()}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, DataFile() + ": opening the data file: a "
                                                  "symbolic link stands under "
                                                  "the data file's name"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "(Win32 error 1920")) << result.err;
  }
  EXPECT_EQ(Run({"list", target.path()}).out, "g\tc\n");
}

// Wherever a command takes a directory, the data file's own path does as
// well.
TEST_F(ToolTest, TheDataFilesPathServesForItsDirectory) {
  MakeFixture();
  const std::string file = DataFile();
  EXPECT_EQ(Run({"list", file}).out, kFixtureLines);
  EXPECT_EQ(Run({"check", file}).out, "sound\n");
  EXPECT_EQ(Run({"add", file, "new", "one"}).out, "TC_ADDED\n");
  EXPECT_EQ(Run({"remove", file, "new", "one"}).out, "removed 1 entry\n");
  TempDir copy;
  EXPECT_EQ(Run({"copy", file, copy.File(DataFile::kFileName)}).exitCode, 0);
  EXPECT_EQ(Run({"list", copy.path()}).out, kFixtureLines);
  // A name that merely ends so is no data file's path.
  ProgramResult other = Run({"list", temp.File("xvornelix.dat")});
  EXPECT_EQ(other.exitCode, 2);
  EXPECT_TRUE(Contains(other.err, "no data file")) << other.err;
}

TEST_F(ToolTest, ReadOnlyCommandsLeaveTheFileAsItWas) {
  MakeFixture();
  // A damage that a command meets must not be mended either.
  testing::Words words = testing::ReadWords(DataFile());
  words[7] = 1;
  testing::WriteWords(DataFile(), words);
  std::vector<unsigned char> before = ReadFileBytes(DataFile());
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"list", temp.path()},
                                             {"list", temp.path(), "--json"},
                                             {"stat", temp.path()},
                                             {"stat", temp.path(), "--json"},
                                             {"check", temp.path()},
                                             {"dump", temp.path()},
                                             {"export", temp.path()}}) {
    SCOPED_TRACE(args[0]);
    Run(args);
    EXPECT_EQ(ReadFileBytes(DataFile()), before);
  }
}

TEST_F(ToolTest, AFileThatIsNoDataFileIsRefusedAndNeverFormatted) {
  std::vector<unsigned char> foreign(2 * kFileChunkBytes, 0xAB);
  testing::WriteFileBytes(DataFile(), foreign);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"list", temp.path()},
                                             {"stat", temp.path()},
                                             {"dump", temp.path()},
                                             {"export", temp.path()},
                                             {"add", temp.path(), "g", "c"},
                                             {"remove", temp.path(), "g"},
                                             {"import", temp.path(), "-"}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult result = Run(args, "g\tc\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "not a vornelix data file")) << result.err;
    EXPECT_EQ(ReadFileBytes(DataFile()), foreign);
  }
}

std::string ProjectVersion() {
#if defined(VORNELIX_PROJECT_VERSION)
  return VORNELIX_PROJECT_VERSION;
#else
  return std::string();
#endif
}

// The entries of a section of the program's help ("commands:", "options:"):
// what each of its lines names before the first two spaces of its text,
// split at ", " ("-h, --help" names "-h" and "--help").
std::vector<std::string> HelpSection(const std::string& help,
                                     const std::string& heading) {
  std::vector<std::string> names;
  std::size_t at = help.find("\n" + heading + "\n");
  if (at == std::string::npos) return names;
  at += heading.size() + 2;
  while (help.compare(at, 2, "  ") == 0) {
    std::size_t end = help.find('\n', at);
    std::string line = help.substr(at + 2, end - at - 2);
    std::string named = line.substr(0, line.find("  "));
    for (std::size_t from = 0; from <= named.size();) {
      std::size_t comma = named.find(", ", from);
      if (comma == std::string::npos) comma = named.size();
      names.push_back(named.substr(from, comma - from));
      from = comma + 2;
    }
    at = end + 1;
  }
  return names;
}

TEST_F(ToolTest, HelpForTheProgramAndEachCommand) {
  const char* const commands[] = {"list",   "stat", "check", "dump",  "export",
                                  "import", "copy", "add",   "remove"};
  // The commands that write or read escaped names say how.
  const char* const escaping[] = {"list", "export", "import"};
  ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(Contains(help.out, "exit status:")) << help.out;
  EXPECT_TRUE(Contains(help.out, "\\xNN")) << help.out;
  for (const char* command : commands) {
    EXPECT_TRUE(Contains(help.out, std::string("  ") + command + " "))
        << command;
    ProgramResult own = Run({command, "--help"});
    EXPECT_EQ(own.exitCode, 0) << command;
    EXPECT_EQ(own.out.rfind(std::string("usage: vornelix ") + command, 0), 0u)
        << own.out;
    bool escapes = std::find(std::begin(escaping), std::end(escaping),
                             std::string(command)) != std::end(escaping);
    EXPECT_EQ(Contains(own.out, "\\xNN"), escapes) << own.out;
  }
  EXPECT_EQ(Run({}).exitCode, 3);
  EXPECT_EQ(Run({"frobnicate", temp.path()}).exitCode, 3);
  EXPECT_EQ(Run({"list"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "extra"}).exitCode, 3);
  EXPECT_EQ(Run({"check", temp.path(), "--json"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "--all"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "--compact"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "--frob"}).exitCode, 3);
  EXPECT_EQ(Run({"list", temp.path(), "-v"}).exitCode, 3);
}

TEST_F(ToolTest, VersionIsTheProjectsWhereverItStands) {
  ASSERT_FALSE(ProjectVersion().empty());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"list", temp.path(), "--version"}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "vornelix " + ProjectVersion() + "\n");
    EXPECT_EQ(result.err, "");
  }
}

// The manual page is a source file beside the tool; it must keep up with
// the command table and the options that the help lists, and with the
// version.
TEST_F(ToolTest, ManualPageDescribesEveryCommandAndOptionOfTheHelp) {
#if defined(VORNELIX_MAN_PAGE_FILE)
  std::vector<unsigned char> bytes = ReadFileBytes(VORNELIX_MAN_PAGE_FILE);
#else
  std::vector<unsigned char> bytes;
#endif
  ASSERT_FALSE(bytes.empty()) << "the manual page cannot be read";
  const std::string page(bytes.begin(), bytes.end());
  ProgramResult help = Run({"--help"});
  std::vector<std::string> commands = HelpSection(help.out, "commands:");
  ASSERT_GE(commands.size(), 8u) << help.out;
  for (const std::string& usage : commands) {
    std::string command = usage.substr(0, usage.find(' '));
    // Each command heads an entry of the COMMANDS section in bold.
    EXPECT_TRUE(Contains(page, "\n\\fB" + command + "\\fR")) << command;
  }
  std::vector<std::string> options = HelpSection(help.out, "options:");
  ASSERT_GE(options.size(), 6u) << help.out;
  for (const std::string& option : options) {
    std::string roff;  // a minus sign is "\-" in roff
    for (char c : option)
      roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(Contains(page, ".B " + roff) || Contains(page, ".BR " + roff))
        << option;
  }
  EXPECT_TRUE(Contains(page, "\"vornelix " + ProjectVersion() + "\""));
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

// A listing of the running host's file is its first n entries in order,
// for an n no smaller than the last one seen, followed by the changing
// entry only once all n are there.
void ExpectHostListing(std::string out, std::size_t* seen) {
  const std::string churn = kChurnLine;
  bool churned =
      out.size() >= churn.size() &&
      out.compare(out.size() - churn.size(), churn.size(), churn) == 0;
  if (churned) out.resize(out.size() - churn.size());
  std::string expected;
  std::size_t lines = 0;
  while (expected.size() < out.size()) {
    expected += HostLine(static_cast<int>(lines++));
  }
  ASSERT_EQ(out, expected);
  if (churned) {
    EXPECT_EQ(lines, static_cast<std::size_t>(kHostEntries));
  }
  EXPECT_GE(lines, *seen);
  *seen = lines;
}

// Every listing and every check finds the file consistent and sound,
// however the tool's reads fall between the host's operations.
TEST_F(ToolTest, ReadsConsistentlyBesideARunningHost) {
  std::string stop = temp.File("stop");
  testing::ChildProcess host = testing::ChildProcess::Start(
      "ToolHostChangesTheList", {temp.path(), stop});
  ASSERT_TRUE(host.IsStarted());
  ASSERT_TRUE(testing::WaitForFile(DataFile()));

  std::size_t seen = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProgramResult list = Run({"list", temp.path()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    ExpectHostListing(list.out, &seen);
    ProgramResult check = Run({"check", temp.path()});
    ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
  }
  testing::WriteFileBytes(stop, {});
  EXPECT_EQ(host.Wait(), 0);
  ProgramResult stat = Run({"stat", temp.path()});
  EXPECT_TRUE(Contains(stat.out, "sound          yes")) << stat.out;
}

// Copies taken while the host changes the list, plain and compact, each
// hold the list as it stood at one moment and pass the check.
TEST_F(ToolTest, CopiesAreConsistentBesideARunningHost) {
  std::string stop = temp.File("stop");
  testing::ChildProcess host = testing::ChildProcess::Start(
      "ToolHostChangesTheList", {temp.path(), stop});
  ASSERT_TRUE(host.IsStarted());
  ASSERT_TRUE(testing::WaitForFile(DataFile()));

  std::size_t seenPlain = 0;
  std::size_t seenCompact = 0;
  for (int round = 0; round < 8; ++round) {
    for (bool compact : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) +
                   (compact ? ", compact" : ", plain"));
      TempDir dest;
      std::vector<std::string> args = {"copy", temp.path(), dest.path()};
      if (compact) args.push_back("--compact");
      ProgramResult copied = Run(args);
      ASSERT_EQ(copied.exitCode, 0) << copied.err;
      ProgramResult check = Run({"check", dest.path()});
      EXPECT_EQ(check.out, "sound\n") << check.err;
      ProgramResult list = Run({"list", dest.path()});
      ASSERT_EQ(list.exitCode, 0) << list.err;
      ExpectHostListing(list.out, compact ? &seenCompact : &seenPlain);
    }
  }
  testing::WriteFileBytes(stop, {});
  EXPECT_EQ(host.Wait(), 0);
}

// A host that adds entries of one group, in two cases of its letters, and
// of another group beside it, until the test tells it to stop (args: the
// directory, the stop file, the file that receives how many entries of the
// group it added).
VORNELIX_CHILD(ToolHostAddsToOneGroup) {
  FileTCList list(args[0].c_str());
  unsigned long added = 0;
  for (int i = 0; !FileExists(args[1]); ++i) {
    const std::string cookie = "c-" + std::to_string(i);
    if (i % 5 == 4) {
      if (!list.Add("other.group", cookie.c_str())) return 1;
    } else if (list.Add(i % 2 == 0 ? "churn.group" : "Churn.Group",
                        cookie.c_str())) {
      ++added;
    }
  }
  const std::string count = std::to_string(added);
  testing::WriteFileBytes(args[2], {count.begin(), count.end()});
  return 0;
}

// remove counts what it removes under the same take of the lock as the
// removal, so while a host keeps adding to the group, the counts that the
// removals print add up to exactly what the host added, and the other
// group is left whole.
TEST_F(ToolTest, RemoveOfAGroupCountsExactlyBesideAHostThatAddsToIt) {
  const std::string stop = temp.File("stop");
  const std::string addedFile = temp.File("added");
  testing::ChildProcess host = testing::ChildProcess::Start(
      "ToolHostAddsToOneGroup", {temp.path(), stop, addedFile});
  ASSERT_TRUE(host.IsStarted());
  ASSERT_TRUE(testing::WaitForFile(DataFile()));

  unsigned long removed = 0;
  auto removeGroup = [&] {
    ProgramResult result = Run({"remove", temp.path(), "CHURN.GROUP"});
    unsigned long count = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "removed %lu", &count), 1)
        << result.out << result.err;
    EXPECT_EQ(result.exitCode, count == 0 ? 1 : 0) << result.err;
    removed += count;
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    removeGroup();
  }
  testing::WriteFileBytes(stop, {});
  ASSERT_EQ(host.Wait(), 0);
  removeGroup();
  const std::vector<unsigned char> added = ReadFileBytes(addedFile);
  EXPECT_EQ(std::to_string(removed), std::string(added.begin(), added.end()));
  ProgramResult list = Run({"list", temp.path()});
  EXPECT_FALSE(Contains(list.out, "churn")) << list.out;
  EXPECT_TRUE(Contains(list.out, "other.group\tc-4\n")) << list.out;
  EXPECT_EQ(Run({"check", temp.path()}).out, "sound\n");
}

// A plain copy is the source byte for byte; a compact one holds the same
// entries in the same order and case in a file as small as one made afresh
// by adding them; neither overwrites a data file nor leaves its staging
// folder behind.
TEST_F(ToolTest, CopyIsExactAndCompactIsAFreshFileOfTheSameEntries) {
  {
    FileTCList list(temp.path().c_str());
    for (int i = 0; i < 3000; ++i) {
      const std::string group = "Group-" + std::to_string(i % 50);
      list.Add(group.c_str(), ("cookie-" + std::to_string(i)).c_str());
    }
    for (int g = 1; g < 46; ++g) {
      list.Remove(("group-" + std::to_string(g)).c_str(), nullptr);
    }
  }
  const std::string listed = Run({"list", temp.path()}).out;
  TempDir plain;
  TempDir compact;
  ProgramResult copied = Run({"copy", temp.path(), plain.path()});
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_EQ(ReadFileBytes(plain.File(DataFile::kFileName)),
            ReadFileBytes(DataFile()));
  ProgramResult compacted =
      Run({"copy", temp.path(), compact.path(), "--compact"});
  ASSERT_EQ(compacted.exitCode, 0) << compacted.err;
  EXPECT_TRUE(Contains(compacted.out, "copied 300 entries into "))
      << compacted.out;
  EXPECT_EQ(Run({"list", compact.path()}).out, listed);
  EXPECT_EQ(Run({"check", compact.path()}).out, "sound\n");

  TempDir fresh;
  Run({"import", fresh.path(), "-"}, listed);
  const std::size_t compactBytes =
      ReadFileBytes(compact.File(DataFile::kFileName)).size();
  EXPECT_EQ(compactBytes,
            ReadFileBytes(fresh.File(DataFile::kFileName)).size());
  EXPECT_LT(compactBytes * 4, ReadFileBytes(DataFile()).size());

  // DEST holds a data file already: it stays as it was.
  const std::vector<unsigned char> before =
      ReadFileBytes(compact.File(DataFile::kFileName));
  ProgramResult again = Run({"copy", temp.path(), compact.path()});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_TRUE(Contains(again.err, "there already")) << again.err;
  EXPECT_EQ(ReadFileBytes(compact.File(DataFile::kFileName)), before);
  ProgramResult nowhere = Run({"copy", temp.path(), plain.File("absent")});
  EXPECT_EQ(nowhere.exitCode, 2);
  EXPECT_FALSE(FileExists(plain.File("absent")));
  for (const TempDir* dest : {&plain, &compact}) {
    std::size_t entries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(dest->path())) {
      EXPECT_EQ(entry.path().filename().string(), DataFile::kFileName);
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
}  // namespace vornelix
