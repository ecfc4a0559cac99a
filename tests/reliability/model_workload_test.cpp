// Model-checked random workloads: long seeded sequences of adds and
// removes (all three forms, names in random case variants, 1 to 256 bytes,
// bytes 0x80 to 0xFF included), every answer compared with a plain model of
// the entry set, and the structural check run after every operation.
//
// VORNELIX_SEED repeats a run (the seed is printed with every failure);
// VORNELIX_MODEL_OPS makes the runs longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/work_count.h"
#include "file_list/file_tc_list.h"
#include "lists/memory_tc_list.h"
#include "support/child_process.h"
#include "support/file_lock.h"
#include "support/file_snapshot.h"
#include "support/list_ops.h"
#include "support/namespace_worker.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace reliability {
namespace {

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10)
                                            : fallback;
}

std::uint64_t RunSeed() {
  const std::uint64_t fixed = EnvironmentNumber("VORNELIX_SEED", 0);
  if (fixed != 0) return fixed;
  std::random_device device;
  return (std::uint64_t{device()} << 32 | device()) | 1;
}

std::uint64_t OpsPerRun() {
  return EnvironmentNumber("VORNELIX_MODEL_OPS", 1500);
}

// A name byte: never 0; ASCII letters, other ASCII, and bytes from 0x80.
char RandomByte(Random& random) {
  const std::uint32_t roll = random.Below(100);
  if (roll < 40) return static_cast<char>('a' + random.Below(26));
  if (roll < 70) return static_cast<char>(0x80 + random.Below(0x80));
  return static_cast<char>(1 + random.Below(0x7F));
}

// A name of `prefix` and random bytes: mostly short, often exactly 255 or
// 256 bytes long (the lengths where the file-backed list's slots end).
std::string RandomName(Random& random, const std::string& prefix) {
  const std::uint32_t roll = random.Below(100);
  std::size_t length = 1 + random.Below(24);
  if (roll < 10)
    length = 255;
  else if (roll < 20)
    length = 256;
  else if (roll < 30)
    length = 25 + random.Below(230);
  length = std::max(length, prefix.size() + 1);
  std::string name = prefix;
  while (name.size() < length) name += RandomByte(random);
  return name;
}

// Names to draw from: random ones, and families of long names that the two
// kinds of list tell apart differently (256 bytes sharing their first 255,
// and those 255 alone).
std::vector<std::string> NamePool(Random& random, std::size_t count,
                                  const std::string& prefix) {
  std::vector<std::string> pool;
  while (pool.size() + 3 <= count) {
    pool.push_back(RandomName(random, prefix));
    if (random.Below(4) == 0) {
      const std::string stem =
          RandomName(random, prefix).substr(0, 255) + std::string(255, 'k');
      const std::string base = stem.substr(0, 255);
      pool.push_back(base + "x");
      pool.push_back(base + "\xE9");
      pool.push_back(base);
    }
  }
  while (pool.size() < count) pool.push_back(RandomName(random, prefix));
  return pool;
}

// A name that differs from `name` only in bit 0x20 of bytes that are no
// ASCII letters (0xC9 against 0xE9, '@' against '`'): a different name,
// since only ASCII letters fold.
std::string LookAlike(std::string name, std::size_t keep, Random& random) {
  for (std::size_t i = keep; i < name.size(); ++i) {
    char& c = name[i];
    const char flipped = static_cast<char>(c ^ 0x20);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && flipped != '\0' && random.Below(4) == 0) c = flipped;
  }
  return name;
}

// How a pool's names may vary: in the case of ASCII letters always, and
// with look-alikes of every byte past the first `exactBytes` (a process's
// prefix, which keeps its names apart from the others') unless `lookAlikes`
// is off.
struct Variation {
  bool lookAlikes = true;
  std::size_t exactBytes = 0;
};

// A name of the pool in a random case variant, now and then a look-alike.
std::string Pick(Random& random, const std::vector<std::string>& pool,
                 const Variation& variation) {
  std::string name =
      pool[random.Below(static_cast<std::uint32_t>(pool.size()))];
  if (variation.lookAlikes && random.Below(8) == 0) {
    name = LookAlike(name, variation.exactBytes, random);
  }
  return RandomCase(name, random);
}

// One random operation on names of the pools; `allowRemoveAll` only where
// no other process keeps entries of its own.
Op RandomOp(Random& random, const std::vector<std::string>& groups,
            const std::vector<std::string>& cookies, bool allowRemoveAll,
            const Variation& variation = Variation()) {
  const std::uint32_t roll = random.Below(1000);
  if (allowRemoveAll && roll < 8) return RemoveAllOp();
  auto group = [&] { return Pick(random, groups, variation); };
  auto cookie = [&] { return Pick(random, cookies, variation); };
  if (roll < 120) return RemoveGroupOp(group());
  if (roll < 450) {
    std::string g = group();
    return RemoveOp(g, cookie());
  }
  std::string g = group();
  return AddOp(g, cookie());
}

