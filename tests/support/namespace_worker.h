// A worker process for the multi-process tests: it runs a long, seeded
// sequence of operations on names of its own (no other process touches
// them), so it can predict every answer exactly, and keeps a journal of the
// operations acknowledged, so that a worker killed at any moment can be
// started again and go on where it was.
//
// Operation i of worker w is a function of (seed, w, i) alone. The journal
// has one line per acknowledged operation, written and closed as soon as it
// returned. A restarted worker runs the first operation that has no line
// again without judging its answer: every operation is idempotent in its
// effect (an add leaves the entry listed, a removal leaves it absent,
// whatever was there), so the entry set is certain again afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "file_list/file_tc_list.h"
#include "support/file_snapshot.h"
#include "support/list_ops.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace reliability {

// splitmix64: a small, good generator whose state is one number, so that
// every operation can be derived from its coordinates.
inline std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t Next() { return Mix(state++); }
  // A number in [0, bound).
  std::uint32_t Below(std::uint32_t bound) {
    return static_cast<std::uint32_t>(Next() % bound);
  }

 private:
  std::uint64_t state;
};

// The name with each ASCII letter's case chosen at random.
inline std::string RandomCase(std::string name, Random& random) {
  for (char& c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && random.Below(2) == 0) c = static_cast<char>(c ^ 0x20);
  }
  return name;
}

struct WorkerPlan {
  std::uint64_t seed = 1;
  int worker = 0;
  int groups = 4;
  int cookies = 16;
  // Workers are killed: a pair of this one may then stand twice, where
  // another was killed while the pairs after one it removed moved down
  // (the file check after such a run allows repeats). Its entries are then
  // compared as a set; a repeat that an add made shows as a wrong answer.
  bool workersKilled = false;
};

inline std::string WorkerPrefix(int worker) {
  return "w" + std::to_string(worker) + " ";
}

inline Op WorkerOp(const WorkerPlan& plan, std::uint64_t index) {
  Random random(Mix(plan.seed) ^
                Mix(static_cast<std::uint64_t>(plan.worker) << 40 | index));
  const std::string prefix = WorkerPrefix(plan.worker);
  std::string group = RandomCase(
      prefix + "group " + std::to_string(random.Below(plan.groups)), random);
  std::string cookie = RandomCase(
      prefix + "cookie " + std::to_string(random.Below(plan.cookies)), random);
  const std::uint32_t roll = random.Below(100);
  if (roll < 60) return AddOp(group, cookie);
  if (roll < 92) return RemoveOp(group, cookie);
  return RemoveGroupOp(group);
}

// The number of complete lines of the journal, read only: for a watcher
// while the worker may still be writing.
inline std::uint64_t CountJournal(const std::string& path) {
  if (!FileExists(path)) return 0;
  std::uint64_t lines = 0;
  for (unsigned char byte : ReadFileBytes(path)) lines += byte == '\n';
  return lines;
}

// The number of complete lines of the journal. A line cut short by a kill
// is dropped from the file, so that the next line starts afresh; only for
// the worker itself, or once it has ended.
inline std::uint64_t ReadJournal(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (FileExists(path)) bytes = ReadFileBytes(path);
  std::size_t complete = bytes.size();
  while (complete > 0 && bytes[complete - 1] != '\n') --complete;
  if (complete != bytes.size()) {
    bytes.resize(complete);
    WriteFileBytes(path, bytes);
  }
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < complete; ++i) lines += bytes[i] == '\n';
  return lines;
}

inline void Acknowledge(const std::string& path, std::uint64_t index) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << index << '\n';
}

// Where the worker writes what went wrong, since a parent that kills it
// may never see its exit code.
inline std::string WrongAnswersFile(const std::string& journal) {
  return journal + ".wrong";
}

inline void ReportWrong(const std::string& journal, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::ofstream out(WrongAnswersFile(journal),
                    std::ios::app | std::ios::binary);
  out << text << '\n';
}

// The worker's entries in the file, folded, compared with its model.
inline bool VerifyNamespace(const std::string& dir, const WorkerPlan& plan,
                            const EntrySet& model, const std::string& journal) {
  const std::string prefix = Folded(WorkerPrefix(plan.worker));
  std::vector<Entry> pairs;
  if (!ReadPairs(ReadFileImage(dir).words, &pairs)) {
    ReportWrong(journal, "worker " + std::to_string(plan.worker) +
                             ": the file cannot be read");
    return false;
  }
  std::vector<Entry> own;
  for (const Entry& entry : pairs) {
    if (entry.first.compare(0, prefix.size(), prefix) == 0)
      own.push_back(entry);
  }
  const bool countsAgree = own.size() == model.size() || plan.workersKilled;
  if (AsSet(own) == model && countsAgree) return true;
  ReportWrong(journal, "worker " + std::to_string(plan.worker) + ": " +
                           std::to_string(own.size()) + " entries listed, " +
                           std::to_string(model.size()) + " expected");
  return false;
}

// Runs the worker's operations from the first unacknowledged one until
// `endIndex`, then verifies its entries in the file. Exit code 0 when
// every answer and the file agree with the model, 1 otherwise.
inline int RunWorker(const std::string& dir, const WorkerPlan& plan,
                     const std::string& journal, std::uint64_t endIndex) {
  const std::uint64_t acked = ReadJournal(journal);
  EntrySet model;
  for (std::uint64_t i = 0; i < acked; ++i) {
    ApplyToFileModel(WorkerOp(plan, i), &model);
  }
  FileTCList list(dir.c_str());
  for (std::uint64_t i = acked; i < endIndex; ++i) {
    const Op op = WorkerOp(plan, i);
    const bool expected = ApplyToFileModel(op, &model);
    const bool answer = RunOp(list, op);
    // The first operation may have run before, in a killed incarnation.
    if (i != acked && answer != expected) {
      ReportWrong(journal, "worker " + std::to_string(plan.worker) +
                               ", operation " + std::to_string(i) + " (" +
                               OpKindName(op.kind) + " " + op.group + " / " +
                               op.cookie + "): " + (answer ? "true" : "false"));
      return 1;
    }
    Acknowledge(journal, i);
  }
  return VerifyNamespace(dir, plan, model, journal) ? 0 : 1;
}

}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
