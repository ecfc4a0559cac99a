// vornelix_bench: the cost of one operation of vornelix (its Linux library,
// through the public C API, with a data file), SQLite and LMDB on the same
// workloads, with the floors of this machine. Prints a table and writes the
// same figures as CSV. Run it through ./bench.sh, which also draws the plot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include "clock.h"
#include "runner.h"

namespace {

using vornelix::bench::Options;

void Usage() {
  std::fprintf(stderr,
               "usage: vornelix_bench --work DIR [--csv FILE] [--sizes N,N,...]\n"
               "                      [--reps R] [--cell-seconds S]\n"
               "                      [--max-build-seconds S] [--seed X]\n"
               "DIR gets one fresh directory per repetition (removed after).\n"
               "N: multiples of 10 (default 100,1000,10000,100000).\n");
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
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (name == "--work") options->workDir = value;
    else if (name == "--csv") options->csvPath = value;
    else if (name == "--sizes") options->sizes = ParseSizes(value);
    else if (name == "--reps") options->reps = std::stoi(value);
    else if (name == "--cell-seconds") options->cellSeconds = std::stod(value);
    else if (name == "--max-build-seconds") options->maxBuildSeconds = std::stod(value);
    else if (name == "--seed") options->seed = std::stoull(value, nullptr, 0);
    else return false;
  }
  return !options->workDir.empty() && options->reps > 0 &&
         options->cellSeconds > 0 && options->maxBuildSeconds > 0;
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
    std::vector<std::unique_ptr<vornelix::bench::System>> systems;
    systems.push_back(vornelix::bench::MakeVornelixSystem());
    systems.push_back(vornelix::bench::MakeSqliteSystem());
    systems.push_back(vornelix::bench::MakeLmdbSystem());
    vornelix::bench::Runner runner(options, std::move(systems));
    runner.Run();
    std::printf("\n");
    vornelix::bench::PrintTable(runner.Output(), stdout);
    if (!options.csvPath.empty()) {
      vornelix::bench::WriteCsv(runner.Output(), options.csvPath);
    }
    std::printf("benchmark ran %.0f s\n", vornelix::bench::SecondsSince(start));
    return 0;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "vornelix_bench: %s\n", error.what());
    return 1;
  }
}