std::string Describe(const Op& op) {
  std::ostringstream text;
  text << OpKindName(op.kind) << " (" << op.group.size() << "-byte group, "
       << op.cookie.size() << "-byte cookie)";
  return text.str();
}

// Both kinds of list in lockstep against two models: the process-local
// list compares whole names, the file-backed one their first 255 bytes.
TEST(ModelWorkloadTest, BothKindsOfListAgreeWithTheModelAtEveryStep) {
  const std::uint64_t seed = RunSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VORNELIX_SEED repeats it)");
  Random random(seed);
  const std::vector<std::string> groups = NamePool(random, 10, "");
  const std::vector<std::string> cookies = NamePool(random, 30, "");
  TempDir dir;
  FileTCList fileList(dir.path().c_str());
  MemoryTCList memoryList;
  EntrySet fileModel;
  EntrySet memoryModel;

  // Where the lock has a coordination area, re-adds of listed entries run
  // over the way that answers without the lock.
  const bool hasArea = testing::DataFileLockView(dir.path()).HasArea();
  WorkCount work;
  const std::uint64_t ops = OpsPerRun();
  for (std::uint64_t i = 0; i < ops; ++i) {
    const Op op = RandomOp(random, groups, cookies, true);
    SCOPED_TRACE("operation " + std::to_string(i) + ": " + Describe(op));
    workcount::Watch(&work);
    const auto answer = RunOp(fileList, op);
    workcount::Watch(nullptr);
    ASSERT_EQ(answer, ApplyOp(op, &fileModel, FoldedAsStored));
    ASSERT_EQ(RunOp(memoryList, op), ApplyOp(op, &memoryModel, Folded));

    const FileImage image = ReadFileImage(dir.path());
    for (const Problem& problem : ProblemsOf(image.words)) {
      FAIL() << ProblemKindName(problem.kind) << ": " << problem.text;
    }
    std::vector<Entry> pairs;
    ASSERT_TRUE(ReadPairs(image.words, &pairs));
    ASSERT_EQ(pairs.size(), fileModel.size());
    ASSERT_TRUE(AsSet(pairs) == fileModel);
  }
  if (hasArea && ops >= 1000) {
    EXPECT_GT(work.answeredWithoutLock, 0u);
  }
}

// --- Several processes at once on one directory. Each has names of its own
// (a prefix that no other process's names fold to), whose answers it
// predicts exactly, and shares a few names with the others, whose answers
// only the final state can judge.

const char kSharedPrefix[] = "shared ";

std::vector<std::string> SharedNames(const char* kind, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(kSharedPrefix + std::string(kind) + " " +
                    std::to_string(i));
  }
  return names;
}

std::string OwnPrefix(int process) {
  return "p" + std::to_string(process) + ":";
}

// Lines "add|remove|group GROUP-INDEX COOKIE-INDEX" of the shared operations
// one process ran, in its order.
void LogShared(std::ofstream& log, const Op& op, int group, int cookie) {
  const char* kind = op.kind == OpKind::kAdd         ? "add"
                     : op.kind == OpKind::kRemoveOne ? "remove"
                                                     : "group";
  log << kind << ' ' << group << ' ' << cookie << '\n';
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (Folded(names[i]) == Folded(name)) return static_cast<int>(i);
  }
  return -1;
}

