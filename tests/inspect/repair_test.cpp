// Repair of the traces that a killed process leaves: over plain words, and
// through the tool's `check --repair` on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/crash_point.h"
#include "file_list/file_tc_list.h"
#include "inspect/repair.h"
#include "support/data_file.h"
#include "support/file_snapshot.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace reliability {
namespace {

// A file of two chunks with 3 groups of 4 cookies, as the list writes it.
Words SampleFile() {
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    for (int g = 0; g < 3; ++g) {
      for (int c = 0; c < 4; ++c) {
        list.Add(("group " + std::to_string(g)).c_str(),
                 ("cookie " + std::to_string(c)).c_str());
      }
    }
  }
  return ReadWords(dir.File(DataFile::kFileName));
}

std::uint32_t& PairBlockWord(Words& words, std::uint32_t offset) {
  return words[words[MemAlloc::RootCell(layout::kPairRoot)] + offset];
}

// Pair 2 over pair 1, as a kill leaves it while pairs move down.
void RepeatAPair(Words& words) {
  PairBlockWord(words, layout::PairGroupOffset(1)) =
      PairBlockWord(words, layout::PairGroupOffset(2));
  PairBlockWord(words, layout::PairCookieOffset(1)) =
      PairBlockWord(words, layout::PairCookieOffset(2));
}

// The first free block drops out of the list: its words leak.
void LeakFirstFreeBlock(Words& words) {
  const std::uint32_t first = words[layout::kFreeListHeadIndex];
  words[layout::kFreeListHeadIndex] = words[first + layout::kFreeNextOffset];
}

// The last free block drops out of the list: the end of the file leaks,
// an odd number of words.
void LeakLastFreeBlock(Words& words) {
  std::uint32_t link = layout::kFreeListHeadIndex;
  while (words[words[link] + layout::kFreeNextOffset] != 0) link = words[link];
  words[link] = 0;
}

// An empty group slot with a byte left behind its first.
void LeaveSlotBytes(Words& words) {
  const std::uint32_t block = words[MemAlloc::RootCell(layout::kGroupRoot)];
  auto* slot =
      reinterpret_cast<unsigned char*>(&words[block + layout::SlotOffset(7)]);
  slot[9] = 'q';
}

std::vector<Problem> Problems(const Words& words) { return ProblemsOf(words); }

EntrySet EntriesOf(const Words& words) {
  std::vector<Entry> pairs;
  EXPECT_TRUE(ReadPairs(words, &pairs));
  return AsSet(pairs);
}

RepairOutcome Repair(Words& words) {
  return RepairDataFile(words.data(), std::uint64_t{words.size()} * 4);
}

struct TraceCase {
  const char* label;
  std::function<void(Words&)> leave;
  std::size_t changes;
};

void PrintTo(const TraceCase& trace, std::ostream* out) { *out << trace.label; }

class RepairTracesTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(RepairTracesTest, LeavesASoundFileWithEveryEntry) {
  const Words sample = SampleFile();
  ASSERT_TRUE(Problems(sample).empty());
  Words words = sample;
  GetParam().leave(words);
  ASSERT_FALSE(Problems(words).empty());
  const EntrySet entries = EntriesOf(words);

