// The journal of a data file's lock: every reader replays every change that
// the ring still holds, in order, and reports the rest as lost; the two
// counters tell a reader that takes no lock whether a change is under way.
#include "file_list/change_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vornelix {
namespace {

constexpr std::size_t kEntryBytes = 304;

// Plain memory in the place of a lock's coordination area.
class AreaMemory {
 public:
  platform::CoordinationArea Area() {
    return platform::CoordinationArea{&begun, &ended, ring.data(), ring.size()};
  }
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> ended{0};

 private:
  std::vector<unsigned char> ring =
      std::vector<unsigned char>(ChangeJournal::kEntries * kEntryBytes);
};

ChangeJournal JournalOn(AreaMemory& memory) {
  ChangeJournal journal;
  EXPECT_TRUE(journal.Use(memory.Area()));
  return journal;
}

// One changing operation that notes the slot `slot`.
void Write(ChangeJournal& journal, std::uint32_t slot) {
  journal.Begin();
  journal.Note(ChangeKind::kCookieSlot, slot);
  journal.Finish();
}

std::vector<std::uint32_t> Replayed(const ChangeJournal& journal,
                                    std::uint64_t seen) {
  std::vector<std::uint32_t> slots;
  journal.Replay(seen,
                 [&](const Change& change) { slots.push_back(change.first); });
  return slots;
}

ChangeJournal::Status Look(const ChangeJournal& journal, std::uint64_t seen) {
  bool grown = false;
  return journal.Look(seen, &grown);
}

struct LagCase {
  const char* label;
  std::uint32_t operations;
  bool replayable;
};

class JournalLagTest : public ::testing::TestWithParam<LagCase> {};

// Two writers taking turns, after far more changes than the ring holds.
TEST_P(JournalLagTest, AReaderReplaysWhatTheRingHolds) {
  const LagCase& c = GetParam();
  AreaMemory memory;
  ChangeJournal reader = JournalOn(memory);
  ChangeJournal writers[2] = {JournalOn(memory), JournalOn(memory)};
  for (std::uint32_t i = 0; i < ChangeJournal::kEntries * 3 + 7; ++i)
    Write(writers[i % 2], 0);
  const std::uint64_t seen = reader.Counter();
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < c.operations; ++i) {
    Write(writers[i % 2], 1000 + i);
    expected.push_back(1000 + i);
  }
  if (!c.replayable) {
    EXPECT_EQ(Look(reader, seen), ChangeJournal::Status::kLost);
    return;
  }
  ASSERT_EQ(Look(reader, seen), ChangeJournal::Status::kReplayable);
  EXPECT_EQ(Replayed(reader, seen), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLagTest,
    ::testing::Values(
        LagCase{"OneChange", 1, true},
        LagCase{"AsManyAsTheRingHolds", ChangeJournal::kEntries, true},
        LagCase{"OneMoreThanTheRingHolds", ChangeJournal::kEntries + 1, false}),
    [](const ::testing::TestParamInfo<LagCase>& info) {
      return std::string(info.param.label);
    });

TEST(JournalCountersTest, ACurrentReaderSeesNothingToDo) {
  AreaMemory memory;
  ChangeJournal journal = JournalOn(memory);
  Write(journal, 1);
  EXPECT_EQ(Look(journal, journal.Counter()), ChangeJournal::Status::kCurrent);
}

// Begun before the first write, ended after the last: a change under way
// is visible to a reader as the two counters apart.
TEST(JournalCountersTest, TheCountersAreApartExactlyWhileAChangeIsUnderWay) {
  AreaMemory memory;
  ChangeJournal journal = JournalOn(memory);
  const std::uint64_t sequence = journal.Begin();
  EXPECT_EQ(memory.begun.load(), sequence);
  EXPECT_NE(memory.ended.load(), memory.begun.load());
  journal.Note(ChangeKind::kGroupSlot, 3);
  // A second Begin in the same operation opens nothing new.
  EXPECT_EQ(journal.Begin(), sequence);
  journal.Finish();
  EXPECT_EQ(memory.ended.load(), memory.begun.load());
  journal.EndUnfinished();  // nothing open: nothing changes
  EXPECT_EQ(memory.begun.load(), sequence);
}

// An entry that a writer opened but never finished (it was killed, or left
// by an exception) is never replayed; one left by an exception is ended
// all the same, so that readers that take no lock are not kept waiting.
TEST(JournalCountersTest, AnUnfinishedEntryIsLostAndEndedOnAnException) {
  AreaMemory memory;
  ChangeJournal reader = JournalOn(memory);
  ChangeJournal writer = JournalOn(memory);
  const std::uint64_t seen = reader.Counter();
  Write(writer, 1);
  writer.Begin();
  writer.Note(ChangeKind::kCookieSlot, 2);
  EXPECT_EQ(Look(reader, seen), ChangeJournal::Status::kLost);
  EXPECT_EQ(Look(reader, seen + 1), ChangeJournal::Status::kLost);
  writer.EndUnfinished();
  EXPECT_EQ(memory.ended.load(), memory.begun.load());
  EXPECT_EQ(Look(reader, seen + 1), ChangeJournal::Status::kLost);
  EXPECT_FALSE(writer.IsOpen());
}

// A counter moved without an entry, as after an abandoned take or a
// writer that tells nothing (the repair), makes every reader read afresh.
TEST(JournalCountersTest, ACounterMovedWithoutAnEntryIsLost) {
  AreaMemory memory;
  ChangeJournal reader = JournalOn(memory);
  ChangeJournal writer = JournalOn(memory);
  const std::uint64_t seen = reader.Counter();
  memory.begun = memory.begun + 1;
  memory.ended = memory.begun.load();
  EXPECT_EQ(Look(reader, seen), ChangeJournal::Status::kLost);
  Write(writer, 5);
  EXPECT_EQ(Look(reader, seen), ChangeJournal::Status::kLost);
  EXPECT_EQ(Look(reader, seen + 1), ChangeJournal::Status::kReplayable);
}

}  // namespace
}  // namespace vornelix
