// Crash simulation with real processes: a child runs a scenario on a data
// file and ends itself abruptly at crash point k, for every k that the
// scenario reaches; a fresh process then judges the file it left, checks
// every acknowledged operation, and goes on using the file. The unarmed run
// that counts the points also looks at the name slots and the pairs at
// every point: a real kill may land anywhere between two points, so no
// step between two points may both make a slot hold a name and change the
// slot's other bytes (a kill half-way would leave a name that nobody
// stored), and the pair table may list no entry that no operation stored,
// at a point or just before a step's write that lowers the count (a count
// that still covers words written for the shrunk block would make one of
// one pair's group and another's cookie).
//
// Each scenario runs at every width of pair moves that the processor has.
//
// Only a build with numbered crash points (the "crash" preset) can run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/crash_point.h"
#include "file_list/file_tc_list.h"
#include "store/pair_table_kernels.h"
#include "support/child_process.h"
#include "support/data_file.h"
#include "support/file_snapshot.h"
#include "support/list_ops.h"
#include "support/temp_dir.h"

namespace vornelix {
namespace testing {
namespace reliability {
namespace {

using Words = std::vector<std::uint32_t>;

constexpr int kExitCrashed = 77;

enum class Start {
  kFreshFile,
  kNoFile,
  kEmptyFile,
  kZeroChunk,
  kZerosCutShort
};

struct Scenario {
  const char* name;
  Start start;
  std::vector<Op> setup;  // run unarmed before the image is taken
  std::vector<Op> ops;    // run with a crash point armed
  // What the unarmed run must show, so that the scenario covers what its
  // name says: given the words before and after it.
  std::function<bool(const Words&, const Words&)> shows;
  // Changes the file after the setup, as a killed writer or a crafted file
  // leaves it, without changing its entries.
  std::function<void(Words&)> craft = nullptr;
};

std::string Name(const char* prefix, int i) {
  return prefix + std::to_string(i);
}

std::uint32_t Root(const Words& words, std::uint32_t root) {
  return words[MemAlloc::RootCell(root)];
}

bool OnlyRootMoved(const Words& before, const Words& after,
                   std::uint32_t root) {
  for (std::uint32_t r = 0; r < kRootCount; ++r) {
    if ((Root(before, r) != Root(after, r)) != (r == root)) return false;
  }
  return true;
}

std::vector<Op> AddAll(int groups, int cookies, bool groupsInner) {
  std::vector<Op> ops;
  for (int outer = 0; outer < (groupsInner ? cookies : groups); ++outer) {
    for (int inner = 0; inner < (groupsInner ? groups : cookies); ++inner) {
      const int g = groupsInner ? inner : outer;
      const int c = groupsInner ? outer : inner;
      ops.push_back(AddOp(Name("group ", g), Name("cookie ", c)));
    }
  }
  return ops;
}

// `pairs` entries, each with a cookie of its own, the groups taking turns:
// no group shares a cookie with another, so a pair made of one entry's
// group and another's cookie is one that nobody stored.
std::vector<Op> AddInTurns(int groups, int pairs) {
  std::vector<Op> ops;
  for (int k = 0; k < pairs; ++k) {
    ops.push_back(AddOp(Name("group ", k % groups), Name("cookie ", k)));
  }
  return ops;
}

std::vector<Op> Concat(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The words of a data file image as heap and tables.
struct ImageTables {
  explicit ImageTables(Words& words)
      : heap(words.data(), static_cast<std::uint32_t>(words.size())),
        groups(&heap, words.data() + MemAlloc::RootCell(layout::kGroupRoot),
               false, 0u),
        cookies(&heap, words.data() + MemAlloc::RootCell(layout::kCookieRoot),
                false, 0u),
        pairs(&heap, words.data() + MemAlloc::RootCell(layout::kPairRoot),
              false) {}
  MemAlloc heap;
  NameTable groups;
  NameTable cookies;
  PairTable pairs;
};

std::uint32_t PairCount(Words words) {
  return ImageTables(words).pairs.Count();
}

// Lists the pair (group, cookie) `copies` more times, as a writer killed
// while pairs moved down leaves a pair twice: each copy is appended, then
// changes places with a pair further down, so that the copies lie apart.
std::function<void(Words&)> CopyPair(const char* group, const char* cookie,
                                     int copies) {
  return [=](Words& words) {
    ImageTables tables(words);
    const std::uint32_t a = tables.groups.Find(group);
    const std::uint32_t b = tables.cookies.Find(cookie);
    const std::uint32_t listed = tables.pairs.Count();
    if (tables.pairs.Find(a, b) == kNotFound) std::abort();
    for (int i = 0; i < copies; ++i) tables.pairs.AppendNew(a, b);
    std::uint32_t* at =
        words.data() + tables.pairs.BlockIndex() + layout::PairGroupOffset(0);
    for (int i = 0; i < copies; ++i) {
      const std::uint32_t copy = listed + i;
      const std::uint32_t place = listed * (i + 1) / (copies + 1);
      std::swap(at[2 * copy], at[2 * place]);
      std::swap(at[2 * copy + 1], at[2 * place + 1]);
    }
  };
}

// Leaves the bytes of `stale` after the first byte of the lowest empty
// group slot, as a writer killed while it cleared the slot leaves them.
std::function<void(Words&)> LeaveStaleBytes(const std::string& stale) {
  return [=](Words& words) {
    ImageTables tables(words);
    const NameTable::SlotArray slots = tables.groups.Slots();
    for (std::uint32_t slot = 0; slot < slots.count; ++slot) {
      unsigned char* bytes = slots.bytes + std::size_t{slot} * kNameSlotBytes;
      if (bytes[0] != 0) continue;
      std::memcpy(bytes + 1, stale.c_str() + 1, stale.size() - 1);
      return;
    }
    std::abort();
  };
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"first add with file growth",
       Start::kFreshFile,
       {},
       {AddOp("g", "x")},
       [](const Words& before, const Words& after) {
         return before.size() == kFileChunkWords &&
                after.size() == 2 * kFileChunkWords;
       }},
      // 20 groups fill the group table; the 21st grows it to 31 slots, and
      // the cookie table's old place behind it is too small.
      {"name table grows and moves",
       Start::kFreshFile,
       AddAll(20, 1, false),
       {AddOp("group 20", "cookie 0")},
       [](const Words& before, const Words& after) {
         return Root(before, layout::kGroupRoot) !=
                Root(after, layout::kGroupRoot);
       }},
      // The pair table grows in place into the free block behind it until
      // that is used up, then moves.
      {"pair table moves",
       Start::kFreshFile,
       AddAll(18, 2, false),
       {AddOp("group 18", "cookie 0")},
       [](const Words& before, const Words& after) {
         return OnlyRootMoved(before, after, layout::kPairRoot);
       }},
      {"remove one pair from the middle",
       Start::kFreshFile,
       AddAll(1, 10, false),
       {RemoveOp("group 0", "cookie 4")},
       [](const Words&, const Words&) { return true; }},
      // Long enough that the later pairs move eight at a time as well as
      // one by one; the group's pairs move by fewer places than eight, so
      // a run's source overlaps its target.
      {"remove one pair before many",
       Start::kFreshFile,
       AddAll(1, 24, false),
       {RemoveOp("group 0", "cookie 2")},
       [](const Words&, const Words&) { return true; }},
      {"remove a group before many",
       Start::kFreshFile,
       AddAll(5, 6, false),
       {RemoveGroupOp("group 1")},
       [](const Words&, const Words&) { return true; }},
      {"remove a group",
       Start::kFreshFile,
       AddAll(3, 4, true),
       {RemoveGroupOp("group 1")},
       [](const Words&, const Words&) { return true; }},
      // The groups take turns and share no cookie: the word that becomes
      // the shrunk table's padding lies in a pair that the count must no
      // longer cover, or it lists the last group with a cookie it never
      // had.
      {"remove a group that shares no cookie",
       Start::kFreshFile,
       AddInTurns(3, 9),
       {RemoveGroupOp("group 1")},
       [](const Words& before, const Words& after) {
         return PairCount(before) == PairCount(after) + 3;
       }},
      {"remove a group that shares no cookie, before many",
       Start::kFreshFile,
       AddInTurns(5, 40),
       {RemoveGroupOp("group 1")},
       [](const Words& before, const Words& after) {
         return PairCount(before) == PairCount(after) + 8;
       }},
      {"remove everything",
       Start::kFreshFile,
       AddAll(3, 4, true),
       {RemoveAllOp()},
       [](const Words&, const Words&) { return true; }},
      {"a sequence of operations",
       Start::kFreshFile,
       {AddOp("a", "1")},
       Concat({AddOp("a", "2"), AddOp("b", "1"), RemoveOp("a", "1")},
              {AddOp("c", "3"), AddOp("c", "4"), RemoveGroupOp("b"),
               AddOp("b", "5"), RemoveOp("c", "3"), RemoveOp("c", "4")}),
       [](const Words&, const Words&) { return true; }},
      {"initialise a new file, then add",
       Start::kNoFile,
       {},
       {AddOp("g", "x")},
       [](const Words&, const Words& after) {
         return after.size() == 2 * kFileChunkWords;
       }},
      {"initialise over an empty file",
       Start::kEmptyFile,
       {},
       {},
       [](const Words&, const Words& after) {
         return after == FreshFileWords();
       }},
      // A chunk of zeros: a file that a process sized and did not format.
      {"initialise over a chunk of zeros",
       Start::kZeroChunk,
       {},
       {AddOp("g", "x")},
       [](const Words&, const Words& after) {
         return after.size() == 2 * kFileChunkWords;
       }},
      // Fewer zeros than a chunk: a file whose sizing an older build's
      // process did not finish.
      {"initialise over zeros cut short",
       Start::kZerosCutShort,
       {},
       {AddOp("g", "x")},
       [](const Words&, const Words& after) {
         return after.size() == 2 * kFileChunkWords;
       }},
      // Every copy goes in one pass; the pairs between them move run by run.
      {"remove a pair listed three times",
       Start::kFreshFile,
       AddAll(3, 10, true),
       {RemoveOp("group 1", "cookie 2"), AddOp("group 1", "cookie 2")},
       [](const Words& before, const Words& after) {
         return PairCount(before) == PairCount(after) + 2;
       },
       CopyPair("group 1", "cookie 2", 2)},
      // The same with groups that share no cookie: the last pair, which
      // gives the padding word, is another group's than the pair behind
      // the kept ones.
      {"remove a pair listed three times, groups sharing no cookie",
       Start::kFreshFile,
       AddInTurns(3, 13),
       {RemoveOp("group 1", "cookie 1"), AddOp("group 1", "cookie 1")},
       [](const Words& before, const Words& after) {
         return PairCount(before) == PairCount(after) + 2;
       },
       CopyPair("group 1", "cookie 1", 2)},
      // The new group lands in a slot that holds the later bytes of an old
      // name; a first byte written before the others would make that name
      // for a moment.
      {"add into a slot with stale bytes",
       Start::kFreshFile,
       AddAll(2, 2, false),
       {AddOp("b", "cookie 0")},
       [](const Words& before, const Words& after) {
         return Root(before, layout::kGroupRoot) ==
                Root(after, layout::kGroupRoot);
       },
       LeaveStaleBytes("xgroup 1 and more")},
  };
  return scenarios;
}

const Scenario& FindScenario(const std::string& name) {
  for (const Scenario& scenario : Scenarios()) {
    if (name == scenario.name) return scenario;
  }
  std::fprintf(stderr, "no scenario named %s\n", name.c_str());
  std::exit(100);
}

// The crash points of a build that has them; none in any other.
void ArmCrashPoint(std::uint64_t point) {
#if defined(VORNELIX_CRASH_POINTS)
  crashpoints::Arm(point);
#else
  static_cast<void>(point);
#endif
}

std::uint64_t CrashPointsReached() {
#if defined(VORNELIX_CRASH_POINTS)
  return crashpoints::Count();
#else
  return 0;
#endif
}

// --- The journal: one line per acknowledged step, written and closed as
// soon as the step returned. Line 0 stands for the initialisation, line
// i + 1 for operation i.

void AppendLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << '\n';
}

std::size_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) ++lines;
  return lines;
}

