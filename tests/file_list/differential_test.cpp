// The indexes change no answer and no byte: one random sequence of
// operations, spread over several lists on one directory (in one process,
// and in several real processes that take turns), runs once with the
// indexes and once with plain scans, and gives the same answers and the
// same file after every operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/work_count.h"
#include "file_list/file_tc_list.h"
#include "inspect/data_file_session.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/list_variants.h"
#include "support/temp_dir.h"
#include "support/word_store.h"

namespace vornelix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

struct Operation {
  enum Kind { kAdd, kRemoveOne, kRemoveGroup, kRemoveAll } kind;
  std::string group;
  std::string cookie;
  int list;  // which list (or process) runs it
};

// A name of the small universe, in a random case; now and then one of 255
// or 256 bytes, so that slots fill and the file grows.
std::string RandomName(std::mt19937& random, char prefix, int universe) {
  std::string name(1, prefix);
  name += std::to_string(random() % universe);
  if (random() % 23 == 0) name += std::string(250 + random() % 10, 'w');
  for (char& c : name) {
    if (c >= 'a' && c <= 'z' && random() % 2 == 0)
      c = static_cast<char>(c - 32);
  }
  return name;
}

// The same sequence for the same seed, in every process.
std::vector<Operation> Sequence(unsigned seed, int count, int lists) {
  std::mt19937 random(seed);
  std::vector<Operation> operations;
  int list = 0;
  for (int i = 0; i < count; ++i) {
    if (random() % 4 == 0) list = static_cast<int>(random() % lists);
    Operation op{Operation::kAdd, RandomName(random, 'g', 9),
                 RandomName(random, 'c', 40), list};
    const unsigned roll = random() % 100;
    if (roll < 25)
      op.kind = Operation::kRemoveOne;
    else if (roll < 31)
      op.kind = Operation::kRemoveGroup;
    else if (roll < 32)
      op.kind = Operation::kRemoveAll;
    operations.push_back(op);
  }
  return operations;
}

// 1 or 0 for an add, 2 for a removal.
int Run(TCList& list, const Operation& op) {
  switch (op.kind) {
    case Operation::kAdd:
      return list.Add(op.group.c_str(), op.cookie.c_str()) ? 1 : 0;
    case Operation::kRemoveOne:
      list.Remove(op.group.c_str(), op.cookie.c_str());
      break;
    case Operation::kRemoveGroup:
      list.Remove(op.group.c_str(), nullptr);
      break;
    case Operation::kRemoveAll:
      list.Remove(nullptr, op.cookie.c_str());
      break;
  }
  return 2;
}

// The data file's bytes as one number, read under the lock.
std::uint64_t FileDigest(const std::string& dir) {
  DataFileSession session;
  if (session.Open(dir.c_str()) != DataFileSession::OpenResult::kOpened)
    return 0;
  std::uint64_t hash = 1469598103934665603ull;
  for (std::uint32_t i = 0; i < session.SizeWords(); ++i) {
    hash = (hash ^ session.Words()[i]) * 1099511628211ull;
  }
  return hash ^ session.FileBytes();
}

// One line per operation: its index, its answer, the digest after it.
using Log = std::vector<std::string>;

std::string LogLine(int index, int answer, std::uint64_t digest) {
  std::ostringstream line;
  line << index << ' ' << answer << ' ' << digest;
  return line.str();
}

void ExpectSameLogs(const Log& indexed, const Log& plain) {
  ASSERT_EQ(indexed.size(), plain.size());
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    ASSERT_EQ(indexed[i], plain[i]) << "after operation " << i;
  }
}

Log RunInOneProcess(const std::vector<Operation>& operations, int lists,
                    bool plain) {
  testing::ScopedListVariant mode(plain, plain);
  TempDir dir;
  std::vector<std::unique_ptr<FileTCList>> all;
  for (int k = 0; k < lists; ++k) {
    all.push_back(std::make_unique<FileTCList>(dir.path().c_str()));
  }
  Log log;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& op = operations[i];
    const int answer = Run(*all[op.list], op);
    log.push_back(LogLine(static_cast<int>(i), answer, FileDigest(dir.path())));
  }
  return log;
}

