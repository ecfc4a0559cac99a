// The journal shared by processes of this build, which write it in both
// places, and of earlier builds, which know only its first ring: every
// reader replays every change that some place still holds, in order, and
// reports the rest as lost.
#include "file_list/change_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vornelix {
namespace {

constexpr std::size_t kEntryBytes = 320;
const platform::FileIdentity kFile{7, 42};
const platform::FileIdentity kOtherFile{7, 43};

// Plain memory in the place of a lock's coordination area.
class AreaMemory {
 public:
  platform::CoordinationArea Area(bool withExtension) {
    return platform::CoordinationArea{
        &counter, ring.data(), ring.size(),
        withExtension ? extension.data() : nullptr,
        withExtension ? extension.size() : 0};
  }
  std::uint64_t counter = 0;

 private:
  std::vector<unsigned char> ring =
      std::vector<unsigned char>(ChangeJournal::kEntries * kEntryBytes);
  std::vector<unsigned char> extension =
      std::vector<unsigned char>(ChangeJournal::kLongEntries * kEntryBytes);
};

ChangeJournal JournalOn(AreaMemory& memory, bool withExtension,
                        const platform::FileIdentity& file = kFile) {
  ChangeJournal journal;
  EXPECT_TRUE(journal.Use(memory.Area(withExtension), file));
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

struct MixCase {
  const char* label;
  bool readerHasExtension;
  std::vector<bool> writersHaveExtension;  // one writer per operation, in turn
  std::uint32_t operations;
  bool replayable;
};

class JournalMixTest : public ::testing::TestWithParam<MixCase> {};

TEST_P(JournalMixTest, ReadersReplayWhatSomePlaceHolds) {
  const MixCase& c = GetParam();
  AreaMemory memory;
  ChangeJournal reader = JournalOn(memory, c.readerHasExtension);
  std::vector<ChangeJournal> writers;
  for (bool extension : c.writersHaveExtension)
    writers.push_back(JournalOn(memory, extension));
  ChangeJournal elsewhere = JournalOn(memory, true, kOtherFile);
  // Far more than either ring holds, before the reader looks.
  for (std::uint32_t i = 0; i < ChangeJournal::kLongEntries + 10; ++i)
    Write(elsewhere, 0);
  const std::uint64_t seen = reader.Counter();
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < c.operations; ++i) {
    Write(writers[i % writers.size()], 1000 + i);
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
    Cases, JournalMixTest,
    ::testing::Values(
        MixCase{"newWritersLongLag",
                true,
                {true},
                ChangeJournal::kLongEntries,
                true},
        MixCase{"newWritersPastTheLongRing",
                true,
                {true},
                ChangeJournal::kLongEntries + 1,
                false},
        MixCase{"newWritersEarlierReader",
                false,
                {true},
                ChangeJournal::kEntries,
                true},
        MixCase{"newWritersEarlierReaderPastItsRing",
                false,
                {true},
                ChangeJournal::kEntries + 1,
                false},
        MixCase{"earlierWriters", true, {false}, ChangeJournal::kEntries, true},
        MixCase{"earlierWritersPastTheFirstRing",
                true,
                {false},
                ChangeJournal::kEntries + 1,
                false},
        MixCase{"takingTurns",
                true,
                {true, false, true},
                ChangeJournal::kEntries,
                true},
        MixCase{"takingTurnsPastTheFirstRing",
                true,
                {true, false},
                ChangeJournal::kEntries + 60,
                false}),
    [](const ::testing::TestParamInfo<MixCase>& info) {
      return std::string(info.param.label);
    });

// An entry that a writer opened but never finished (it was killed) is
// never replayed, in either place.
TEST(JournalMixTest, AnUnfinishedEntryIsLostForEveryReader) {
  for (bool writerHasExtension : {true, false}) {
    AreaMemory memory;
    ChangeJournal newReader = JournalOn(memory, true);
    ChangeJournal earlierReader = JournalOn(memory, false);
    ChangeJournal writer = JournalOn(memory, writerHasExtension);
    const std::uint64_t seen = newReader.Counter();
    Write(writer, 1);
    writer.Begin();
    writer.Note(ChangeKind::kCookieSlot, 2);
    EXPECT_EQ(Look(newReader, seen), ChangeJournal::Status::kLost);
    EXPECT_EQ(Look(earlierReader, seen), ChangeJournal::Status::kLost);
    EXPECT_EQ(Look(newReader, seen + 1), ChangeJournal::Status::kLost);
  }
}

}  // namespace
}  // namespace vornelix