// --- The name slots and the pairs at every point of the unarmed run.

// The slots of both name tables, 256 bytes each; none before the file is a
// data file (while it is formatted, say).
struct SlotImage {
  std::vector<std::string> tables[2];
};

bool IsDataFile(const Words& words) {
  return words.size() >= kFileChunkWords &&
         words[layout::kMagicIndex] == kMagicWord;
}

SlotImage SlotsOf(Words words) {
  SlotImage image;
  if (!IsDataFile(words)) return image;
  try {
    ImageTables tables(words);
    const NameTable* names[2] = {&tables.groups, &tables.cookies};
    for (int t = 0; t < 2; ++t) {
      const NameTable::SlotArray slots = names[t]->Slots();
      for (std::uint32_t slot = 0; slot < slots.count; ++slot) {
        const auto* bytes = reinterpret_cast<const char*>(slots.Slot(slot));
        image.tables[t].emplace_back(bytes, kNameSlotBytes);
      }
    }
  } catch (const DamageException&) {
    return SlotImage();
  }
  return image;
}

// From one point to the next, a slot that holds a name afterwards held it
// before, or was empty before with the same bytes but the first: its first
// byte is the one write of the step that makes it hold a name. A slot that
// the step added to a table (grown, created, formatted) is empty.
void CompareSlots(const SlotImage& before, const SlotImage& after,
                  std::uint64_t point, std::vector<std::string>* problems) {
  static const char* const kTableNames[2] = {"group", "cookie"};
  for (int t = 0; t < 2; ++t) {
    for (std::size_t slot = 0; slot < after.tables[t].size(); ++slot) {
      const std::string& is = after.tables[t][slot];
      if (is[0] == 0) continue;
      const bool existed = slot < before.tables[t].size();
      const std::string& was = existed ? before.tables[t][slot] : is;
      if (existed && was == is) continue;
      if (existed && was[0] == 0 &&
          was.compare(1, std::string::npos, is, 1) == 0) {
        continue;
      }
      problems->push_back(
          "before point " + std::to_string(point) + ": " + kTableNames[t] +
          " slot " + std::to_string(slot) + " came to hold \"" + is.c_str() +
          "\" in the same step as " +
          (existed ? "its other bytes changed" : "it was added"));
    }
  }
}