TEST(DifferentialTest, ListsInOneProcessAnswerAndWriteAlike) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<Operation> operations = Sequence(seed, 700, 3);
    const Log indexed = RunInOneProcess(operations, 3, false);
    const Log plain = RunInOneProcess(operations, 3, true);
    ExpectSameLogs(indexed, plain);
  }
}

// The i-th of 1200 adds that need many chunks each (a group table of long
// names that grows by half its size, runs of long new cookies).
constexpr int kManyChunkAdds = 1200;
void ManyChunkAdd(int i, std::mt19937& random, std::string* group,
                  std::string* cookie) {
  *group = "group " + std::to_string(i % 600);
  group->resize(255 - i % 7, 'g');
  *cookie = "cookie " + std::to_string(random() % 900);
  cookie->resize(1 + random() % 255, 'c');
}

// Growing by all the chunks at once writes the file that growing a chunk
// at a time writes.
TEST(DifferentialTest, GrowthAtOnceWritesTheFileOfGrowthChunkByChunk) {
  TempDir atOnceDir, byChunkDir;
  std::unique_ptr<FileTCList> atOnce, byChunk;
  {
    testing::ScopedListVariant variant(false, false);
    atOnce = std::make_unique<FileTCList>(atOnceDir.path().c_str());
  }
  {
    testing::ScopedListVariant variant(false, true);
    byChunk = std::make_unique<FileTCList>(byChunkDir.path().c_str());
  }
  std::mt19937 random(11);
  for (int i = 0; i < kManyChunkAdds; ++i) {
    std::string group, cookie;
    ManyChunkAdd(i, random, &group, &cookie);
    ASSERT_EQ(atOnce->Add(group.c_str(), cookie.c_str()),
              byChunk->Add(group.c_str(), cookie.c_str()));
    if (i % 100 == 99) {
      ASSERT_EQ(FileDigest(atOnceDir.path()), FileDigest(byChunkDir.path()))
          << i;
    }
  }
  atOnce.reset();
  byChunk.reset();
  EXPECT_EQ(testing::ReadFileBytes(atOnceDir.File(DataFile::kFileName)),
            testing::ReadFileBytes(byChunkDir.File(DataFile::kFileName)));
}

// The same adds, counted: an add that needs room sets the file's length
// once, however many chunks it needs, where growing a chunk at a time
// sets it once per chunk.
TEST(DifferentialTest, GrowthAtOnceSetsTheLengthOncePerAdd) {
  for (bool chunkByChunk : {false, true}) {
    SCOPED_TRACE(chunkByChunk ? "chunk by chunk" : "at once");
    TempDir dir;
    const std::string path = dir.File(DataFile::kFileName);
    std::unique_ptr<FileTCList> list;
    {
      testing::ScopedListVariant variant(false, chunkByChunk);
      list = std::make_unique<FileTCList>(dir.path().c_str());
    }
    std::mt19937 random(11);
    std::uint64_t mostChunks = 0;
    std::uint64_t mostSteps = 0;
    for (int i = 0; i < kManyChunkAdds; ++i) {
      std::string group, cookie;
      ManyChunkAdd(i, random, &group, &cookie);
      const std::uint64_t before = testing::FileSize(path);
      WorkCount work;
      workcount::Watch(&work);
      list->Add(group.c_str(), cookie.c_str());
      workcount::Watch(nullptr);
      const std::uint64_t chunks =
          (testing::FileSize(path) - before) / kFileChunkBytes;
      mostChunks = std::max(mostChunks, chunks);
      mostSteps = std::max(mostSteps, work.fileLengthsSet);
      ASSERT_EQ(work.fileLengthsSet, chunkByChunk ? chunks : chunks != 0)
          << "add " << i << " grew the file by " << chunks << " chunks";
    }
    // The workload does need adds of many chunks each.
    EXPECT_GE(mostChunks, 3u);
    EXPECT_EQ(mostSteps, chunkByChunk ? mostChunks : 1u);
  }
}

std::string TurnFile(const std::string& turns, std::size_t index) {
  return turns + "/turn-" + std::to_string(index);
}

