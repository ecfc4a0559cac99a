#include "command_table.h"

#include <cstddef>
#include <string>

#include "commands.h"
#include "output.h"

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
  int (*run)(const Arguments&);
  const char* help;
};

const CommandEntry kCommands[] = {
    {"list", "list DIR [--json]",
     "every entry, group<TAB>cookie a line", 1, 1, true, RunList,
     "Prints every entry as stored (original case), in pair order, one line\n"
     "group<TAB>cookie each. With --json: a JSON array of objects\n"
     "{\"group\": ..., \"cookie\": ...}. JSON strings carry the names' bytes as\n"
     "code points: '\"' and '\\' are escaped, and control bytes and bytes from\n"
     "0x80 up are written \\u00XX, so a byte 0xE9 is \\u00E9 (U+00E9).\n"
     "Read-only: never writes or creates the file.\n"},
    {"stat", "stat DIR [--json]",
     "size, pairs, slots, free space", 1, 1, true, RunStat,
     "Prints the file size in bytes, the number of pairs (entries), the group\n"
     "and cookie slots in use, empty and in all, the free words of the heap,\n"
     "its free blocks and the largest one, and whether the structural check\n"
     "finds the file sound (\"problems\": 0 in JSON). Read-only.\n"},
    {"check", "check DIR [--repair]",
     "the full structural check", 1, 1, false, RunCheckOrRepair,
     "Checks the whole file against the layout rules and invariants: length,\n"
     "magic, reserved words, root cells, every block inside the file and none\n"
     "overlapping, the free list (ascending, not adjacent, inside the heap,\n"
     "blocks of two words or more), words in no block (leaked words), slot\n"
     "contents, pairs naming occupied slots, duplicate pairs, and names stored\n"
     "twice (slots of 255 bytes, which a name of 256 bytes leaves, excepted).\n"
     "Prints one line \"KIND: TEXT\" per problem, then \"sound\" or\n"
     "\"not sound: N problems\". In a file without the magic word nothing\n"
     "more is read: \"magic: not a vornelix data file ...\". Exit 0 sound, 1 not\n"
     "sound, 2 the file cannot be read (missing, empty, a system error).\n"
     "Read-only.\n"
     "With --repair (never done on its own): puts right what a process\n"
     "killed in the middle of an operation may leave, and nothing else:\n"
     "returns leaked words to the free list, drops a repeated pair (keeping\n"
     "the first) and zeroes the leftover bytes of empty slots, under the lock,\n"
     "printing \"repaired: ...\" for each change. A file with any other\n"
     "problem is left untouched and its problems are printed (exit 1).\n"},
    {"dump", "dump DIR",
     "header, free list and tables", 1, 1, false, RunDump,
     "Prints the header words, the free list, each name table with its slot\n"
     "indices and names (quoted; control bytes and bytes from 0x80 up as\n"
     "\\xHH) and the pair table with pair and slot indices, for debugging.\n"
     "A table that cannot be read is named as such and the dump goes on\n"
     "(exit 2). Read-only.\n"},
    {"export", "export DIR",
     "every entry as lines for import", 1, 1, false, RunExport,
     "Writes every entry as a line group<TAB>cookie, as import reads them.\n"
     "An entry with a control byte in a name cannot be a line: it is left out\n"
     "and reported on standard error (exit 1). Read-only.\n"},
    {"import", "import DIR FILE|-",
     "add the lines of FILE or stdin", 2, 2, false, RunImport,
     "Adds every line group<TAB>cookie of FILE (\"-\": standard input) as\n"
     "vornelixAddTrackingCookie would; a trailing CR is dropped. Prints\n"
     "\"added N, listed already M, malformed K\". A malformed line (no tab or\n"
     "more than one, an empty name, a name over 256 bytes, a control byte in a\n"
     "name) is reported with its line number on standard error and nothing of\n"
     "it is added; the exit code is then 1. Creates the data file when it is\n"
     "missing.\n"},
    {"add", "add DIR GROUP COOKIE",
     "add one entry", 3, 3, false, RunAdd,
     "Adds one entry and prints TC_ADDED or TC_ALREADY_LISTED. Creates the\n"
     "data file when it is missing. Names have 1 to 256 bytes (TC_E_INVALID_ARG,\n"
     "exit 3, otherwise).\n"},
    {"remove", "remove DIR [GROUP [COOKIE]]",
     "remove an entry, a group, or all", 1, 3, false, RunRemove,
     "Removes one entry (GROUP COOKIE), every entry of a group (GROUP), or\n"
     "every entry (neither), and prints TC_OK. A missing data file is reported\n"
     "and not created.\n"},
};

const char kProgramHelp[] =
    "usage: vornelix COMMAND DIR [OPERANDS] [--json]\n"
    "       vornelix [COMMAND] --help\n"
    "\n"
    "Shows, checks and edits the data file vornelix.dat in the directory DIR.\n"
    "Every command holds the library's named lock while it reads or changes\n"
    "the file, so it is safe beside running hosts. The read-only commands\n"
    "(list, stat, check, dump, export) never write the file and never create\n"
    "it. No command formats a file that is not a data file.\n"
    "\n"
    "commands:\n";

const char kProgramHelpTail[] =
    "\n"
    "exit status:\n"
    "  0  done; check: the file is sound\n"
    "  1  check: the file is not sound; import: a line was malformed;\n"
    "     export: an entry was left out\n"
    "  2  the data file is missing, empty or not a data file, a read-only\n"
    "     command found it damaged, or a system call failed\n"
    "     (\"Error: CODE: TEXT\" with the Win32 code and the system's text)\n"
    "  3  wrong usage: an unknown command or option, a wrong number of\n"
    "     operands, or a name that the list does not take\n"
    "\n"
    "Results go to standard output, errors to standard error as\n"
    "\"vornelix: COMMAND: ...\". Names are bytes and are written as stored; on\n"
    "Windows, standard output is in text mode, so lines end in CR LF there.\n"
    "\"--\" ends the options, for names that begin with \"--\".\n";

const CommandEntry* FindCommand(const std::string& name) {
  for (const CommandEntry& entry : kCommands) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

void PrintCommandHelp(const CommandEntry& entry) {
  Print(std::string("usage: vornelix ") + entry.usage + "\n\n" + entry.help);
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
  if (entry == nullptr) return UsageError("unknown command " + args.operands[0]);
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