// Every entry that an operation of the scenario stores, as the file keeps
// its names.
EntrySet StoredEntries(const Scenario& scenario) {
  EntrySet stored;
  for (const std::vector<Op>* ops : {&scenario.setup, &scenario.ops}) {
    for (const Op& op : *ops) {
      if (op.kind != OpKind::kAdd) continue;
      stored.insert({FoldedAsStored(op.group), FoldedAsStored(op.cookie)});
    }
  }
  return stored;
}

// Every pair that the count covers is an entry that some operation
// stored. A file that cannot be read is the judge's to report.
void ComparePairs(const Words& words, const EntrySet& stored,
                  const std::string& when, std::vector<std::string>* problems) {
  std::vector<Entry> pairs;
  if (!IsDataFile(words) || !ReadPairs(words, &pairs)) return;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (stored.count(pairs[k]) != 0) continue;
    problems->push_back(when + ": pair " + std::to_string(k) + " lists \"" +
                        pairs[k].first + "\" / \"" + pairs[k].second +
                        "\", which no operation stored");
  }
}

// The pair count of a data file, or 0 where the root cell names no word.
std::uint32_t PairCountWord(const Words& words, std::uint32_t* block) {
  *block = words[MemAlloc::RootCell(layout::kPairRoot)];
  return *block < words.size() ? words[*block] : 0;
}

