// vornelix_bench: the cost of one operation of vornelix (its Linux library,
// through the public C API, with a data file), SQLite and LMDB on the same
// workloads, with the floors of this machine. Prints a table and writes the
// same figures as CSV and as Markdown; built with phase timing, it also
// prints where vornelix's time goes. Run it through ./bench.sh, which also
// draws the plot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "attach.h"
#include "clock.h"
#include "format.h"
#include "machine.h"
#include "runner.h"

namespace {

using vornelix::bench::Options;

void Usage() {
  std::fprintf(
      stderr,
      "usage: vornelix_bench --work DIR [--csv FILE] [--markdown FILE]\n"
      "                      [--quick] [--parts PART,...]\n"
      "                      [--sizes N,N,...] [--systems NAME,...]\n"
      "                      [--attach-sizes N,N,...] [--processes P,P,...]\n"
      "                      [--scaling-n N] [--baseline CSV]\n"
      "                      [--reps R] [--cell-seconds S]\n"
      "                      [--max-build-seconds S] [--seed X]\n"
      "                      [--note TEXT]... [--only-phases]\n"
      "DIR gets one fresh directory per repetition (removed after).\n"
      "N: multiples of 10 (default 100,1000,10000,100000; for attach\n"
      "1000,10000,100000,1000000; for scaling 10000).\n"
      "NAME: vornelix (always first), sqlite, lmdb, lmdb-wm (LMDB with\n"
      "MDB_WRITEMAP), boost (Boost.Interprocess); default all.\n"
      "PART: workloads, attach, hold (a writer timed beside an attach),\n"
      "scaling (default all).\n"
      "P: process counts for scaling (default 1,2,4,8,16).\n"
      "--quick: N 100,1000, attach 1000,10000, processes 1,2,4, 3 reps,\n"
      "0.6 s a cell; the other options still apply.\n"
      "--baseline: a results.csv of an earlier run, for the targets.\n"
      "--note: a line for the notes under the table.\n"
      "--only-phases: the per-phase breakdown alone, no floors (in a\n"
      "build with phase timing, preset bench-phases).\n");
}

// Builds a new object on each call and throws for an unknown name. ParseSystems uses it only for
// that check, main for the systems to run, and AttachChild for the one system its child process
// attaches with.
std::unique_ptr<vornelix::bench::System> MakeSystem(const std::string& name) {
  if (name == "vornelix") return vornelix::bench::MakeVornelixSystem();
  if (name == "sqlite") return vornelix::bench::MakeSqliteSystem();
  if (name == "lmdb") return vornelix::bench::MakeLmdbSystem();
  if (name == "lmdb-wm") return vornelix::bench::MakeLmdbWritemapSystem();
  if (name == "boost") return vornelix::bench::MakeBoostSystem();
  throw std::invalid_argument("unknown system: " + name);
}

// Splits at commas without trimming or dropping anything between them: "a,,b" gives an empty item
// in the middle. Empty text gives no items, and a comma at the very end adds none, so "a," is just
// "a".
std::vector<std::string> ParseList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) items.push_back(item);
  return items;
}

void ParseParts(const std::string& text, Options* options) {
  // All parts start on by default, so they are cleared first: the list replaces the defaults
  // instead of adding to them. "attach,hold" leaves only those two on, and a second --parts
  // replaces the first.
  options->runWorkloads = options->runAttach = options->runHold =
      options->runScaling = false;
  for (const std::string& part : ParseList(text)) {
    if (part == "workloads")
      options->runWorkloads = true;
    else if (part == "attach")
      options->runAttach = true;
    else if (part == "hold")
      options->runHold = true;
    else if (part == "scaling")
      options->runScaling = true;
    else
      throw std::invalid_argument("unknown part: " + part);
  }
}

std::vector<int> ParseProcessCounts(const std::string& text) {
  std::vector<int> counts;
  for (const std::string& item : ParseList(text)) {
    // stoi throws for text that doesn't start with a number or doesn't fit an int. Like the
    // exceptions thrown here, that reaches main, which prints the message and the usage.
    const int count = std::stoi(item);
    if (count < 1 || count > 64) throw std::invalid_argument("P: " + item);
    counts.push_back(count);
  }
  if (counts.empty()) throw std::invalid_argument("no process counts");
  return counts;
}

// Overwrites these fields whatever they held, so ParseOptions must call it before it stores any
// option of the user's.
void SetQuick(Options* options) {
  options->sizes = {100, 1000};
  options->attachSizes = {1000, 10000};
  options->processCounts = {1, 2, 4};
  options->reps = 3;
  options->cellSeconds = 0.6;
}

