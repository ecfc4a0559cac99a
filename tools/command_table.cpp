#include "command_table.h"

#include <cstddef>
#include <string>

#include "commands.h"
#include "output.h"
#include "tool_version.h"

namespace vornelix {
namespace tool {

namespace {

struct CommandEntry {
  const char* name;
  const char* usage;    // after "vornelix "
  const char* summary;  // one line of the program's help
  std::size_t minOperands;
  std::size_t maxOperands;
  bool json;
  bool escapedLines;  // writes or reads names escaped: its help says how
  int (*run)(const Arguments&);
  const char* help;
};

const CommandEntry kCommands[] = {
    {"list", "list DIR [--json]", "every entry, group<TAB>cookie a line", 1, 1,
     true, true, RunList,
     "Prints every entry as stored (original case), in pair order, one line\n"
     "GROUP<TAB>COOKIE each, the names escaped as below (the lines of "
     "export).\n"
     "With --json: a JSON array of objects {\"group\": ..., \"cookie\": ...}.\n"
     "JSON strings carry the names' bytes as code points: '\"' and '\\' are\n"
     "escaped, and control bytes and bytes from 0x80 up are written \\u00XX, "
     "so\n"
     "a byte 0xE9 is \\u00E9 (U+00E9).\n"
     "Read-only: never writes or creates the file.\n"},
    {"stat", "stat DIR [--json]", "size, pairs, slots, free space", 1, 1, true,
     false, RunStat,
     "Prints the file size in bytes, the number of pairs (entries), the group\n"
     "and cookie slots in use, empty and in all, the free words of the heap,\n"
     "its free blocks and the largest one, and whether the structural check\n"
     "finds the file sound (\"problems\": 0 in JSON). Read-only.\n"},
    {"check", "check DIR [--repair]", "the full structural check", 1, 1, false,
     false, RunCheckOrRepair,
     "Checks the whole file against the layout rules and invariants: length,\n"
     "magic, reserved words, root cells, every block inside the file and none\n"
     "overlapping, the free list (ascending, not adjacent, inside the heap,\n"
     "blocks of two words or more), words in no block (leaked words), slot\n"
     "contents, pairs naming occupied slots, duplicate pairs, and names "
     "stored\n"
     "twice (slots of 255 bytes, which a name of 256 bytes leaves, excepted).\n"
     "Prints one line \"KIND: TEXT\" per problem, then \"sound\" or\n"
     "\"not sound: N problems\" (\"1 problem\"). In a file without the magic\n"
     "word nothing more is read: \"magic: not a vornelix data file ...\". "
     "Exit\n"
     "0 sound, 1 not sound, 2 the file cannot be read (missing, empty, a\n"
     "system error). Read-only.\n"
     "With --repair (never done on its own): puts right what a process\n"
     "killed in the middle of an operation may leave, and nothing else:\n"
     "returns leaked words to the free list, drops a repeated pair (keeping\n"
     "the first) and zeroes the leftover bytes of empty slots, under the "
     "lock,\n"
     "printing \"repaired: ...\" for each change. A file with any other\n"
     "problem is left untouched and its problems are printed (exit 1).\n"},
    {"dump", "dump DIR", "header, free list and tables", 1, 1, false, false,
     RunDump,
     "Prints the header words, the free list, each name table with its slot\n"
     "indices and names (quoted; '\"' and '\\' escaped, control bytes and "
     "bytes\n"
     "from 0x80 up as \\xHH) and the pair table with pair and slot indices,\n"
     "for debugging. A table that cannot be read is named as such and the\n"
     "dump goes on (exit 2). Read-only.\n"},
    {"export", "export DIR", "every entry as lines for import", 1, 1, false,
     true, RunExport,
     "Writes every entry as a line GROUP<TAB>COOKIE, the names escaped as\n"
     "below, as import reads them: export then import gives the same list,\n"
     "byte for byte, whatever bytes the names hold. Read-only.\n"},
    {"import", "import DIR FILE|-", "add the lines of FILE or stdin", 2, 2,
     false, true, RunImport,
     "Adds every line GROUP<TAB>COOKIE of FILE (\"-\": standard input) as\n"
     "vornelixAddTrackingCookie would, the names unescaped as below; a\n"
     "trailing CR is dropped. The input is read a line at a time, and no lock\n"
     "is held while it is read. Prints \"added N, listed already M, malformed\n"
     "K\". A malformed line (no tab or more than one, an unknown escape, a\n"
     "backslash at the end of a name, \\x00, a raw control byte, an empty\n"
     "name, a name over 256 bytes once unescaped, a line over 2050 bytes) is\n"
     "reported with its line number on standard error and nothing of it is\n"
     "added; the exit code is then 1. Creates the data file when it is\n"
     "missing.\n"},
    {"add", "add DIR GROUP COOKIE", "add one entry", 3, 3, false, false, RunAdd,
     "Adds one entry and prints TC_ADDED or TC_ALREADY_LISTED. GROUP and\n"
     "COOKIE are taken as given, not unescaped. Creates the data file when it\n"
     "is missing. Names have 1 to 256 bytes (TC_E_INVALID_ARG, exit 3,\n"
     "otherwise).\n"},
    {"remove", "remove DIR [GROUP [COOKIE]]",
     "remove an entry, a group, or all", 1, 3, false, false, RunRemove,
     "Removes one entry (GROUP COOKIE), every entry of a group (GROUP), or\n"
     "every entry (neither), and prints TC_OK. GROUP and COOKIE are taken as\n"
     "given, not unescaped. A missing data file is reported and not "
     "created.\n"},
};

// How list and export write names and import reads them.
const char kEscapingHelp[] =
    "\n"
    "Names in lines are escaped: a tab is written \\t, a line feed \\n, a\n"
    "carriage return \\r, a backslash \\\\, and every other control byte "
    "(below\n"
    "0x20, and 0x7F) \\xNN with two upper-case hex digits; bytes from 0x80 up\n"
    "(UTF-8, say) stay as they are. import reads the same escapes (hex digits\n"
    "in either case) and no others.\n";

const char kProgramHelp[] =
    "usage: vornelix COMMAND DIR [OPERANDS] [OPTIONS]\n"
    "       vornelix [COMMAND] --help\n"
    "       vornelix --version\n"
    "\n"
    "Shows, checks and edits the data file vornelix.dat in the directory DIR.\n"
    "Every command holds the data file's lock while it reads or changes the\n"
    "file, so it is safe beside running hosts; a read-only command that may\n"
    "not take it (a read-only mount) copies the file and checks the copy\n"
    "against the lock's change counters. The read-only commands (list, stat,\n"
    "check, dump, export) never write the file and never create it. No\n"
    "command formats a file that is not a data file.\n"
    "\n"
    "commands:\n";

const char kProgramHelpTail[] =
    "\n"
    "options:\n"
    "  --json         list, stat: JSON instead of text\n"
    "  --repair       check: put right what a killed process left\n"
    "  -h, --help     the help of the program, or of COMMAND\n"
    "  -V, --version  prints \"vornelix VERSION\" and exits\n"
    "  --             ends the options, for names that begin with \"-\"\n"
    "\n"
    "names:\n"
    "  list and export write every name escaped, and import reads the same\n"
    "  escapes: \\t, \\n and \\r for tab, line feed and carriage return, \\\\ "
    "for\n"
    "  a backslash, and \\xNN (two upper-case hex digits) for every other\n"
    "  control byte (below 0x20, and 0x7F). Bytes from 0x80 up (UTF-8, say)\n"
    "  stay as they are. So every entry is one line, no name reaches the\n"
    "  terminal raw, and export then import gives the same list byte for "
    "byte.\n"
    "  JSON strings write control bytes and bytes from 0x80 up as \\u00XX;\n"
    "  dump quotes names and writes those bytes as \\xHH. add and remove take\n"
    "  GROUP and COOKIE as given, not unescaped. Error messages write control\n"
    "  bytes as escapes too.\n"
    "\n"
    "exit status:\n"
    "  0  done; check: the file is sound\n"
    "  1  check: the file is not sound; import: a line was malformed\n"
    "  2  the data file is missing, empty or not a data file, a read-only\n"
    "     command found it damaged, or a system call failed\n"
    "  3  wrong usage: an unknown command or option, a wrong number of\n"
    "     operands, or a name that the list does not take\n"
    "\n"
    "Results go to standard output, errors to standard error as\n"
    "\"vornelix: COMMAND: ...\"; a failed system call as\n"
    "\"vornelix: COMMAND: FILE: OPERATION: Error: CODE: TEXT (SYSTEM TEXT)\",\n"
    "with the Win32 code and its text and, on Linux, the system's own text.\n"
    "On Windows, standard output is in text mode, so lines end in CR LF "
    "there.\n";

const CommandEntry* FindCommand(const std::string& name) {
  for (const CommandEntry& entry : kCommands) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

void PrintCommandHelp(const CommandEntry& entry) {
  Print(std::string("usage: vornelix ") + entry.usage + "\n\n" + entry.help +
        (entry.escapedLines ? kEscapingHelp : ""));
}

int UsageError(const std::string& text) {
  PrintError(text + " (see vornelix --help)");
  return kExitUsage;
}

int RunHelpCommand(const Arguments& args) {
  if (args.operands.empty()) {
    PrintProgramHelp();
    return kExitOk;
  }
  const CommandEntry* entry = FindCommand(args.operands[0]);
  if (entry == nullptr)
    return UsageError("unknown command " + args.operands[0]);
  PrintCommandHelp(*entry);
  return kExitOk;
}

}  // namespace

void PrintProgramHelp() {
  std::string out = kProgramHelp;
  for (const CommandEntry& entry : kCommands) {
    std::string usage = entry.usage;
    usage.resize(30, ' ');
    out += "  " + usage + entry.summary + "\n";
  }
  Print(out + kProgramHelpTail);
}

int Dispatch(const Arguments& args) {
  if (args.version) {
    Print(std::string("vornelix ") + ToolVersion() + "\n");
    return kExitOk;
  }
  if (args.command == "help") return RunHelpCommand(args);
  if (args.command.empty()) {
    if (args.help) {
      PrintProgramHelp();
      return kExitOk;
    }
    return UsageError("no command given");
  }
  const CommandEntry* entry = FindCommand(args.command);
  if (entry == nullptr) return UsageError("unknown command " + args.command);
  if (args.help) {
    PrintCommandHelp(*entry);
    return kExitOk;
  }
  if (args.json && !entry->json) {
    return UsageError(args.command + " has no option --json");
  }
  if (args.repair && entry->run != RunCheckOrRepair) {
    return UsageError(args.command + " has no option --repair");
  }
  if (args.operands.size() < entry->minOperands ||
      args.operands.size() > entry->maxOperands) {
    return UsageError(std::string("usage: vornelix ") + entry->usage);
  }
  return entry->run(args);
}

}  // namespace tool
}  // namespace vornelix