// A step from one point to the next that lowers the count must do so by a
// write that no other write of the step needs to precede: a kill before it
// leaves the old count over the words as the step left them, and there
// too every pair must be one that was stored.
void CompareShrinkingStep(const Words& before, const Words& after,
                          const EntrySet& stored, std::uint64_t point,
                          std::vector<std::string>* problems) {
  if (!IsDataFile(before) || !IsDataFile(after) ||
      before.size() != after.size()) {
    return;
  }
  std::uint32_t was = 0;
  std::uint32_t is = 0;
  const std::uint32_t oldCount = PairCountWord(before, &was);
  if (PairCountWord(after, &is) >= oldCount || was != is) return;
  Words killed = after;
  killed[is] = oldCount;
  ComparePairs(killed, stored,
               "before point " + std::to_string(point) +
                   ", with the count not yet lowered",
               problems);
}

struct FileWatch {
  std::string path;
  EntrySet stored;
  Words last;
  std::vector<std::string> problems;
};
FileWatch* fileWatch = nullptr;

void LookAtFile(std::uint64_t point) {
  Words words = ReadWords(fileWatch->path);
  CompareSlots(SlotsOf(fileWatch->last), SlotsOf(words), point,
               &fileWatch->problems);
  ComparePairs(words, fileWatch->stored, "at point " + std::to_string(point),
               &fileWatch->problems);
  CompareShrinkingStep(fileWatch->last, words, fileWatch->stored, point,
                       &fileWatch->problems);
  fileWatch->last = std::move(words);
}