std::vector<std::string> ParseSystems(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    MakeSystem(item);  // refuses an unknown name now, not after the floors
    names.push_back(item);
  }
  // The test for an empty list must come first, since names[0] doesn't exist then. The order of
  // the list is kept up to the Runner, so "sqlite,vornelix" is refused here rather than reordered.
  if (names.empty() || names[0] != "vornelix") {
    throw std::invalid_argument("systems: vornelix must come first");
  }
  return names;
}

std::vector<std::size_t> ParseSizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::size_t n = std::stoul(item);
    // The same rule that EntrySet enforces with its groups of equal size, tested here so that 105
    // is refused before anything is measured.
    if (n == 0 || n % 10 != 0) throw std::invalid_argument("N: " + item);
    sizes.push_back(n);
  }
  if (sizes.empty()) throw std::invalid_argument("no sizes");
  return sizes;
}

// False for an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, Options* options) {
  // A pass of its own for --quick, so that its place on the command line doesn't matter: "--reps 5
  // --quick" first sets 3 repetitions here and then 5 in the loop below. In a single pass the
  // later --quick would undo the 5.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) SetQuick(options);
  }
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--only-phases") {
      options->onlyPhases = true;
      continue;
    }
    if (name == "--quick") continue;
    // From here on each option takes the next argument as its value, so a name at the end of the
    // line has none. An option without a value must be handled above this test, or it would
    // swallow its neighbour.
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    // An option given twice keeps its last value, except --note, which adds a line each time.
    // --scaling-n goes through ParseSizes for its checks and takes the first number; at(0) has one
    // to return because ParseSizes refuses an empty list. The seed is read with base 0, so "0x10"
    // is 16 and "010" is 8.
    if (name == "--work")
      options->workDir = value;
    else if (name == "--csv")
      options->csvPath = value;
    else if (name == "--markdown")
      options->markdownPath = value;
    else if (name == "--systems")
      options->systems = ParseSystems(value);
    else if (name == "--sizes")
      options->sizes = ParseSizes(value);
    else if (name == "--attach-sizes")
      options->attachSizes = ParseSizes(value);
    else if (name == "--processes")
      options->processCounts = ParseProcessCounts(value);
    else if (name == "--scaling-n")
      options->scalingN = ParseSizes(value).at(0);
    else if (name == "--parts")
      ParseParts(value, options);
    else if (name == "--baseline")
      options->baselinePath = value;
    else if (name == "--reps")
      options->reps = std::stoi(value);
    else if (name == "--cell-seconds")
      options->cellSeconds = std::stod(value);
    else if (name == "--max-build-seconds")
      options->maxBuildSeconds = std::stod(value);
    else if (name == "--seed")
      options->seed = std::stoull(value, nullptr, 0);
    else if (name == "--note")
      options->notes.push_back(value);
    else
      return false;
  }
  // Tested after the loop, when all options are known, so that --only-phases may stand anywhere.
  // Throwing instead of returning false gives the user the reason along with the usage.
  if (options->onlyPhases && !vornelix::bench::kPhasesTimed) {
    throw std::invalid_argument(
        "--only-phases: this build has no phase timing (preset bench-phases)");
  }
  // Also after the loop, so that this wins over a --parts that asked for attach or hold.
  if (options->onlyPhases) {
    // The breakdown covers the library's own operations; an attach runs in
    // another process, whose counters nobody reads.
    options->runAttach = options->runHold = false;
  }
  // Makes a missing --work, or a count or time that isn't positive, end like an unknown option:
  // main prints the usage and exits with 2.
  return !options->workDir.empty() && options->reps > 0 &&
         options->cellSeconds > 0 && options->maxBuildSeconds > 0;
}

void PrintNotes(const vornelix::bench::Results& results, std::FILE* out,
                const char* prefix) {
  // The note is passed as an argument and not as the format, so a percent sign in the user's text
  // prints as it is.
  for (const std::string& note : results.notes) {
    std::fprintf(out, "%s%s\n", prefix, note.c_str());
  }
}

