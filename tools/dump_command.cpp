// dump: the header, the free list and every table with slot and pair
// indices, for people debugging a data file.
#include <cstdio>
#include <string>

#include "commands.h"
#include "inspect/structure_check.h"
#include "inspect_reader.h"
#include "output.h"
#include "read_access.h"
#include "store/damage_exception.h"
#include "store/file_layout.h"
#include "store/pair_table.h"
#include "system_failure.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

using std::to_string;

std::string WordMeaning(std::uint32_t index) {
  if (index == layout::kMagicIndex) return "magic word";
  if (index == layout::kFreeListHeadIndex) return "free-list head";
  // For an index below the first root cell this unsigned subtraction wraps; the test of `index` on
  // the next line keeps such a k from being used.
  std::uint32_t k = index - layout::kFirstRootCellIndex;
  if (index >= layout::kFirstRootCellIndex && k < kRootCount) {
    return "root cell " + to_string(k) + ": " + TableName(k);
  }
  return "reserved";
}

// Indexes the words with no length check of its own, so it may run only after FileCopy::Read has
// succeeded, which refuses an empty file and one shorter than a chunk.
std::string Header(const FileCopy& session) {
  char magic[16];
  std::snprintf(magic, sizeof magic, "0x%08X",
                session.Words()[layout::kMagicIndex]);
  std::string out = "header\n";
  for (std::uint32_t i = 0; i < layout::kFirstBlockIndex; ++i) {
    std::string value = i == layout::kMagicIndex
                            ? std::string(magic) + " \"YELK\""
                            : to_string(session.Words()[i]);
    out +=
        "  word " + to_string(i) + "  " + value + "  " + WordMeaning(i) + "\n";
  }
  return out;
}

// Goes over the blocks twice, because the heading gives their total before the first block is
// listed.
std::string FreeList(const DataFileReport& report) {
  std::uint64_t words = 0;
  for (const FreeBlock& block : report.freeBlocks) words += block.sizeWords;
  std::string out = "free list: " + to_string(report.freeBlocks.size()) +
                    " blocks, " + to_string(words) + " words\n";
  for (const FreeBlock& block : report.freeBlocks) {
    out += "  block " + to_string(block.index) + ": " +
           to_string(block.sizeWords) + " words, next " +
           to_string(block.next) + "\n";
  }
  return out;
}

// Both ends are part of the run: 3 and 5 give "slots 3 to 5 empty", 3 and 3 give "slot 3 empty".
std::string EmptyRun(std::uint32_t first, std::uint32_t last) {
  return first == last ? "  slot " + to_string(first) + " empty\n"
                       : "  slots " + to_string(first) + " to " +
                             to_string(last) + " empty\n";
}

// Folds neighbouring empty slots into one line. With six slots and names in 0 and 4 only, the rows
// are slot 0, slots 1 to 3 empty, slot 4, slot 5 empty: the name in slot 4 ends the first run, the
// end of the table the second.
std::string NameTableDump(const NameTable& table, std::uint32_t root) {
  std::uint32_t slots = table.SlotCount();
  const std::uint64_t words = layout::NameTableBlockWords(slots);
  std::string out = std::string(TableName(root)) + " at word " +
                    to_string(table.BlockIndex()) + ": " + to_string(slots) +
                    (slots == 1 ? " slot, " : " slots, ") + to_string(words) +
                    " words\n";
  std::uint32_t emptyFrom = 0;
  bool inEmptyRun = false;
  for (std::uint32_t s = 0; s < slots; ++s) {
    std::string name = SlotName(table, s);
    if (name.empty()) {
      if (!inEmptyRun) emptyFrom = s;
      inEmptyRun = true;
      continue;
    }
    // A run began at an earlier slot, so s is at least 1 here and s - 1 cannot wrap.
    if (inEmptyRun) out += EmptyRun(emptyFrom, s - 1);
    inEmptyRun = false;
    out += "  slot " + to_string(s) + "  " + QuotedName(name) + "\n";
  }
  // A run that reaches the last slot meets no name to end it. In a table of no slots the flag is
  // still false, so slots - 1 is not computed.
  if (inEmptyRun) out += EmptyRun(emptyFrom, slots - 1);
  return out;
}

// Prints the numbers that a pair holds without looking them up in the name tables, so this part
// does not depend on those being readable.
std::string PairTableDump(const PairTable& pairs) {
  std::uint32_t count = pairs.Count();
  const std::uint64_t words = layout::PairTableBlockWords(count);
  std::string out = std::string(TableName(layout::kPairRoot)) + " at word " +
                    to_string(pairs.BlockIndex()) + ": " + to_string(count) +
                    (count == 1 ? " pair, " : " pairs, ") + to_string(words) +
                    " words\n";
  for (std::uint32_t k = 0; k < count; ++k) {
    out += "  pair " + to_string(k) + "  group " + to_string(pairs.GroupAt(k)) +
           "  cookie " + to_string(pairs.CookieAt(k)) + "\n";
  }
  return out;
}

// One table's part of the dump; a table that the accessors refuse is
// named as unreadable and the dump goes on.
template <typename Dumper>
std::string TablePart(std::uint32_t root, Dumper dumper, bool* damaged) {
  // The dumper builds its whole text before anything is returned. When an accessor throws halfway,
  // the rows made so far are dropped and the line below stands in for the table. The callers fetch
  // the table inside the dumper, so a throw from that is caught here too.
  try {
    return "\n" + dumper();
  } catch (const DamageException&) {
    *damaged = true;
    return "\n" + std::string(TableName(root)) +
           ": cannot be read, the data file is damaged\n";
  }
}

// Everything is read from one copy of the file that the inspection library
// took at one moment, and shown from the copy.
int DumpCopy(const std::string& dir, std::string* out) {
  FileCopy session;
  const int exitCode = session.Read("dump", dir);
  // Read has printed the error by now, and *out is still empty, so RunDump has no text to show.
  if (exitCode != kExitOk) return exitCode;
  // The free list and the closing check line both come from this report; the three tables are read
  // separately, through the accessors.
  DataFileReport report = InspectDataFile(session.Words(), session.FileBytes());
  bool damaged = false;
  *out = "file " + WithoutControlBytes(DataFilePath(dir)) + ": " +
         to_string(session.FileBytes()) + " bytes, " +
         to_string(session.SizeWords()) + " words\n\n" + Header(session) +
         "\n" + FreeList(report);
  *out += TablePart(
      layout::kGroupRoot,
      [&] { return NameTableDump(session.Groups(), layout::kGroupRoot); },
      &damaged);
  *out += TablePart(
      layout::kCookieRoot,
      [&] { return NameTableDump(session.Cookies(), layout::kCookieRoot); },
      &damaged);
  *out += TablePart(
      layout::kPairRoot, [&] { return PairTableDump(session.Pairs()); },
      &damaged);
  *out += "\ncheck: " +
          (report.IsSound() ? std::string("sound")
                            : CountOf(report.problems.size(), "problem") +
                                  " (see vornelix check)") +
          "\n";
  // Problems in the report show only in the check line. The exit code becomes a failure just when
  // a table could not be read.
  return damaged ? kExitFailed : kExitOk;
}

}  // namespace

int RunDump(const Arguments& args) {
  std::string out;
  int exitCode = DumpCopy(args.operands[0], &out);
  // Whatever could be read is shown, also when a table could not be.
  Print(out);
  return exitCode;
}

}  // namespace tool
}  // namespace vornelix
