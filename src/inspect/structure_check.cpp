/*
 * Reads the words of a data file and collects each broken rule as a Problem in a DataFileReport,
 * writing nothing to the words. Checker first judges the length and the header, then follows the
 * root cells to the table blocks and walks the free list. Both steps claim their words as extents,
 * which the coverage check sorts to find leaks and overlaps. The contents of the tables come last,
 * names before pairs, because a pair is judged by which name slots are occupied. The leaks,
 * repeats and leftovers gathered on the way are the input of PlanRepair.
 */
#include "inspect/structure_check.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/ascii_case.h"
#include "inspect/printed.h"
#include "store/file_layout.h"

namespace vornelix {

namespace {

using layout::kFirstBlockIndex;

// A run of words [start, end) claimed by one block, clipped to the file.
struct Extent {
  std::uint64_t start;
  std::uint64_t end;
  std::string label;
};

// What the check learnt of one table: whether its block lies wholly inside
// the file (only then are its contents read), where, and its count.
struct TableInfo {
  // Stays false when the root cell is bad or the block passes the end of the file; the content
  // checks then skip the table.
  bool readable = false;
  std::uint32_t block = 0;
  std::uint32_t count = 0;
  std::vector<bool> occupied;  // name tables: slot s has a non-zero first byte
};

// Serves a single Run: the report is moved out at the end, and the extents and tables stay filled.
class Checker {
 public:
  // Word indices are 32 bits wide, so the word count is capped there, while fileBytes keeps the
  // exact length: 4098 bytes give 1024 words, and CheckLength still sees the two odd bytes.
  Checker(const std::uint32_t* words, std::uint64_t fileBytes)
      : words(words),
        sizeWords(static_cast<std::uint32_t>(std::min<std::uint64_t>(
            fileBytes / 4, std::numeric_limits<std::uint32_t>::max()))),
        fileBytes(fileBytes) {}

  DataFileReport Run();

 private:
  void Report(ProblemKind kind, std::string text) {
    report.problems.push_back(Problem{kind, std::move(text)});
  }
  // Only called with index < sizeWords.
  std::uint32_t Word(std::uint64_t index) const { return words[index]; }

  void CheckLength();
  bool CheckMagic();
  void CheckReservedWords();
  void LocateTable(std::uint32_t root);
  bool BlockWords(std::uint32_t root, std::uint32_t count,
                  std::uint64_t* blockWords);
  void AddExtent(std::uint64_t start, std::uint64_t end, std::string label);
  void WalkFreeList();
  bool CheckFreeBlock(std::uint32_t block, std::uint32_t previous,
                      std::uint64_t previousEnd);
  void CheckCoverage();
  void CheckNameTable(std::uint32_t root);
  void CheckSlot(std::uint32_t root, std::uint32_t slot,
                 std::unordered_map<std::string, std::uint32_t>* seen);
  void CheckPairs();
  void CheckPairSide(std::uint32_t pair, std::uint32_t root,
                     std::uint32_t slot);

