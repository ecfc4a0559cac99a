/*
 * Maps a parsed command line to the function that carries it out, and prints the help. One
 * constant table drives it all: Dispatch looks the command up there, checks options and operand
 * counts against the entry, passes the directory operands through DataDirectory and calls the
 * entry's function, whose result becomes the exit status. The program help and the help of each
 * command are built from the same entries, so a command added to the table is dispatched and
 * listed together. Usage errors are found before any command function runs.
 */
#include "command_table.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "commands.h"
#include "data_directory.h"
#include "output.h"
#include "tool_version.h"

namespace vornelix {
namespace tool {

namespace {

// The options that a command takes, beyond --help and --version.
enum Option : unsigned {
  kNoOption = 0,
  // Each option is a bit of its own, so that a command's set of options fits in one unsigned and
  // is tested with a single AND.
  kJson = 1,
  kRepair = 2,
  kAll = 4,
  kCompact = 8,
};

// The entries of kCommands are filled in by position, so a field added, removed or moved here must
// be matched in every one of them.
struct CommandEntry {
  const char* name;
  const char* usage;    // after "vornelix "
  const char* summary;  // one line of the program's help
  // Both bounds are inclusive and count the operands after the command's name, the directory among
  // them: `add DIR GROUP COOKIE` has 3.
  std::size_t minOperands;
  std::size_t maxOperands;
  // The Option bits that the command accepts. Dispatch refuses a given option whose bit is missing
  // here, so the command's function need not look for it.
  unsigned options;
  // The first this many operands name data directories (or data files).
  std::size_t directories;
  bool escapedLines;  // writes or reads names escaped: its help says how
  // Called only after the option and operand checks have passed, so it may index operands up to
  // minOperands without testing the size. What it returns is the exit status.
  int (*run)(const Arguments&);
  // Printed straight after the usage line and a blank line, and followed at once by kEscapingHelp
  // when escapedLines is set, so it has to end with a line feed.
  const char* help;
};

// The order here is the order of the rows in the program help. In each entry `directories` must
// not exceed minOperands, since Dispatch indexes that many operands without a further check; copy,
// with 2 and 2, sits right at the limit. import has two operands but one directory, so its FILE,
// or "-" for standard input, reaches RunImport unchanged. remove accepts a single operand with or
// without --all, so telling those two cases apart falls to RunRemove.
const CommandEntry kCommands[] = {
    {"list", "list DIR [--json]", "every entry, group<TAB>cookie a line", 1, 1,
     kJson, 1, true, RunList,
     "Prints every entry as stored (original case), in pair order, one line\n"
     "GROUP<TAB>COOKIE each, the names escaped as below (the lines of "
     "export).\n"
     "With --json: a JSON array of objects {\"group\": ..., \"cookie\": ...}.\n"
     "A name that is UTF-8 is a JSON string of its text (control, C1 and\n"
     "bidirectional characters written \\uXXXX); a name that is not is an\n"
     "array of its byte values, [108, 97, 116, 233], so that every name reads\n"
     "back exactly.\n"
     "Read-only: never writes or creates the file.\n"},
    {"stat", "stat DIR [--json]", "size, pairs, slots, free space", 1, 1, kJson,
     1, false, RunStat,
     "Prints the file size in bytes, the number of pairs (entries), the group\n"
     "and cookie slots in use, empty and in all, the free words of the heap,\n"
     "its free blocks and the largest one, and whether the structural check\n"
     "finds the file sound (\"problems\": 0 in JSON). Read-only.\n"},
    {"check", "check DIR [--repair]", "the full structural check", 1, 1,
     kRepair, 1, false, RunCheckOrRepair,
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
    {"dump", "dump DIR", "header, free list and tables", 1, 1, kNoOption, 1,
     false, RunDump,
     "Prints the header words, the free list, each name table with its slot\n"
     "indices and names (quoted; '\"' and '\\' escaped, control bytes and "
     "bytes\n"
     "from 0x80 up as \\xHH) and the pair table with pair and slot indices,\n"
     "for debugging. A table that cannot be read is named as such and the\n"
     "dump goes on (exit 2). Read-only.\n"},
    {"export", "export DIR", "every entry as lines for import", 1, 1, kNoOption,
     1, true, RunExport,
     "Writes the line \"vornelix export 1\" (the format's version), then\n"
     "every entry as a line GROUP<TAB>COOKIE, the names escaped as below, as\n"
     "import reads them: export then import gives the same list, byte for\n"
     "byte, whatever bytes the names hold. Read-only.\n"},
    {"import", "import DIR FILE|-", "add the lines of FILE or stdin", 2, 2,
     kNoOption, 1, true, RunImport,
     "Adds every line GROUP<TAB>COOKIE of FILE (\"-\": standard input) as\n"
     "vornelixAddTrackingCookie would, the names unescaped as below; a\n"
     "trailing CR is dropped. A line \"vornelix export 1\", which export\n"
     "writes first, is taken as the format's version and skipped; files\n"
     "without it (written before it was) are read alike. A version that this\n"
     "vornelix does not know stops the import there (exit 2). The input is\n"
     "read a line at a time, and no lock is held while it is read. Prints\n"
     "\"added N, listed already M, malformed K\". A malformed line (no tab or\n"
     "more than one, an unknown escape, a backslash at the end of a name,\n"
     "\\x00, a raw control byte, an empty name, a name over 256 bytes once\n"
     "unescaped, a line over 2050 bytes) is reported with its line number on\n"
     "standard error and nothing of it is added; the exit code is then 1.\n"
     "Creates the data file when it is missing.\n"},
    {"copy", "copy SRC DEST [--compact]", "a consistent copy of a live file", 2,
     2, kCompact, 2, false, RunCopy,
     "Copies the data file of SRC into DEST (a directory, which must exist\n"
     "and hold no data file yet), as it stands at one moment: the file is\n"
     "read whole under the lock, so the copy holds every operation that\n"
     "ended before and none that began after, whatever hosts run meanwhile.\n"
     "The copy is written beside, in a folder of its own, and put in place\n"
     "under the data file's name only when whole; it is private to the user\n"
     "(mode 0600 on Linux). With --compact: a fresh data file with the same\n"
     "entries, in the same order and case, and no free space left by\n"
     "removals, as small as a data file holding them can be. Prints what it\n"
     "wrote. SRC is never written.\n"},
    {"add", "add DIR GROUP COOKIE", "add one entry", 3, 3, kNoOption, 1, false,
     RunAdd,
     "Adds one entry and prints TC_ADDED or TC_ALREADY_LISTED. GROUP and\n"
     "COOKIE are taken as given, not unescaped. Creates the data file when it\n"
     "is missing. Names have 1 to 256 bytes (TC_E_INVALID_ARG, exit 3,\n"
     "otherwise).\n"},
    {"remove", "remove DIR GROUP [COOKIE]|--all",
     "remove an entry, a group, or all", 1, 3, kAll, 1, false, RunRemove,
     "Removes one entry (GROUP COOKIE), every entry of a group (GROUP), or\n"
     "every entry (--all, which nothing else does: without names and\n"
     "without --all, remove refuses, exit 3), and prints\n"
     "\"removed N entries\" (\"removed 1 entry\"). When GROUP or GROUP COOKIE\n"
     "names nothing listed, it also says so on standard error and exits 1.\n"
     "GROUP and COOKIE are taken as given, not unescaped, and compared\n"
     "without regard to ASCII case. A missing data file is reported and not\n"
     "created.\n"},
};

// How list and export write names and import reads them.
const char kEscapingHelp[] =
    "\n"
    "Names in lines are escaped: a tab is written \\t, a line feed \\n, a\n"
    "carriage return \\r, a backslash \\\\, and every other control byte "
    "(below\n"
    "0x20, and 0x7F) \\xNN with two upper-case hex digits. So is each byte of\n"
    "what else a terminal acts on: a C1 control (U+0080 to U+009F) in UTF-8,\n"
    "a byte from 0x80 to 0x9F that is not part of UTF-8, and the\n"
    "bidirectional controls U+202A to U+202E and U+2066 to U+2069. Every\n"
    "other byte (the rest of UTF-8, say) stays as it is. import reads the\n"
    "same escapes (hex digits in either case) and no others.\n";

// The text up to the heading of the command list. It ends in a line feed so that PrintProgramHelp
// can append its rows directly.
const char kProgramHelp[] =
    "usage: vornelix COMMAND DIR [OPERANDS] [OPTIONS]\n"
    "       vornelix [COMMAND] --help\n"
    "       vornelix --version\n"
    "\n"
    "Shows, checks, copies and edits the data file vornelix.dat in the\n"
    "directory DIR (DIR may also be the data file's own path). Every command\n"
    "holds the data file's lock while it reads or changes the file, so it is\n"
    "safe beside running hosts; a read-only command that may not take it (a\n"
    "read-only mount) copies the file and checks the copy against the lock's\n"
    "change counters. The read-only commands (list, stat, check, dump,\n"
    "export, and copy for its source) never write the file and never create\n"
    "it. No command formats a file that is not a data file.\n"
    "\n"
    "commands:\n";

// The text after the command rows. Its leading line feed makes the blank line that separates them
// from the options.
const char kProgramHelpTail[] =
    "\n"
    "options:\n"
    "  --json         list, stat: JSON instead of text\n"
    "  --repair       check: put right what a killed process left\n"
    "  --all          remove: every entry (remove takes no empty DIR alone)\n"
    "  --compact      copy: a fresh file of the same entries, smallest size\n"
    "  -h, --help     the help of the program, or of COMMAND\n"
    "  -V, --version  prints \"vornelix VERSION\" and exits\n"
    "  --             ends the options, for names that begin with \"-\"\n"
    "\n"
    "names:\n"
    "  list and export write every name escaped, and import reads the same\n"
    "  escapes: \\t, \\n and \\r for tab, line feed and carriage return, \\\\ "
    "for\n"
    "  a backslash, and \\xNN (two upper-case hex digits) for every other\n"
    "  control byte (below 0x20, and 0x7F) and for each byte of a C1 control\n"
    "  (U+0080 to U+009F, in UTF-8 or as a raw byte 0x80 to 0x9F) and of a\n"
    "  bidirectional control (U+202A to U+202E, U+2066 to U+2069). Other\n"
    "  bytes (the rest of UTF-8, say) stay as they are. So every entry is one\n"
    "  line, no name can drive the terminal, and export then import gives\n"
    "  the same list byte for byte. JSON writes a UTF-8 name as a string and\n"
    "  any other name as the array of its byte values. dump quotes names and\n"
    "  writes bytes from 0x80 up as \\xHH. add and remove take GROUP and\n"
    "  COOKIE as given, not unescaped. Error messages escape paths and names\n"
    "  alike.\n"
    "\n"
    "exit status:\n"
    "  0  done; check: the file is sound\n"
    "  1  check: the file is not sound; import: a line was malformed;\n"
    "     remove: nothing that GROUP [COOKIE] names was listed\n"
    "  2  the data file is missing, empty or not a data file, a read-only\n"
    "     command found it damaged, copy's DEST holds a data file already,\n"
    "     or a system call failed\n"
    "  3  wrong usage: an unknown command or option, a wrong number of\n"
    "     operands, remove without names or --all, or a name that the list\n"
    "     does not take\n"
    "\n"
    "Results go to standard output, errors to standard error as\n"
    "\"vornelix: COMMAND: ...\"; a failed system call as\n"
    "\"vornelix: COMMAND: FILE: OPERATION: SYSTEM TEXT (DETAIL)\": the file\n"
    "(or the lock), what the tool was doing, the system's own text for the\n"
    "error (strerror on Linux), then the Win32 code (on Linux \"Win32 error\n"
    "CODE: TEXT\", on Windows \"error CODE\"). A symbolic link under the data\n"
    "file's name is reported as a link, which no command follows.\n"
    "On Windows, standard output is in text mode, so lines end in CR LF "
    "there.\n";

// Finds an entry by its exact name, case included, or returns null. The result points into the
// constant table, so it stays valid for the whole run. "help" has no entry; Dispatch handles that
// word before it looks here.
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

// Returns the exit status as well as printing, so that a caller can report and leave in one
// `return UsageError(...)`.
int UsageError(const std::string& text) {
  PrintError(text + " (see vornelix --help)");
  return kExitUsage;
}

// Serves the word "help" used as a command. Only the first operand is looked at: `help list add`
// prints the help of list. An unknown name is a usage error, while no name at all gives the
// program help and succeeds.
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
    // Pads the usage to 34 characters so that the summaries line up, and keeps at least two spaces
    // after a longer one. "dump DIR" has 8 characters and gets 26 spaces; the longest usage in the
    // table, that of remove, has 31 and gets 3. A usage of more than 32 characters would push its
    // summary out of the column. The template argument is spelled out because 34 is an int and the
    // other operand a size_t, from which std::max could not deduce one type.
    usage.resize(std::max<std::size_t>(34, usage.size() + 2), ' ');
    out += "  " + usage + entry.summary + "\n";
  }
  Print(out + kProgramHelpTail);
}

// The order of the steps decides which request wins: --version, then the word "help", then a
// missing or unknown command, then --help, and only after those the checks of options and
// operands. Every refusal made here returns kExitUsage through UsageError.
int Dispatch(const Arguments& args) {
  // Tested before the command is looked at, so `--version` answers even beside an unknown command
  // or a wrong number of operands.
  if (args.version) {
    Print(std::string("vornelix ") + ToolVersion() + "\n");
    return kExitOk;
  }
  if (args.command == "help") return RunHelpCommand(args);
  if (args.command.empty()) {
    // `--help` without a command is a request that succeeds; a bare command line is an error,
    // although both leave the command empty.
    if (args.help) {
      PrintProgramHelp();
      return kExitOk;
    }
    return UsageError("no command given");
  }
  const CommandEntry* entry = FindCommand(args.command);
  if (entry == nullptr) return UsageError("unknown command " + args.command);
  // Comes before the checks below so that `copy --help` works without its two operands. It follows
  // the lookup, so --help beside an unknown command is still an error.
  if (args.help) {
    PrintCommandHelp(*entry);
    return kExitOk;
  }
  // Ties each parsed flag to its bit and its spelling. A new option that only some commands take
  // needs a row here; without one, the other commands would accept it and silently ignore it.
  const struct {
    bool given;
    Option option;
    const char* name;
  } kGiven[] = {{args.json, kJson, "--json"},
                {args.repair, kRepair, "--repair"},
                {args.all, kAll, "--all"},
                {args.compact, kCompact, "--compact"}};
  for (const auto& given : kGiven) {
    // For `check DIR --json` the entry's options are kRepair, 2, and 2 & 1 is 0, so it is refused
    // with "check has no option --json". For `list DIR --json` 1 & 1 is 1 and the loop goes on.
    // The first refused option in the order of the rows is the one reported, whatever its place on
    // the command line.
    if (given.given && (entry->options & given.option) == 0) {
      return UsageError(args.command + " has no option " + given.name);
    }
  }
  // `copy SRC` has 1 operand, below the minimum of 2, and `list A B` has 2, above the maximum of
  // 1. Both get the command's own usage line.
  if (args.operands.size() < entry->minOperands ||
      args.operands.size() > entry->maxOperands) {
    return UsageError(std::string("usage: vornelix ") + entry->usage);
  }
  // The arguments come in as const, so the directories are replaced in a copy; options and the
  // other operands pass through as they were given.
  Arguments resolved = args;
  // The count check above is what keeps this index in range: at least minOperands operands are
  // present, and no entry names more directories than that.
  for (std::size_t i = 0; i < entry->directories; ++i) {
    resolved.operands[i] = DataDirectory(args.operands[i]);
  }
  return entry->run(resolved);
}

}  // namespace tool
}  // namespace vornelix