void WatchFile(const std::string& dataFile, const Scenario& scenario) {
  EntrySet stored = StoredEntries(scenario);
#if defined(VORNELIX_CRASH_POINTS)
  fileWatch =
      new FileWatch{dataFile, std::move(stored), ReadWords(dataFile), {}};
  crashpoints::SetObserver(LookAtFile);
#else
  static_cast<void>(dataFile);
#endif
}

// Writes what the watch found, the last step (to the end) included.
void ReportWatch(const std::string& report) {
  if (fileWatch == nullptr) return;
#if defined(VORNELIX_CRASH_POINTS)
  crashpoints::SetObserver(nullptr);
#endif
  LookAtFile(CrashPointsReached() + 1);
  std::ofstream out(report, std::ios::binary);
  for (const std::string& problem : fileWatch->problems) out << problem << '\n';
}

PairVectorWidth WidthNamed(const std::string& bytes) {
  return static_cast<PairVectorWidth>(std::strtoul(bytes.c_str(), nullptr, 10));
}

// args: dir, scenario, crash point to arm (0: none), journal, file that
// gets the number of points reached (may be empty), width of pair moves in
// bytes, file that gets what the slots and pairs showed (unarmed runs
// only; may be empty).
VORNELIX_CHILD(crash_scenario) {
  const Scenario& scenario = FindScenario(args.at(1));
  const std::string& journal = args.at(3);
  LimitPairVectorWidth(WidthNamed(args.at(5)));
  if (!args.at(6).empty()) {
    WatchFile(args.at(0) + "/" + DataFile::kFileName, scenario);
  }
  ArmCrashPoint(std::strtoull(args.at(2).c_str(), nullptr, 10));
  {
    FileTCList list(args.at(0).c_str());
    AppendLine(journal, "init");
    for (std::size_t i = 0; i < scenario.ops.size(); ++i) {
      RunOp(list, scenario.ops[i]);
      AppendLine(journal, std::to_string(i));
    }
  }
  if (!args.at(4).empty()) {
    AppendLine(args.at(4), std::to_string(CrashPointsReached()));
  }
  if (!args.at(6).empty()) ReportWatch(args.at(6));
  return 0;
}

// --- The judge, in a fresh process.