  const std::uint32_t* words;
  const std::uint32_t sizeWords;
  const std::uint64_t fileBytes;
  TableInfo tables[kRootCount];
  // Filled through AddExtent by LocateTable and CheckFreeBlock; must be complete before
  // CheckCoverage, which keeps pointers into it.
  std::vector<Extent> extents;
  DataFileReport report;
};

// The order matters. A wrong length does not end the check, but a wrong magic word does, and so
// does a file too short for the header, whose words the later steps read unchecked. LocateTable
// and WalkFreeList must both come before CheckCoverage, or claimed words would count as leaked.
// The name tables must come before CheckPairs, which reads their occupied flags. The report is a
// member, so without the moves each return would copy it.
DataFileReport Checker::Run() {
  CheckLength();
  if (!CheckMagic()) return std::move(report);
  // A file too short for its header holds nothing more to check.
  if (sizeWords < kFirstBlockIndex) return std::move(report);
  CheckReservedWords();
  for (std::uint32_t root = 0; root < kRootCount; ++root) LocateTable(root);
  WalkFreeList();
  CheckCoverage();
  CheckNameTable(layout::kGroupRoot);
  CheckNameTable(layout::kCookieRoot);
  CheckPairs();
  return std::move(report);
}

void Checker::CheckLength() {
  if (!IsWholeChunks(fileBytes)) {
    Report(
        ProblemKind::kFileLength,
        Printed("the file has %llu bytes, not a positive multiple of %u",
                static_cast<unsigned long long>(fileBytes), kFileChunkBytes));
  }
}

bool Checker::CheckMagic() {
  // The size is tested first, so a file of fewer than four bytes is reported without a read of
  // word 0.
  if (sizeWords > layout::kMagicIndex &&
      Word(layout::kMagicIndex) == kMagicWord) {
    return true;
  }
  Report(ProblemKind::kMagic,
         sizeWords > layout::kMagicIndex
             ? Printed("not a vornelix data file: word 0 is 0x%08X, not the "
                       "magic word \"YELK\"",
                       Word(layout::kMagicIndex))
             : std::string("not a vornelix data file: it has no word 0"));
  return false;
}

void Checker::CheckReservedWords() {
  // Word 1 and the words between the last root cell and the first block.
  std::vector<std::uint32_t> reserved = {layout::kMagicIndex + 1};
  for (std::uint32_t i = layout::kFirstRootCellIndex + kRootCount;
       i < kFirstBlockIndex; ++i) {
    reserved.push_back(i);
  }
  // Run has made sure that the file reaches kFirstBlockIndex, so each of these words can be read.
  for (std::uint32_t i : reserved) {
    if (Word(i) != 0) {
      Report(ProblemKind::kReservedWord,
             Printed("reserved word %u is 0x%08X, not 0", i, Word(i)));
    }
  }
}

// The words that a table block of `count` occupies; false when the block
// cannot lie inside the file whatever its start (so the count is damaged).
bool Checker::BlockWords(std::uint32_t root, std::uint32_t count,
                         std::uint64_t* blockWords) {
  bool isPairs = root == layout::kPairRoot;
  std::uint32_t perEntry = isPairs ? 2 : kNameSlotWords;
  // Dividing the file size rather than multiplying the count keeps a wild count from overflowing.
  // In a file of 1024 words, 513 pairs are refused here; 512 pass, and LocateTable then finds that
  // the block ends past the file.
  if (count > sizeWords / perEntry) return false;
  *blockWords = isPairs ? layout::PairTableBlockWords(count)
                        : layout::NameTableBlockWords(count);
  return true;
}

void Checker::LocateTable(std::uint32_t root) {
  std::uint32_t cell = layout::kFirstRootCellIndex + root;
  std::uint32_t block = Word(cell);
  // The upper bound also protects the read of the count below. A bad cell claims no extent, so the
  // words of the lost block can turn up as leaks too; PlanRepair does not act on them, because a
  // root-cell problem makes it refuse the whole file.
  if (block < kFirstBlockIndex || block >= sizeWords) {
    Report(ProblemKind::kRootCell,
           Printed("root cell %u (word %u) names word %u, outside the heap's "
                   "blocks (words %u to %u): the %s is not read",
                   root, cell, block, kFirstBlockIndex, sizeWords - 1,
                   TableName(root)));
    return;
  }
  TableInfo& table = tables[root];
  table.block = block;
  table.count = Word(block);
  std::uint64_t blockWords = 0;
  bool fits = BlockWords(root, table.count, &blockWords);
  // When the count is refused, blockWords was never computed, so the block is taken to run to the
  // end of the file.
  std::uint64_t end = fits ? block + blockWords : sizeWords;
  if (!fits || end > sizeWords) {
    Report(ProblemKind::kBlockOutside,
           Printed("the %s at word %u with count %u reaches past the end of "
                   "the file (%u words): its contents are not read",
                   TableName(root), block, table.count, sizeWords));
    // The block still claims everything up to the end, so these words are not reported as leaked
    // as well; a block that starts among them is reported as an overlap.
    end = sizeWords;
  } else {
    table.readable = true;
  }
  AddExtent(block, end, Printed("the %s", TableName(root)));
}

// Callers pass a start inside the file, so clipping the end cannot put it before the start.
void Checker::AddExtent(std::uint64_t start, std::uint64_t end,
                        std::string label) {
  extents.push_back(
      Extent{start, std::min<std::uint64_t>(end, sizeWords), std::move(label)});
}

void Checker::WalkFreeList() {
  std::uint32_t previous = 0;
  std::uint64_t previousEnd = 0;
  std::uint32_t block = Word(layout::kFreeListHeadIndex);
  // Every step must ascend inside the heap, so the walk ends within
  // sizeWords steps; the count is a second guard.
  for (std::uint32_t steps = 0; block != 0 && steps < sizeWords; ++steps) {
    // Must come before the two reads below: true means that both header words lie inside the file.
    if (!CheckFreeBlock(block, previous, previousEnd)) return;
    std::uint32_t size = Word(block + layout::kFreeSizeOffset);
    std::uint32_t next = Word(block + layout::kFreeNextOffset);
    report.freeBlocks.push_back(FreeBlock{block, size, next});
    previous = block;
    // Added in 64 bits, because the stored size may be anything: a block at 100 with size
    // 0xFFFFFFFF ends at 4294967395, where 32 bits would wrap to 99.
    previousEnd = std::uint64_t{block} + size;
    block = next;
  }
}

// Checks free block `block`, reached from `previous` (0: from the head);
// false when the walk must stop before it.
bool Checker::CheckFreeBlock(std::uint32_t block, std::uint32_t previous,
                             std::uint64_t previousEnd) {
  const char* from = previous == 0 ? "the free-list head" : "a free block";
  // With 1024 words, a block at 1022 just has room for its two header words, and one at 1023 does
  // not.
  if (block < kFirstBlockIndex ||
      std::uint64_t{block} + layout::kFreeHeaderWords > sizeWords) {
    Report(ProblemKind::kFreeLink,
           Printed("%s (at %u) links to word %u, where no free block's header "
                   "fits inside the heap (words %u to %u)",
                   from, previous, block, kFirstBlockIndex, sizeWords - 1));
    return false;
  }
  // Refusing an equal index as well stops a block that links to itself, and with that any cycle.
  // The problems found below do not stop the walk, since the link can still be read.
  if (previous != 0 && block <= previous) {
    Report(ProblemKind::kFreeListOrder,
           Printed("the free block at %u links to %u, which does not ascend: "
                   "the rest of the free list is not read",
                   previous, block));
    return false;
  }
  if (previous != 0 && block == previousEnd) {
    Report(ProblemKind::kFreeListAdjacent,
           Printed("the free blocks at %u and %u are adjacent, not merged",
                   previous, block));
  }
  std::uint32_t size = Word(block + layout::kFreeSizeOffset);
  std::uint64_t end = std::uint64_t{block} + size;
  if (size < layout::kFreeHeaderWords) {
    Report(ProblemKind::kFreeBlockSize,
           Printed("the free block at %u has size %u, less than its two "
                   "header words",
                   block, size));
    // The header takes two words whatever the size says, so the block claims at least those, and
    // they are not reported as leaked too.
    end = std::uint64_t{block} + layout::kFreeHeaderWords;
  }
  if (end > sizeWords) {
    Report(ProblemKind::kBlockOutside,
           Printed("the free block at %u of %u words reaches past the end of "
                   "the file (%u words)",
                   block, size, sizeWords));
  }
  AddExtent(block, end, Printed("the free block at %u", block));
  return true;
}

// Sorted by start, the blocks must follow one another without gaps or
// overlaps from the first block to the end of the file.
void Checker::CheckCoverage() {
  // Stable, so that blocks with the same start keep the order in which they were found: tables by
  // root, then free blocks in list order.
  std::stable_sort(
      extents.begin(), extents.end(),
      [](const Extent& a, const Extent& b) { return a.start < b.start; });
  // Everything below covered has been accounted for. With the first block at word 9, a file of 64
  // words and extents [9, 20), [24, 40) and [30, 36), words 20 to 23 leak, the third extent
  // overlaps the second, covered stays at 40, and words 40 to 63 leak at the end.
  std::uint64_t covered = kFirstBlockIndex;
  const Extent* furthest = nullptr;
  auto leak = [this](std::uint64_t from, std::uint64_t to) {
    // Each run is recorded together with its problem, since repair works from the runs and not
    // from the texts. The casts lose nothing, as no bound exceeds sizeWords.
    report.leaks.push_back(LeakedRun{static_cast<std::uint32_t>(from),
                                     static_cast<std::uint32_t>(to - from)});
    Report(ProblemKind::kLeakedWords,
           Printed("words %llu to %llu (%llu words) are in no table and not "
                   "free",
                   static_cast<unsigned long long>(from),
                   static_cast<unsigned long long>(to - 1),
                   static_cast<unsigned long long>(to - from)));
  };
  for (const Extent& extent : extents) {
    if (extent.start > covered) leak(covered, extent.start);
    // A block is compared with the furthest-reaching one before it and no other, so it gives at
    // most one overlap problem even when it shares words with several.
    if (extent.start < covered && furthest != nullptr) {
      Report(ProblemKind::kBlockOverlap,
             Printed("%s (words %llu to %llu) overlaps %s (words %llu to %llu)",
                     extent.label.c_str(),
                     static_cast<unsigned long long>(extent.start),
                     static_cast<unsigned long long>(extent.end - 1),
                     furthest->label.c_str(),
                     static_cast<unsigned long long>(furthest->start),
                     static_cast<unsigned long long>(furthest->end - 1)));
    }
    if (extent.end > covered) {
      covered = extent.end;
      furthest = &extent;
    }
  }
  if (covered < sizeWords) leak(covered, sizeWords);
}

void Checker::CheckNameTable(std::uint32_t root) {
  TableInfo& table = tables[root];
  if (!table.readable) return;
  // One flag for each slot, so that CheckPairSide may index it with any slot below the count. The
  // map of names is local to this call, so the same name in both tables is no duplicate.
  table.occupied.assign(table.count, false);
  std::unordered_map<std::string, std::uint32_t> seen;
  seen.reserve(table.count);
  for (std::uint32_t slot = 0; slot < table.count; ++slot) {
    CheckSlot(root, slot, &seen);
  }
}

void Checker::CheckSlot(std::uint32_t root, std::uint32_t slot,
                        std::unordered_map<std::string, std::uint32_t>* seen) {
  TableInfo& table = tables[root];
  const auto* bytes = reinterpret_cast<const unsigned char*>(
      words + table.block + layout::SlotOffset(slot));
  std::uint32_t length = 0;
  while (length < kNameSlotBytes && bytes[length] != 0) ++length;
  // A slot without a terminating zero counts as occupied too, so pairs that name it do not add a
  // second problem.
  table.occupied[slot] = length > 0;
  if (length == kNameSlotBytes) {
    Report(ProblemKind::kSlotContent,
           Printed("slot %u of the %s has no terminating zero byte", slot,
                   TableName(root)));
    return;
  }
  // Stops at the first stray byte, so a slot gives one slot-content problem at most. Repair relies
  // on this: it compares the number of these problems with the number of leftovers, and any
  // difference means damage in an occupied slot.
  for (std::uint32_t i = length + 1; i < kNameSlotBytes; ++i) {
    if (bytes[i] != 0) {
      if (length == 0) report.leftovers.push_back(LeftoverSlot{root, slot});
      // Both formats must take the same arguments in the same order: slot, table name, byte.
      Report(ProblemKind::kSlotContent,
             Printed(length == 0 ? "slot %u of the %s is empty but byte %u is "
                                   "not 0"
                                 : "slot %u of the %s has a non-zero byte %u "
                                   "after its name",
                     slot, TableName(root), i));
      return;
    }
  }
  if (length == 0) return;
  std::string folded(reinterpret_cast<const char*>(bytes), length);
  for (char& c : folded)
    c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
  // The map keeps the first slot of a name: with "Ads" in slot 2, "ADS" in slot 5 and "ads" in
  // slot 7, the problems name slots 2 and 5, then 2 and 7.
  auto inserted = seen->emplace(std::move(folded), slot);
  // A name of 256 bytes, stored as its first 255, may stand in several
  // slots of a file written by a program that never found it again.
  if (!inserted.second && length != kNameMaxStoredBytes) {
    Report(ProblemKind::kDuplicateName,
           Printed("slots %u and %u of the %s hold the same name without "
                   "regard to case",
                   inserted.first->second, slot, TableName(root)));
  }
}

void Checker::CheckPairs() {
  const TableInfo& table = tables[layout::kPairRoot];
  if (!table.readable) return;
  std::unordered_map<std::uint64_t, std::uint32_t> seen;
  seen.reserve(table.count);
  for (std::uint32_t pair = 0; pair < table.count; ++pair) {
    std::uint32_t group = Word(table.block + layout::PairGroupOffset(pair));
    std::uint32_t cookie = Word(table.block + layout::PairCookieOffset(pair));
    CheckPairSide(pair, layout::kGroupRoot, group);
    CheckPairSide(pair, layout::kCookieRoot, cookie);
    // The group fills the high half of the key and the cookie the low half, so different pairs
    // cannot share a key: group 3 with cookie 7 gives 0x0000000300000007.
    auto inserted = seen.emplace((std::uint64_t{group} << 32) | cookie, pair);
    if (!inserted.second) {
      // A repeat points at the first of its kind, not at the one before it: if pairs 1, 4 and 6
      // are equal, 4 and 6 both repeat 1. DropRepeats can therefore drop every listed position and
      // still keep one.
      report.repeats.push_back(
          RepeatedPair{pair, inserted.first->second, group, cookie});
      Report(ProblemKind::kDuplicatePair,
             Printed("pairs %u and %u are the same (group slot %u, cookie "
                     "slot %u)",
                     inserted.first->second, pair, group, cookie));
    }
  }
}

void Checker::CheckPairSide(std::uint32_t pair, std::uint32_t root,
                            std::uint32_t slot) {
  const TableInfo& names = tables[root];
  // LocateTable has already reported why this table cannot be read, and its flags were never
  // filled.
  if (!names.readable) return;
  if (slot >= names.count) {
    Report(ProblemKind::kPairIndex,
           Printed("pair %u names slot %u of the %s, which has %u slots", pair,
                   slot, TableName(root), names.count));
  } else if (!names.occupied[slot]) {
    Report(ProblemKind::kPairIndex,
           Printed("pair %u names slot %u of the %s, which is empty", pair,
                   slot, TableName(root)));
  }
}

}  // namespace

const char* TableName(std::uint32_t root) {
  static const char* const kNames[kRootCount] = {"group table", "cookie table",
                                                 "pair table"};
  // A root outside the table gets a general word instead of a read past the array.
  return root < kRootCount ? kNames[root] : "table";
}

const char* ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kFileLength:
      return "file-length";
    case ProblemKind::kMagic:
      return "magic";
    case ProblemKind::kReservedWord:
      return "reserved-word";
    case ProblemKind::kRootCell:
      return "root-cell";
    case ProblemKind::kBlockOutside:
      return "block-outside";
    case ProblemKind::kBlockOverlap:
      return "block-overlap";
    case ProblemKind::kFreeLink:
      return "free-link";
    case ProblemKind::kFreeListOrder:
      return "free-list-order";
    case ProblemKind::kFreeListAdjacent:
      return "free-list-adjacent";
    case ProblemKind::kFreeBlockSize:
      return "free-block-size";
    case ProblemKind::kLeakedWords:
      return "leaked-words";
    case ProblemKind::kSlotContent:
      return "slot-content";
    case ProblemKind::kPairIndex:
      return "pair-index";
    case ProblemKind::kDuplicatePair:
      return "duplicate-pair";
    case ProblemKind::kDuplicateName:
      return "duplicate-name";
  }
  // Each enumerator has its case above, so this is reached only by a value that is none of them; a
  // new kind needs a case of its own.
  return "unknown";
}

DataFileReport InspectDataFile(const std::uint32_t* words,
                               std::uint64_t fileBytes) {
  return Checker(words, fileBytes).Run();
}

std::vector<Problem> CheckDataFile(const std::uint32_t* words,
                                   std::uint32_t sizeWords) {
  // Widened before the multiplication, since 0x40000000 words times 4 would wrap to 0 in 32 bits.
  return InspectDataFile(words, std::uint64_t{sizeWords} * 4).problems;
}

}  // namespace vornelix