// args: dir, seed, count, processes, me, plain (0 or 1), turns dir, log.
// Runs the operations of the sequence that fall to `me`, each once the
// previous one is done (its turn file exists), and logs them.
VORNELIX_CHILD(perf_differential_worker) {
  const std::string dir = args.at(0);
  const std::vector<Operation> operations =
      Sequence(static_cast<unsigned>(std::atoi(args.at(1).c_str())),
               std::atoi(args.at(2).c_str()), std::atoi(args.at(3).c_str()));
  const int me = std::atoi(args.at(4).c_str());
  testing::ListVariants::Set(args.at(5) == "1", args.at(5) == "1");
  const std::string turns = args.at(6);
  std::ofstream log(args.at(7));
  if (!testing::WaitForFile(TurnFile(turns, 0))) return 2;
  FileTCList list(dir.c_str());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i].list != me) continue;
    if (!testing::WaitForFile(TurnFile(turns, i))) return 3;
    const int answer = Run(list, operations[i]);
    log << LogLine(static_cast<int>(i), answer, FileDigest(dir)) << '\n';
    log.flush();
    testing::WriteFileBytes(TurnFile(turns, i + 1), {});
  }
  return 0;
}

// `image`, when given, is the data file to start from.
Log RunInProcesses(unsigned seed, int count, int processes, bool plain,
                   const testing::Words* image = nullptr) {
  TempDir dir;
  TempDir turns;
  TempDir logs;
  if (image != nullptr)
    testing::WriteWords(dir.File(DataFile::kFileName), *image);
  // Every process attaches before the first operation: the file exists.
  { FileTCList create(dir.path().c_str()); }
  std::vector<ChildProcess> children;
  for (int k = 0; k < processes; ++k) {
    children.push_back(ChildProcess::Start(
        "perf_differential_worker",
        {dir.path(), std::to_string(seed), std::to_string(count),
         std::to_string(processes), std::to_string(k), plain ? "1" : "0",
         turns.path(), logs.File("log-" + std::to_string(k))}));
  }
  testing::WriteFileBytes(TurnFile(turns.path(), 0), {});
  for (ChildProcess& child : children) EXPECT_EQ(child.Wait(), 0);
  Log log(static_cast<std::size_t>(count));
  for (int k = 0; k < processes; ++k) {
    std::ifstream in(logs.File("log-" + std::to_string(k)));
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t index = std::stoul(line.substr(0, line.find(' ')));
      if (index < log.size()) log[index] = line;
    }
  }
  return log;
}

TEST(DifferentialTest, ProcessesTakingTurnsAnswerAndWriteAlike) {
  const unsigned seed = 41;
  const int count = 360;
  const Log indexed = RunInProcesses(seed, count, 3, false);
  const Log plain = RunInProcesses(seed, count, 3, true);
  for (const std::string& line : indexed) ASSERT_FALSE(line.empty());
  ExpectSameLogs(indexed, plain);
}

// A data file whose free list is many blocks of 2 to 129 words, each
// behind a few words that nobody holds, in front of free space at the end:
// every table that grows or moves takes the lowest block that fits.
testing::Words FragmentedImage() {
  testing::WordStore store;
  store.Add("g0", "c0");
  store.GrowChunks(30);
  testing::Words& words = store.words;
  std::uint32_t link = layout::kFreeListHeadIndex;
  while (words[words[link] + layout::kFreeNextOffset] != 0) {
    link = words[link] + layout::kFreeNextOffset;
  }
  const auto end = static_cast<std::uint32_t>(words.size());
  std::mt19937 random(13);
  std::uint32_t at = words[link];
  while (at + 200 < end - end / 3) {
    const auto size = static_cast<std::uint32_t>(2 + random() % 128);
    words[link] = at;
    words[at + layout::kFreeSizeOffset] = size;
    link = at + layout::kFreeNextOffset;
    at += size + 2 + 2 * static_cast<std::uint32_t>(random() % 3);
  }
  words[link] = at;
  words[at + layout::kFreeNextOffset] = 0;
  words[at + layout::kFreeSizeOffset] = end - at;
  return words;
}

// Over that free list the processes' indexes of it, each kept in step with
// the others' changes through the journal, choose every block that a walk
// of the list chooses.
TEST(DifferentialTest, ProcessesTakingTurnsOverAFragmentedFreeListWriteAlike) {
  const testing::Words image = FragmentedImage();
  const Log indexed = RunInProcesses(43, 300, 2, false, &image);
  const Log plain = RunInProcesses(43, 300, 2, true, &image);
  for (const std::string& line : indexed) ASSERT_FALSE(line.empty());
  ExpectSameLogs(indexed, plain);
}

}  // namespace
}  // namespace vornelix