  const RepairOutcome outcome = Repair(words);
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(outcome.changes.size(), GetParam().changes);
  for (const Problem& problem : outcome.remaining)
    ADD_FAILURE() << problem.text;
  EXPECT_TRUE(Problems(words).empty());
  EXPECT_EQ(EntriesOf(words), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, RepairTracesTest,
    ::testing::Values(TraceCase{"LeakInside", LeakFirstFreeBlock, 1},
                      TraceCase{"LeakAtTheEnd", LeakLastFreeBlock, 1},
                      TraceCase{"RepeatedPair", RepeatAPair, 1},
                      TraceCase{"LeftoverSlotBytes", LeaveSlotBytes, 1},
                      TraceCase{"AllAtOnce",
                                [](Words& w) {
                                  RepeatAPair(w);
                                  LeakFirstFreeBlock(w);
                                  LeakLastFreeBlock(w);
                                  LeaveSlotBytes(w);
                                },
                                4}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RepairTest, AReturnedRunMergesWithItsFreeNeighbours) {
  // The last two words of the first free block leak: given back through
  // the heap, they join the block again instead of standing beside it.
  Words words = SampleFile();
  const std::uint32_t first = words[layout::kFreeListHeadIndex];
  const std::uint32_t size = words[first + layout::kFreeSizeOffset];
  ASSERT_GE(size, 4u);
  words[first + layout::kFreeSizeOffset] = size - 2;
  ASSERT_FALSE(Problems(words).empty());
  ASSERT_TRUE(Repair(words).remaining.empty());
  EXPECT_EQ(words[layout::kFreeListHeadIndex], first);
  EXPECT_EQ(words[first + layout::kFreeSizeOffset], size);
}

TEST(RepairTest, ASoundFileIsLeftAsItIs) {
  Words words = SampleFile();
  const Words before = words;
  const RepairOutcome outcome = Repair(words);
  EXPECT_FALSE(outcome.changed);
  EXPECT_TRUE(outcome.remaining.empty());
  EXPECT_EQ(words, before);
}

struct DamageCase {
  const char* label;
  std::function<void(Words&)> damage;
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
  *out << damage.label;
}

class RepairRefusesTest : public ::testing::TestWithParam<DamageCase> {};

// Damage that no kill leaves, beside traces that one does: nothing at all
// is written.
TEST_P(RepairRefusesTest, OtherDamageLeavesTheFileUntouched) {
  Words words = SampleFile();
  LeakFirstFreeBlock(words);
  RepeatAPair(words);
  GetParam().damage(words);
  const Words before = words;
  const RepairOutcome outcome = Repair(words);
  EXPECT_FALSE(outcome.plan.CanRepair());
  EXPECT_FALSE(outcome.changed);
  EXPECT_TRUE(outcome.changes.empty());
  EXPECT_FALSE(outcome.remaining.empty());
  EXPECT_EQ(words, before);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, RepairRefusesTest,
    ::testing::Values(DamageCase{"ReservedWord", [](Words& w) { w[7] = 1; }},
                      DamageCase{"BytesAfterAName",
                                 [](Words& w) {
                                   const std::uint32_t block =
                                       w[MemAlloc::RootCell(0)];
                                   auto* slot =
                                       reinterpret_cast<unsigned char*>(
                                           &w[block + layout::SlotOffset(0)]);
                                   slot[200] = 'x';
                                 }},
                      DamageCase{"PairNamesAnEmptySlot",
                                 [](Words& w) {
                                   PairBlockWord(
                                       w, layout::PairGroupOffset(0)) = 15;
                                 }},
                      DamageCase{"AdjacentFreeBlocks",
                                 [](Words& w) {
                                   // The last free block split in two that
                                   // touch.
                                   std::uint32_t last =
                                       w[layout::kFreeListHeadIndex];
                                   while (w[last] != 0) last = w[last];
                                   const std::uint32_t size = w[last + 1];
                                   w[last] = last + 2;
                                   w[last + 1] = 2;
                                   w[last + 2] = 0;
                                   w[last + 3] = size - 2;
                                 }},
                      DamageCase{"NoMagicWord", [](Words& w) { w[0] = 0; }}),
    [](const auto& info) { return std::string(info.param.label); });

#if defined(VORNELIX_CRASH_POINTS)

// A kill in the middle of a repair leaves only traces of the same kinds,
// and the same entries.
struct RepairWatch {
  const Words* words = nullptr;
  EntrySet entries;
  std::uint64_t points = 0;
};
RepairWatch repairWatch;

void CheckRepairPoint(std::uint64_t point) {
  ++repairWatch.points;
  KillTraces traces;
  traces.leaks = traces.repeats = traces.leftovers = true;
  for (const std::string& text :
       UnexpectedProblems(*repairWatch.words, traces)) {
    ADD_FAILURE() << "point " << point << ": " << text;
  }
  EXPECT_EQ(EntriesOf(*repairWatch.words), repairWatch.entries)
      << "point " << point;
}

TEST(RepairCrashPointTest, EveryPointLeavesOnlyTracesOfAKill) {
  Words words = SampleFile();
  RepeatAPair(words);
  LeakFirstFreeBlock(words);
  LeakLastFreeBlock(words);
  LeaveSlotBytes(words);
  repairWatch.words = &words;
  repairWatch.entries = EntriesOf(words);
  crashpoints::SetObserver(CheckRepairPoint);
  const RepairOutcome outcome = Repair(words);
  crashpoints::SetObserver(nullptr);
  EXPECT_TRUE(outcome.remaining.empty());
  EXPECT_GT(repairWatch.points, 2u);
}

#endif  // VORNELIX_CRASH_POINTS

// --- The tool.

std::string ToolPath() {
#if defined(VORNELIX_TOOL_FILE)
  return BesideSelf(VORNELIX_TOOL_FILE);
#else
  return std::string();
#endif
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RepairToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolPath().empty()) GTEST_SKIP() << "the tool is not built";
  }
  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(ToolPath(), args);
  }
  std::string DataFile() const { return dir.File(DataFile::kFileName); }
  TempDir dir;
};