// args: dir, seed, process number, operations, shared log, check (0 or 1).
VORNELIX_CHILD(model_process) {
  const std::string& dir = args.at(0);
  const std::uint64_t seed = std::strtoull(args.at(1).c_str(), nullptr, 10);
  const int process = std::atoi(args.at(2).c_str());
  const std::uint64_t ops = std::strtoull(args.at(3).c_str(), nullptr, 10);
  const bool check = args.at(5) == "1";
  Random random(Mix(seed) ^ static_cast<std::uint64_t>(process + 1));
  const std::vector<std::string> groups =
      NamePool(random, 6, OwnPrefix(process));
  const std::vector<std::string> cookies =
      NamePool(random, 20, OwnPrefix(process));
  const std::vector<std::string> sharedGroups = SharedNames("group", 2);
  const std::vector<std::string> sharedCookies = SharedNames("cookie", 4);
  std::ofstream log(args.at(4), std::ios::binary);
  FileTCList list(dir.c_str());
  EntrySet model;
  for (std::uint64_t i = 0; i < ops; ++i) {
    const bool shared = random.Below(4) == 0;
    Variation own;
    own.exactBytes = OwnPrefix(process).size();
    Variation exact;
    exact.lookAlikes = false;  // the log names shared names by index
    const Op op =
        shared ? RandomOp(random, sharedGroups, sharedCookies, false, exact)
               : RandomOp(random, groups, cookies, false, own);
    const bool answer = RunOp(list, op);
    if (shared) {
      LogShared(log, op, IndexOf(sharedGroups, op.group),
                IndexOf(sharedCookies, op.cookie));
    } else if (answer != ApplyOp(op, &model, FoldedAsStored)) {
      std::fprintf(
          stderr, "process %d, seed %llu, operation %llu: %s answered %d\n",
          process, static_cast<unsigned long long>(seed),
          static_cast<unsigned long long>(i), Describe(op).c_str(), answer);
      return 1;
    }
    if (check) {
      for (const Problem& problem : ProblemsOf(ReadFileImage(dir).words)) {
        std::fprintf(stderr,
                     "process %d, seed %llu, after operation %llu: %s\n",
                     process, static_cast<unsigned long long>(seed),
                     static_cast<unsigned long long>(i), problem.text.c_str());
        return 1;
      }
    }
  }
  // Nobody else touches these names: the file holds exactly the model.
  std::vector<Entry> pairs;
  if (!ReadPairs(ReadFileImage(dir).words, &pairs)) return 1;
  EntrySet own;
  for (const Entry& entry : pairs) {
    if (entry.first.compare(0, OwnPrefix(process).size(), OwnPrefix(process)) ==
        0) {
      own.insert(entry);
    }
  }
  if (own != model) {
    std::fprintf(
        stderr, "process %d, seed %llu: %zu own entries listed, %zu expected\n",
        process, static_cast<unsigned long long>(seed), own.size(),
        model.size());
    return 1;
  }
  return 0;
}

// For each shared entry, what each process did to it last: the final state
// must be what at least one of them left.
struct LastTouch {
  bool added = false;
  bool removed = false;
};

void ReadSharedLog(
    const std::string& path,
    std::vector<std::vector<int>>* last /* [g][c]: 0, 1 add, 2 removal */) {
  std::ifstream in(path, std::ios::binary);
  std::string kind;
  int group = 0, cookie = 0;
  while (in >> kind >> group >> cookie) {
    for (int c = 0; c < static_cast<int>((*last)[group].size()); ++c) {
      if (kind == "group" || c == cookie) {
        (*last)[group][c] = kind == "add" ? 1 : 2;
      }
    }
  }
}

TEST(ModelWorkloadTest, ProcessesAtOnceKeepTheirOwnEntriesExactly) {
  const std::uint64_t seed = RunSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VORNELIX_SEED repeats it)");
  const int kProcesses = 4;
  const std::uint64_t ops = std::max<std::uint64_t>(OpsPerRun() / 5, 50);
  TempDir dir;
  FileTCList(dir.path().c_str());  // created before the processes race
  std::vector<ChildProcess> processes;
  for (int p = 0; p < kProcesses; ++p) {
    processes.push_back(ChildProcess::Start(
        "model_process",
        {dir.path(), std::to_string(seed), std::to_string(p),
         std::to_string(ops), dir.File("shared " + std::to_string(p)),
         p == 0 ? "1" : "0"}));
  }
  for (ChildProcess& process : processes) EXPECT_EQ(process.Wait(), 0);

  const FileImage image = ReadFileImage(dir.path());
  for (const Problem& problem : ProblemsOf(image.words)) {
    ADD_FAILURE() << ProblemKindName(problem.kind) << ": " << problem.text;
  }
  std::vector<Entry> pairs;
  ASSERT_TRUE(ReadPairs(image.words, &pairs));
  const EntrySet listed = AsSet(pairs);
  const std::vector<std::string> sharedGroups = SharedNames("group", 2);
  const std::vector<std::string> sharedCookies = SharedNames("cookie", 4);
  std::vector<std::vector<std::vector<int>>> last(
      kProcesses, std::vector<std::vector<int>>(2, std::vector<int>(4, 0)));
  for (int p = 0; p < kProcesses; ++p) {
    ReadSharedLog(dir.File("shared " + std::to_string(p)), &last[p]);
  }
  for (int g = 0; g < 2; ++g) {
    for (int c = 0; c < 4; ++c) {
      LastTouch touch;
      for (int p = 0; p < kProcesses; ++p) {
        touch.added |= last[p][g][c] == 1;
        touch.removed |= last[p][g][c] == 2;
      }
      const bool isListed = listed.count(Entry{Folded(sharedGroups[g]),
                                               Folded(sharedCookies[c])}) != 0;
      EXPECT_TRUE(isListed ? touch.added : touch.removed || !touch.added)
          << "shared entry " << g << "/" << c << " is "
          << (isListed ? "listed" : "absent")
          << ", which no process's last operation on it left";
    }
  }
}

}  // namespace
}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
