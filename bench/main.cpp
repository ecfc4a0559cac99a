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

#include "clock.h"
#include "machine.h"
#include "runner.h"

namespace {

using vornelix::bench::Options;

void Usage() {
  std::fprintf(
      stderr,
      "usage: vornelix_bench --work DIR [--csv FILE] [--markdown FILE]\n"
      "                      [--sizes N,N,...] [--systems NAME,...]\n"
      "                      [--reps R] [--cell-seconds S]\n"
      "                      [--max-build-seconds S] [--seed X]\n"
      "                      [--note TEXT]... [--only-phases]\n"
      "DIR gets one fresh directory per repetition (removed after).\n"
      "N: multiples of 10 (default 100,1000,10000,100000).\n"
      "NAME: vornelix (always first), sqlite, lmdb (default all).\n"
      "--note: a line for the notes under the table.\n"
      "--only-phases: the per-phase breakdown alone, no floors (in a\n"
      "build with phase timing, preset bench-phases).\n");
}

std::unique_ptr<vornelix::bench::System> MakeSystem(const std::string& name) {
  if (name == "vornelix") return vornelix::bench::MakeVornelixSystem();
  if (name == "sqlite") return vornelix::bench::MakeSqliteSystem();
  if (name == "lmdb") return vornelix::bench::MakeLmdbSystem();
  throw std::invalid_argument("unknown system: " + name);
}

std::vector<std::string> ParseSystems(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    MakeSystem(item);  // refuses an unknown name now, not after the floors
    names.push_back(item);
  }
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
    if (n == 0 || n % 10 != 0) throw std::invalid_argument("N: " + item);
    sizes.push_back(n);
  }
  if (sizes.empty()) throw std::invalid_argument("no sizes");
  return sizes;
}

// False for an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--only-phases") {
      options->onlyPhases = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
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
  if (options->onlyPhases && !vornelix::bench::kPhasesTimed) {
    throw std::invalid_argument(
        "--only-phases: this build has no phase timing (preset bench-phases)");
  }
  return !options->workDir.empty() && options->reps > 0 &&
         options->cellSeconds > 0 && options->maxBuildSeconds > 0;
}

void PrintNotes(const vornelix::bench::Results& results, std::FILE* out,
                const char* prefix) {
  for (const std::string& note : results.notes) {
    std::fprintf(out, "%s%s\n", prefix, note.c_str());
  }
}

void Print(const vornelix::bench::Results& results, bool onlyPhases) {
  std::printf("\n");
  if (!onlyPhases) vornelix::bench::PrintTable(results, stdout);
  vornelix::bench::PrintPhases(results, stdout);
  if (onlyPhases) PrintNotes(results, stdout, "note: ");
}

void WriteMarkdown(const vornelix::bench::Results& results,
                   const std::string& path, bool onlyPhases) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (onlyPhases) {
    vornelix::bench::PrintPhasesMarkdown(results, file);
    PrintNotes(results, file, "- ");
  } else {
    vornelix::bench::PrintMarkdown(results, file);
  }
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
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
    const std::string loadBefore = vornelix::bench::LoadAverage();
    std::vector<std::unique_ptr<vornelix::bench::System>> systems;
    for (const std::string& name : options.systems) {
      systems.push_back(MakeSystem(name));
    }
    vornelix::bench::Runner runner(options, std::move(systems));
    runner.Run();
    vornelix::bench::Results& results = runner.Output();
    results.notes.push_back(
        "load average (1, 5, 15 min) at the start " + loadBefore +
        ", at the end " + vornelix::bench::LoadAverage() + ", on " +
        std::to_string(vornelix::bench::OnlineCores()) + " cores");
    Print(results, options.onlyPhases);
    if (!options.csvPath.empty())
      vornelix::bench::WriteCsv(results, options.csvPath);
    if (!options.markdownPath.empty()) {
      WriteMarkdown(results, options.markdownPath, options.onlyPhases);
    }
    std::printf("benchmark ran %.0f s\n", vornelix::bench::SecondsSince(start));
    return 0;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "vornelix_bench: %s\n", error.what());
    return 1;
  }
}