// Every table of the run, aligned for a terminal or as Markdown.
void PrintAll(const vornelix::bench::Results& results, const Options& options,
              std::FILE* out, bool markdown) {
  using namespace vornelix::bench;
  // With --only-phases the breakdown takes the place of the main table, and the side-by-side table
  // and the targets further down are left out as well.
  if (options.runWorkloads) {
    if (options.onlyPhases) {
      if (markdown) {
        PrintPhasesMarkdown(results, out);
      } else {
        PrintPhases(results, out);
      }
    } else if (markdown) {
      PrintMarkdown(results, out);
    } else {
      PrintTable(results, out);
    }
    if (!options.onlyPhases) PrintSideBySide(results, out, markdown);
  }
  // These three are called whichever parts were chosen; the options aren't consulted here, only
  // the results are passed on.
  PrintAttach(results, out, markdown);
  PrintHold(results, out, markdown);
  PrintScaling(results, out, markdown);
  if (!options.onlyPhases) PrintTargets(results, out, markdown);
  std::fprintf(out, "\n");
  PrintNotes(results, out, markdown ? "- " : "note: ");
}

void Print(const vornelix::bench::Results& results, const Options& options) {
  std::printf("\n");
  PrintAll(results, options, stdout, false);
}

void WriteMarkdown(const vornelix::bench::Results& results,
                   const Options& options) {
  const std::string& path = options.markdownPath;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  PrintAll(results, options, file, true);
  // Output is buffered, so a full disk may show only when fclose writes out the rest. Without this
  // test a file cut short would pass for a good one.
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

// A process started again by the benchmark to attach to a list:
// --attach-child SYSTEM DIR GROUP COOKIE.
int AttachChild(int argc, char** argv) {
  // Six counts the program's name, the flag and the four values. The exit code is 2 for a wrong
  // call, 1 for an exception, and otherwise what AttachChildMain returns.
  if (argc != 6) return 2;
  try {
    // The system is a temporary that lives until the end of this full expression, so it outlasts
    // the call that uses it.
    return vornelix::bench::AttachChildMain(*MakeSystem(argv[2]), argv[3],
                                            argv[4], argv[5]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornelix_bench: %s\n", error.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before ParseOptions, which doesn't know this flag and would answer the child with
  // the usage.
  if (argc > 1 && std::strcmp(argv[1], "--attach-child") == 0) {
    return AttachChild(argc, argv);
  }
  Options options;
  try {
    // Both ways to refuse the command line, false and an exception, end with code 2; a failure
    // during the run itself ends with 1.
    if (!ParseOptions(argc, argv, &options)) {
      Usage();
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornelix_bench: %s\n", error.what());
    Usage();
    return 2;
  }
  try {
    std::int64_t start = vornelix::bench::NowNs();
    // Taken before the systems are made and the runner starts, so that the figure shows what else
    // kept the machine busy and not the benchmark's own load.
    const std::string loadBefore = vornelix::bench::LoadAverage();
    // Read first, so that a wrong path fails before the run, not after.
    auto baseline =
        options.baselinePath.empty()
            ? decltype(vornelix::bench::Results::baselineNs)()
            : vornelix::bench::ReadBaselineCsv(options.baselinePath);
    std::vector<std::unique_ptr<vornelix::bench::System>> systems;
    for (const std::string& name : options.systems) {
      systems.push_back(MakeSystem(name));
    }
    vornelix::bench::Runner runner(options, std::move(systems));
    runner.Run();
    // A reference, so the baseline and the notes added below land in the same object that the
    // printing and the CSV read.
    vornelix::bench::Results& results = runner.Output();
    results.baselineNs = std::move(baseline);
    results.notes.push_back(vornelix::bench::MachineText());
    results.notes.push_back(
        "load average (1, 5, 15 min) at the start " + loadBefore +
        ", at the end " + vornelix::bench::LoadAverage() + ", on " +
        std::to_string(vornelix::bench::OnlineCores()) + " cores");
    results.notes.push_back(
        "medians of at most " + std::to_string(options.reps) +
        " repetitions, about " +
        vornelix::bench::Format("%.1f", options.cellSeconds) +
        " s a cell; lists in " + options.workDir +
        (options.baselinePath.empty() ? ""
                                      : "; before: " + options.baselinePath));
    // The terminal comes first, so that a CSV or Markdown path that can't be written doesn't cost
    // the user the figures of a long run.
    Print(results, options);
    // The CSV is written only when the workloads ran; with "--parts attach" a given --csv path is
    // left untouched.
    if (!options.csvPath.empty() && options.runWorkloads)
      vornelix::bench::WriteCsv(results, options.csvPath);
    if (!options.markdownPath.empty()) WriteMarkdown(results, options);
    std::printf("benchmark ran %.0f s\n", vornelix::bench::SecondsSince(start));
    return 0;
  } catch (const std::exception& error) {
    // stdout is buffered when it goes to a file or pipe and stderr isn't; the flush keeps tables
    // already printed ahead of the message when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "vornelix_bench: %s\n", error.what());
    return 1;
  }
}
