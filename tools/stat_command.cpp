// stat: how full the data file is.
#include <algorithm>
#include <cstdint>
#include <string>

#include "commands.h"
#include "inspect/structure_check.h"
#include "inspect_reader.h"
#include "output.h"
#include "read_access.h"
#include "store/damage_exception.h"
#include "system_failure.h"
#include "text_format.h"

namespace vornelix {
namespace tool {

namespace {

struct TableStats {
  std::uint32_t slots = 0;
  std::uint32_t inUse = 0;
};

// The free-block figures and the problem count come from the structural check, the other figures
// from the copy and its tables.
struct FileStats {
  std::uint32_t fileBytes = 0;
  std::uint32_t pairs = 0;
  TableStats groups;
  TableStats cookies;
  // Counted in words of 4 bytes, unlike fileBytes, and 64 bits wide because it sums 32-bit block
  // sizes.
  std::uint64_t freeWords = 0;
  std::uint32_t freeBlocks = 0;
  std::uint32_t largestFreeBlock = 0;
  std::size_t problems = 0;
};

// A slot is in use when its first byte is not zero, so leftover bytes behind a zero first byte
// still count as empty. inUse cannot exceed slots, which keeps the subtraction in Text and Json
// from wrapping.
TableStats CountSlots(const NameTable& table) {
  TableStats stats;
  stats.slots = table.SlotCount();
  for (std::uint32_t s = 0; s < stats.slots; ++s) {
    if (table.SlotBytes(s)[0] != 0) ++stats.inUse;
  }
  return stats;
}

// The figures come from one copy of the file that the inspection library
// took at one moment.
int ReadStats(const std::string& dir, FileStats* stats) {
  FileCopy session;
  const int exitCode = session.Read("stat", dir);
  if (exitCode != kExitOk) return exitCode;
  // The table readers throw on a structure that does not fit. Catching it here turns the damage
  // into an exit code, and RunStat then prints none of the half-filled figures.
  try {
    stats->fileBytes = static_cast<std::uint32_t>(session.FileBytes());
    stats->pairs = session.Pairs().Count();
    stats->groups = CountSlots(session.Groups());
    stats->cookies = CountSlots(session.Cookies());
  } catch (const DamageException&) {
    return ReportDamage("stat", DataFilePath(dir));
  }
  // The free list as the structural check walked it; its problems are
  // counted, so a reader knows whether the figures can be trusted.
  DataFileReport report = InspectDataFile(session.Words(), session.FileBytes());
  // Blocks of 8, 20 and 12 words give freeWords 40, largestFreeBlock 20 and freeBlocks 3; with no
  // free block all three stay 0.
  for (const FreeBlock& block : report.freeBlocks) {
    stats->freeWords += block.sizeWords;
    stats->largestFreeBlock =
        std::max(stats->largestFreeBlock, block.sizeWords);
  }
  stats->freeBlocks = static_cast<std::uint32_t>(report.freeBlocks.size());
  // Problems do not make the read fail: while the tables can be read, the figures are printed with
  // this count beside them.
  stats->problems = report.problems.size();
  return kExitOk;
}

// A table with 10 of 64 slots in use reads "10 in use, 54 empty, 64 slots". The helper ends its
// own line, so the next label follows it directly.
std::string Text(const FileStats& s) {
  auto table = [](const TableStats& t) {
    return std::to_string(t.inUse) + " in use, " +
           std::to_string(t.slots - t.inUse) + " empty, " +
           std::to_string(t.slots) + " slots\n";
  };
  return "file bytes     " + std::to_string(s.fileBytes) + "\n" +
         "pairs          " + std::to_string(s.pairs) + "\n" +
         "group slots    " + table(s.groups) + "cookie slots   " +
         table(s.cookies) + "free words     " + std::to_string(s.freeWords) +
         " in " + std::to_string(s.freeBlocks) + " blocks, largest " +
         std::to_string(s.largestFreeBlock) + "\n" + "sound          " +
         (s.problems == 0 ? std::string("yes")
                          : "no, " + CountOf(s.problems, "problem") +
                                " (see vornelix check)") +
         "\n";
}

// The values are all numbers, so nothing needs escaping. There is no "sound" field as in Text: a
// "problems" value of 0 says the same.
std::string Json(const FileStats& s) {
  auto table = [](const TableStats& t) {
    return "{\"inUse\": " + std::to_string(t.inUse) +
           ", \"empty\": " + std::to_string(t.slots - t.inUse) +
           ", \"slots\": " + std::to_string(t.slots) + "}";
  };
  return "{\n  \"fileBytes\": " + std::to_string(s.fileBytes) +
         ",\n  \"pairs\": " + std::to_string(s.pairs) +
         ",\n  \"groups\": " + table(s.groups) +
         ",\n  \"cookies\": " + table(s.cookies) +
         ",\n  \"freeWords\": " + std::to_string(s.freeWords) +
         ",\n  \"freeBlocks\": " + std::to_string(s.freeBlocks) +
         ",\n  \"largestFreeBlock\": " + std::to_string(s.largestFreeBlock) +
         ",\n  \"problems\": " + std::to_string(s.problems) + "\n}\n";
}

}  // namespace

// The exit code tells only whether the figures could be read; a file with problems still ends in
// kExitOk here.
int RunStat(const Arguments& args) {
  FileStats stats;
  int exitCode = ReadStats(args.operands[0], &stats);
  if (exitCode != kExitOk) return exitCode;
  Print(args.json ? Json(stats) : Text(stats));
  return kExitOk;
}

}  // namespace tool
}  // namespace vornelix
