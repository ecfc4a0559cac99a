// What a data file holds, copied whole under the data file's lock, for the
// tests that judge what killed, racing or fuzzed processes left behind.
//
// The copy is taken while a read-only session holds the lock, so no list
// operation of any process is half-way through it; everything else (the
// structural check, the entries, a trial repair) then works on the copy.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "inspect/data_file_session.h"
#include "inspect/repair.h"
#include "inspect/structure_check.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"
#include "store/mem_alloc.h"
#include "store/name_table.h"
#include "store/pair_table.h"

namespace vornelix {
namespace testing {
namespace reliability {

using Entry = std::pair<std::string, std::string>;
using EntrySet = std::set<Entry>;

// A name as the comparison of the lists sees it: ASCII letters lowered,
// every other byte as it is.
inline std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// A name as the file-backed list keeps it: its first 255 bytes, folded.
inline std::string FoldedAsStored(const std::string& name) {
  return Folded(name.substr(0, kNameMaxStoredBytes));
}

struct FileImage {
  enum class State { kMissing, kEmpty, kMapped };
  State state = State::kMissing;
  std::vector<std::uint32_t> words;  // kMapped only

  bool IsDataFile() const {
    return state == State::kMapped && words.size() >= kFileChunkWords &&
           words[layout::kMagicIndex] == kMagicWord;
  }
};

// Copies the data file of `dir` under the lock. Raises what the session
// raises for a failed system call.
inline FileImage ReadFileImage(const std::string& dir) {
  FileImage image;
  DataFileSession session;
  switch (session.Open(dir.c_str())) {
    case DataFileSession::OpenResult::kMissing:
    case DataFileSession::OpenResult::kTooLong:
      return image;
    case DataFileSession::OpenResult::kEmpty:
      image.state = FileImage::State::kEmpty;
      return image;
    case DataFileSession::OpenResult::kOpened:
      break;
  }
  image.state = FileImage::State::kMapped;
  image.words.assign(session.Words(), session.Words() + session.SizeWords());
  return image;
}

inline std::vector<Problem> ProblemsOf(
    const std::vector<std::uint32_t>& words) {
  return CheckDataFile(words.data(), static_cast<std::uint32_t>(words.size()));
}

// Every pair of the words as (group, cookie), folded, one element per pair
// (a pair that stands twice is there twice). False when a structure cannot
// be read.
inline bool ReadPairs(std::vector<std::uint32_t> words,
                      std::vector<Entry>* pairs) {
  try {
    MemAlloc heap(words.data(), static_cast<std::uint32_t>(words.size()));
    std::uint32_t* roots = words.data() + MemAlloc::RootCell(0);
    NameTable groups(&heap, roots + layout::kGroupRoot, false, 0u);
    NameTable cookies(&heap, roots + layout::kCookieRoot, false, 0u);
    PairTable table(&heap, roots + layout::kPairRoot, false);
    auto name = [](const NameTable& names, std::uint32_t slot) {
      const char* bytes = reinterpret_cast<const char*>(names.SlotBytes(slot));
      std::size_t length = 0;
      while (length < kNameSlotBytes && bytes[length] != '\0') ++length;
      return Folded(std::string(bytes, length));
    };
    const std::uint32_t count = table.Count();
    for (std::uint32_t k = 0; k < count; ++k) {
      pairs->emplace_back(name(groups, table.GroupAt(k)),
                          name(cookies, table.CookieAt(k)));
    }
    return true;
  } catch (const DamageException&) {
    return false;
  }
}

inline EntrySet AsSet(const std::vector<Entry>& pairs) {
  return EntrySet(pairs.begin(), pairs.end());
}

// Problems that a kill may leave and that repair mends: leaked words, a
// pair that stands twice, and the leftover bytes of an empty slot.
struct KillTraces {
  bool leaks = false;
  bool repeats = false;
  bool leftovers = false;
};

// The problems of `words` that are not among the traces allowed; each as
// "kind: text".
inline std::vector<std::string> UnexpectedProblems(
    const std::vector<std::uint32_t>& words, const KillTraces& allowed) {
  std::vector<std::string> unexpected;
  const std::vector<Problem> problems = ProblemsOf(words);
  if (problems.empty()) return unexpected;
  const RepairPlan plan =
      PlanRepair(words.data(), std::uint64_t{words.size()} * 4);
  if (!plan.CanRepair()) {
    for (const Problem& problem : plan.unrepairable) {
      unexpected.push_back(std::string(ProblemKindName(problem.kind)) + ": " +
                           problem.text);
    }
    return unexpected;
  }
  auto note = [&](bool found, bool ok, ProblemKind kind) {
    if (!found || ok) return;
    for (const Problem& problem : problems) {
      if (problem.kind == kind) {
        unexpected.push_back(std::string(ProblemKindName(kind)) + ": " +
                             problem.text);
      }
    }
  };
  note(!plan.leaks.empty(), allowed.leaks, ProblemKind::kLeakedWords);
  note(!plan.repeats.empty(), allowed.repeats, ProblemKind::kDuplicatePair);
  note(!plan.leftovers.empty(), allowed.leftovers, ProblemKind::kSlotContent);
  return unexpected;
}

}  // namespace reliability
}  // namespace testing
}  // namespace vornelix