TEST_F(RepairToolTest, RepairsWhatAKillLeftAndKeepsEveryEntry) {
  Words words = SampleFile();
  const std::uint32_t leaked = words[layout::kFreeListHeadIndex];
  const std::string run = "returned words " + std::to_string(leaked) + " to " +
                          std::to_string(leaked + words[leaked + 1] - 1);
  RepeatAPair(words);
  LeakFirstFreeBlock(words);
  const EntrySet entries = EntriesOf(words);
  WriteWords(DataFile(), words);
  EXPECT_EQ(Run({"check", dir.path()}).exitCode, 1);

  const ProgramResult repaired = Run({"check", "--repair", dir.path()});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  EXPECT_TRUE(Contains(repaired.out, "repaired: dropped pair 2"))
      << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "repaired: " + run)) << repaired.out;
  EXPECT_EQ(Run({"check", dir.path()}).exitCode, 0);
  EXPECT_EQ(EntriesOf(ReadWords(DataFile())), entries);
  EXPECT_TRUE(Contains(Run({"check", "--repair", dir.path()}).out,
                       "nothing to repair"));
}

TEST_F(RepairToolTest, LeavesAFileWithOtherDamageAsItIs) {
  Words words = SampleFile();
  LeakFirstFreeBlock(words);
  words[6] = 0xDEAD;
  WriteWords(DataFile(), words);
  const std::vector<unsigned char> before = ReadFileBytes(DataFile());
  const ProgramResult result = Run({"check", "--repair", dir.path()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, "reserved-word")) << result.out;
  EXPECT_TRUE(Contains(result.out, "not repaired")) << result.out;
  EXPECT_EQ(ReadFileBytes(DataFile()), before);
}

// A process killed while it lengthened the file (an older build could be
// stopped between two pages of its write) leaves a length that is no whole
// number of chunks: the repair makes it whole and hands the words to the
// heap, and the file is sound with every entry.
TEST_F(RepairToolTest, MakesALengthCutShortWholeChunks) {
  Words words = SampleFile();
  const EntrySet entries = EntriesOf(words);
  words.resize(words.size() + 4096 / 4, 0);
  WriteWords(DataFile(), words);
  EXPECT_EQ(Run({"check", dir.path()}).exitCode, 1);
  const ProgramResult repaired = Run({"check", "--repair", dir.path()});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  EXPECT_TRUE(Contains(repaired.out, "a whole number of chunks"))
      << repaired.out;
  const Words after = ReadWords(DataFile());
  EXPECT_EQ(after.size() % kFileChunkWords, 0u);
  EXPECT_GT(after.size(), words.size());
  EXPECT_EQ(Run({"check", dir.path()}).exitCode, 0);
  EXPECT_EQ(EntriesOf(after), entries);
}

TEST_F(RepairToolTest, OnlyCheckTakesTheOption) {
  FileTCList(dir.path().c_str()).Add("g", "c");
  EXPECT_EQ(Run({"list", "--repair", dir.path()}).exitCode, 3);
  EXPECT_EQ(Run({"check", "--repair", dir.File("nowhere")}).exitCode, 2);
}

}  // namespace
}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