class Judge {
 public:
  Judge(const Scenario& scenario, std::size_t journalLines)
      : initialised(journalLines > 0) {
    for (const std::vector<Op>* ops : {&scenario.setup, &scenario.ops}) {
      for (const Op& op : *ops) {
        triedGroups.insert(FoldedAsStored(op.group));
        triedCookies.insert(FoldedAsStored(op.cookie));
      }
    }
    for (const Op& op : scenario.setup) ApplyToFileModel(op, &before);
    const std::size_t acked = initialised ? journalLines - 1 : 0;
    for (std::size_t i = 0; i < acked; ++i) {
      ApplyToFileModel(scenario.ops[i], &before);
    }
    after = before;
    if (initialised && acked < scenario.ops.size()) {
      interrupted = &scenario.ops[acked];
      ApplyToFileModel(*interrupted, &after);
    }
  }

  void Run(const std::string& dir) {
    JudgeKilledFile(ReadFileImage(dir));
    if (!problems.empty()) return;
    GoOn(dir);
  }

  std::vector<std::string> problems;

 private:
  void Fail(const std::string& text) { problems.push_back(text); }

  KillTraces AllowedTraces() const {
    KillTraces traces;
    traces.leaks = true;
    if (interrupted == nullptr) return traces;
    const OpKind kind = interrupted->kind;
    traces.repeats = kind == OpKind::kRemoveOne || kind == OpKind::kRemoveGroup;
    traces.leftovers = kind != OpKind::kRemoveAll;
    return traces;
  }

  void JudgeKilledFile(const FileImage& image) {
    if (!image.IsDataFile()) {
      // Only a kill inside the initialisation may leave no data file yet;
      // the next initialisation must then make one.
      if (initialised) Fail("the file is no data file after initialisation");
      if (!before.empty()) Fail("the entries of the setup are gone");
      return;
    }
    for (const std::string& text :
         UnexpectedProblems(image.words, AllowedTraces())) {
      Fail("left by the kill: " + text);
    }
    std::vector<Entry> pairs;
    if (!ReadPairs(image.words, &pairs))
      return Fail("the entries cannot be read");
    JudgeEntries(AsSet(pairs));
    JudgeNames(image.words);
    TryRepair(image.words, AsSet(pairs));
  }

  // Every slot that holds a name holds one that an operation stored: a
  // slot made of a new first byte and an old name's other bytes would
  // hold a name that nobody added.
  void JudgeNames(Words words) {
    try {
      ImageTables tables(words);
      const std::pair<const NameTable*, const std::set<std::string>*> names[] =
          {{&tables.groups, &triedGroups}, {&tables.cookies, &triedCookies}};
      for (const auto& table : names) {
        const NameTable::SlotArray slots = table.first->Slots();
        for (std::uint32_t slot = 0; slot < slots.count; ++slot) {
          const unsigned char* bytes = slots.Slot(slot);
          if (!SlotIsMatchable(bytes)) continue;
          const std::string name = Folded(reinterpret_cast<const char*>(bytes));
          if (table.second->count(name) == 0) {
            Fail("slot " + std::to_string(slot) + " holds \"" + name +
                 "\", which no operation stored");
          }
        }
      }
    } catch (const DamageException&) {
      Fail("the name tables cannot be read");
    }
  }

  void JudgeEntries(const EntrySet& listed) {
    for (const Entry& entry : before) {
      if (after.count(entry) != 0 && listed.count(entry) == 0) {
        Fail("an acknowledged entry is missing: " + entry.first + " / " +
             entry.second);
      }
    }
    for (const Entry& entry : listed) {
      if (before.count(entry) == 0 && after.count(entry) == 0) {
        Fail("an entry is listed that no acknowledged operation left: " +
             entry.first + " / " + entry.second);
      }
    }
  }

  // What the kill left must be repairable to a sound file with the same
  // entries.
  void TryRepair(Words words, const EntrySet& listed) {
    const RepairOutcome outcome =
        RepairDataFile(words.data(), std::uint64_t{words.size()} * 4);
    for (const Problem& problem : outcome.remaining) {
      Fail(std::string("after repair: ") + ProblemKindName(problem.kind) +
           ": " + problem.text);
    }
    std::vector<Entry> pairs;
    if (!ReadPairs(words, &pairs) || AsSet(pairs) != listed ||
        pairs.size() != listed.size()) {
      Fail("repair changed the entries");
    }
  }

  // A fresh list on the file: every entry the kill may have left is added
  // (certain ones must be found listed), then each is removed by itself,
  // then new entries are added with growth. The file must then hold those
  // alone and be sound but for the traces that nothing used again.
  void GoOn(const std::string& dir) {
    EntrySet touched = before;
    touched.insert(after.begin(), after.end());
    EntrySet added;
    try {
      FileTCList list(dir.c_str());
      for (const Entry& entry : touched) {
        const bool isNew = list.Add(entry.first.c_str(), entry.second.c_str());
        const bool certain =
            before.count(entry) != 0 && after.count(entry) != 0;
        if (certain && isNew)
          Fail("a listed entry was added again: " + entry.second);
      }
      for (const Entry& entry : touched) {
        list.Remove(entry.first.c_str(), entry.second.c_str());
      }
      for (int g = 0; g < 3; ++g) {
        for (int c = 0; c < 12; ++c) {
          Entry entry{Name("later group ", g), Name("later cookie ", c)};
          if (!list.Add(entry.first.c_str(), entry.second.c_str())) {
            Fail("a new entry was listed already: " + entry.second);
          }
          added.insert(entry);
        }
      }
    } catch (const std::exception& error) {
      return Fail(std::string("the next process failed: ") + error.what());
    }
    const FileImage image = ReadFileImage(dir);
    KillTraces traces;
    traces.leaks = true;
    traces.leftovers = true;
    for (const std::string& text : UnexpectedProblems(image.words, traces)) {
      Fail("after going on: " + text);
    }
    std::vector<Entry> pairs;
    if (!ReadPairs(image.words, &pairs))
      return Fail("after going on: unreadable");
    if (AsSet(pairs) != added || pairs.size() != added.size()) {
      Fail("after going on, the file holds " + std::to_string(pairs.size()) +
           " pairs, not the " + std::to_string(added.size()) +
           " added (a removed entry is still listed, or one is missing)");
    }
  }

  const bool initialised;
  std::set<std::string> triedGroups;
  std::set<std::string> triedCookies;
  const Op* interrupted = nullptr;
  EntrySet before;  // after the acknowledged operations
  EntrySet after;   // after the interrupted one too
};

// args: dir, scenario, journal, report. Exits 0 when the file passes.
VORNELIX_CHILD(crash_judge) {
  Judge judge(FindScenario(args.at(1)), CountLines(args.at(2)));
  judge.Run(args.at(0));
  std::ofstream report(args.at(3), std::ios::binary);
  for (const std::string& text : judge.problems) report << text << '\n';
  return judge.problems.empty() ? 0 : 1;
}

// --- The harness in the test process.

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lays out the directory as the scenario starts: a data file that went
// through the setup, an empty file, zeros, or nothing.
void Prepare(const Scenario& scenario, const Words& image, const TempDir& dir) {
  const std::string path = dir.File(DataFile::kFileName);
  switch (scenario.start) {
    case Start::kFreshFile:
      WriteWords(path, image);
      break;
    case Start::kEmptyFile:
      WriteFileBytes(path, {});
      break;
    case Start::kZeroChunk:
      WriteFileBytes(path, std::vector<unsigned char>(kFileChunkBytes, 0));
      break;
    case Start::kZerosCutShort:
      WriteFileBytes(path, std::vector<unsigned char>(4096, 0));
      break;
    case Start::kNoFile:
      break;
  }
}

Words SetupImage(const Scenario& scenario) {
  if (scenario.start != Start::kFreshFile) return Words();
  TempDir dir;
  {
    FileTCList list(dir.path().c_str());
    for (const Op& op : scenario.setup) RunOp(list, op);
  }
  Words words = ReadWords(dir.File(DataFile::kFileName));
  if (scenario.craft) scenario.craft(words);
  return words;
}

int RunScenario(const Scenario& scenario, std::uint64_t point,
                const TempDir& dir, const std::string& pointsFile,
                PairVectorWidth width, const std::string& watchReport = "") {
  ChildProcess child = ChildProcess::Start(
      "crash_scenario",
      {dir.path(), scenario.name, std::to_string(point), dir.File("journal"),
       pointsFile, std::to_string(static_cast<std::uint32_t>(width)),
       watchReport});
  return child.Wait();
}

constexpr PairVectorWidth kWidths[] = {
    PairVectorWidth::kPair, PairVectorWidth::kSse2, PairVectorWidth::kAvx2,
    PairVectorWidth::kAvx512};

class CrashSimulationTest : public ::testing::TestWithParam<
                                std::tuple<std::size_t, PairVectorWidth>> {};

TEST_P(CrashSimulationTest, EveryPointLeavesAFileTheNextProcessGoesOnWith) {
#if !defined(VORNELIX_CRASH_POINTS)
  GTEST_SKIP() << "needs the build with crash points (preset \"crash\")";
#endif
  const Scenario& scenario = Scenarios()[std::get<0>(GetParam())];
  const PairVectorWidth width = std::get<1>(GetParam());
  if (static_cast<std::uint32_t>(width) >
      static_cast<std::uint32_t>(SupportedPairVectorWidth())) {
    GTEST_SKIP() << "this processor moves pairs no wider than "
                 << static_cast<std::uint32_t>(SupportedPairVectorWidth())
                 << " bytes";
  }
  const Words image = SetupImage(scenario);

  // The unarmed run counts the points, shows what the scenario does and
  // what the slots and pairs held at every point.
  TempDir counting;
  Prepare(scenario, image, counting);
  const std::string pointsFile = counting.File("points");
  const std::string watchReport = counting.File("watch");
  ASSERT_EQ(RunScenario(scenario, 0, counting, pointsFile, width, watchReport),
            0);
  const std::uint64_t points =
      std::strtoull(ReadText(pointsFile).c_str(), nullptr, 10);
  ASSERT_GT(points, 0u);
  EXPECT_EQ(ReadText(watchReport), "") << scenario.name;
  const Words done = ReadWords(counting.File(DataFile::kFileName));
  EXPECT_TRUE(scenario.shows(image, done))
      << "the scenario does not do what its name says: " << image.size()
      << " words before, " << done.size() << " after";

  int failures = 0;
  for (std::uint64_t point = 1; point <= points && failures < 3; ++point) {
    TempDir dir;
    Prepare(scenario, image, dir);
    ASSERT_EQ(RunScenario(scenario, point, dir, "", width), kExitCrashed)
        << "point " << point << " of " << points << " was not reached";
    const std::string report = dir.File("report");
    ChildProcess judge = ChildProcess::Start(
        "crash_judge",
        {dir.path(), scenario.name, dir.File("journal"), report});
    if (judge.Wait() != 0) {
      ++failures;
      ADD_FAILURE() << scenario.name << ", killed at point " << point << " of "
                    << points << " (after " << CountLines(dir.File("journal"))
                    << " journal lines):\n"
                    << ReadText(report);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CrashSimulationTest,
    ::testing::Combine(::testing::Range<std::size_t>(0, Scenarios().size()),
                       ::testing::ValuesIn(kWidths)),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, PairVectorWidth>>&
           info) {
      std::string name = Scenarios()[std::get<0>(info.param)].name;
      std::replace_if(
          name.begin(), name.end(),
          [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
          '_');
      return name + "_" +
             std::to_string(
                 static_cast<std::uint32_t>(std::get<1>(info.param))) +
             "_byte_moves";
    });

}  // namespace
}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
