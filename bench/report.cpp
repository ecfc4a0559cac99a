// The table of results for a person, and the same in compact Markdown.
#include "format.h"
#include "results.h"

namespace vornelix {
namespace bench {

namespace {

// "0.51 lmdb": the library under test against the fastest baseline.
std::string BestText(const Results& results, Workload workload, std::size_t n) {
  // Filled by the call below with the index of the fastest other system, and used only once there
  // is a ratio to show.
  std::size_t best = 0;
  const double bestNs = results.BestBaselineNs(workload, n, &best);
  const std::string ratio =
      RatioText(ValueOf(results.At(workload, n, 0)), bestNs);
  // Without a ratio the column stays blank instead of naming a system alone.
  if (ratio.empty()) return "";
  return ratio + " " + results.Systems()[best];
}

// Aggregate operations per second of the contending processes.
double RateOf(const Cell& cell) {
  // A contention cell holds the inverse of the aggregate rate, in ns per operation of all
  // processes together: a median of 250 ns is 4000000 operations per second.
  return cell.HasValue() ? 1e9 / cell.MedianNs() : 0;
}

std::string RateText(const Cell& cell) {
  // A cell without a value shows its own text, since RateOf would turn it into a rate of 0.
  return cell.HasValue() ? Format("%.0f", RateOf(cell)) : CellText(cell);
}

// The library's aggregate rate over the fastest baseline's (above 1: faster).
std::string BestRateText(const Results& results, std::size_t n) {
  std::size_t best = 0;
  const double bestNs = results.BestBaselineNs(Workload::kContention, n, &best);
  const double subject = ValueOf(results.At(Workload::kContention, n, 0));
  // The operands are the other way round than in BestText, because a rate is the inverse of a
  // time: 200 ns for the best other system and 100 ns for the library give a ratio of 2, twice the
  // rate.
  const std::string ratio = RatioText(bestNs, subject);
  if (ratio.empty()) return "";
  return ratio + " " + results.Systems()[best];
}

// The widths 8, 12 and 14 stand both in the heading's formats and in the rows' formats; change
// them together, or the columns no longer line up.
void PrintContention(const Results& results, std::FILE* out) {
  std::fprintf(out,
               "\ncontention, aggregate operations per second of 4 "
               "processes (\"x best\": %s's rate / the best other rate; "
               "above 1: %s is faster):\n%-8s",
               results.Systems()[0].c_str(), results.Systems()[0].c_str(), "N");
  for (const std::string& system : results.Systems()) {
    std::fprintf(out, " %12s", system.c_str());
  }
  std::fprintf(out, " %14s\n", "x best");
  for (std::size_t n : results.Sizes()) {
    std::fprintf(out, "%-8zu", n);
    for (std::size_t s = 0; s < results.Systems().size(); ++s) {
      std::fprintf(out, " %12s",
                   RateText(results.At(Workload::kContention, n, s)).c_str());
    }
    std::fprintf(out, " %14s\n", BestRateText(results, n).c_str());
  }
}

// The floors are printed as they were measured, one figure for the whole machine, except for the
// pair move, which depends on the size of the table and so gets a figure for each N.
void PrintFloors(const Results& results, std::FILE* out) {
  const Floors& floors = results.floors;
  std::fprintf(
      out,
      "\nfloors on this machine:\n"
      "  lock: robust mutex, take and release        %s ns\n"
      "  one system call: rt_sigprocmask as a readability probe "
      "makes it %s ns (getppid %s ns)\n"
      "  one cache miss: dependent loads over 256 MiB in base pages "
      "%s ns\n"
      "  pair move behind a removal (memmove of half the pair "
      "table):",
      FormatNs(floors.lockNs).c_str(), FormatNs(floors.probeCallNs).c_str(),
      FormatNs(floors.getppidNs).c_str(), FormatNs(floors.cacheMissNs).c_str());
  // Continues the line that the text above leaves open after its colon.
  for (std::size_t n : results.Sizes()) {
    std::fprintf(out, "  N=%zu %s ns", n,
                 FormatNs(floors.PairMoveNs(n)).c_str());
  }
  // This text explains the values that Floors::For puts in the main table's floor column, so the
  // two must be kept in agreement.
  std::fprintf(
      out,
      "\n  column \"floor\": the lock; churn adds half a pair move "
      "(half its operations are removals), remove-group a whole one\n");
}

}  // namespace

// Prints one row for each workload and N: the time of each system, the library's ratio to each
// other system, then the best other system and the floor. The heading and the rows loop over the
// same systems in the same order, which is what keeps a figure under its name. Rates and floors
// follow as blocks of their own.
void PrintTable(const Results& results, std::FILE* out) {
  const std::vector<std::string>& systems = results.Systems();
  std::fprintf(out,
               "median ns per operation; \"x NAME\" = %s / NAME (below 1: "
               "%s is faster); \"x best\": against the faster other system "
               "of the cell\n\n%-13s %7s",
               systems[0].c_str(), systems[0].c_str(), "workload", "N");
  for (const std::string& system : systems) {
    std::fprintf(out, " %12s", system.c_str());
  }
  // Starts at 1 because system 0 is the library, the numerator of these ratios. Five systems give
  // five columns of times and four of ratios; the loop in the rows must start at 1 too.
  for (std::size_t s = 1; s < systems.size(); ++s) {
    // The joined string is a temporary that lives until the end of the whole statement, so its
    // pointer stays valid during the call.
    std::fprintf(out, " %9s", ("x " + systems[s]).c_str());
  }
  std::fprintf(out, " %13s %9s %8s\n", "x best", "floor", "x floor");
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      std::fprintf(out, "%-13s %7zu", WorkloadName(workload), n);
      // The library's time is the numerator of every ratio in the row, the one to the floor
      // included: 60 ns over a floor of 20 ns is a ratio of 3.
      double subject = ValueOf(results.At(workload, n, 0));
      for (std::size_t s = 0; s < systems.size(); ++s) {
        std::fprintf(out, " %12s",
                     CellText(results.At(workload, n, s)).c_str());
      }
      for (std::size_t s = 1; s < systems.size(); ++s) {
        std::fprintf(
            out, " %9s",
            RatioText(subject, ValueOf(results.At(workload, n, s))).c_str());
      }
      const double floor = results.floors.For(workload, n);
      std::fprintf(out, " %13s %9s %8s\n",
                   BestText(results, workload, n).c_str(),
                   FormatNs(floor).c_str(), RatioText(subject, floor).c_str());
    }
  }
  // Shows the contention cells a second time, as rates, where a higher figure is better.
  PrintContention(results, out);
  PrintFloors(results, out);
}

// Leaves out the ratios to single systems and to the floor, which the terminal table has, and puts
// contention rates in a second table.
void PrintMarkdown(const Results& results, std::FILE* out) {
  const std::vector<std::string>& systems = results.Systems();
  std::fprintf(out, "| workload | N |");
  for (const std::string& system : systems)
    std::fprintf(out, " %s |", system.c_str());
  // The alignment row must have as many cells as the heading, or Markdown does not take the lines
  // as a table: two here, one for each system and two at the end, so nine for five systems.
  std::fprintf(out, " x best | floor |\n|---|--:|");
  for (std::size_t s = 0; s < systems.size(); ++s) std::fprintf(out, "--:|");
  std::fprintf(out, "--:|--:|\n");
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      std::fprintf(out, "| %s | %zu |", WorkloadName(workload), n);
      for (std::size_t s = 0; s < systems.size(); ++s) {
        std::fprintf(out, " %s |",
                     CellText(results.At(workload, n, s)).c_str());
      }
      std::fprintf(out, " %s | %s |\n", BestText(results, workload, n).c_str(),
                   FormatNs(results.floors.For(workload, n)).c_str());
    }
  }
  // The newline in front makes a blank line that ends the first table; without it Markdown would
  // read this text as another row. The blank line before the new heading likewise sets the second
  // table apart from the text.
  std::fprintf(out,
               "\nns per operation (median); x best: %s / the faster "
               "other system; contention: 1 / aggregate rate of 4 "
               "processes. Aggregate operations per second:\n\n| N |",
               systems[0].c_str());
  for (const std::string& system : systems)
    std::fprintf(out, " %s |", system.c_str());
  // One alignment cell for N, then one for each system and one for the ratio: seven for five
  // systems.
  std::fprintf(out, " rate x best |\n|--:|");
  for (std::size_t s = 0; s < systems.size(); ++s) std::fprintf(out, "--:|");
  std::fprintf(out, "--:|\n");
  for (std::size_t n : results.Sizes()) {
    std::fprintf(out, "| %zu |", n);
    for (std::size_t s = 0; s < systems.size(); ++s) {
      std::fprintf(out, " %s |",
                   RateText(results.At(Workload::kContention, n, s)).c_str());
    }
    // Above 1 the library is faster here, the reverse of the first table's x best column.
    std::fprintf(out, " %s |\n", BestRateText(results, n).c_str());
  }
  const Floors& floors = results.floors;
  std::fprintf(
      out,
      "\nFloors: lock %s ns; one system call %s ns (rt_sigprocmask; "
      "getppid %s ns); cache miss %s ns; pair move (half the table):",
      FormatNs(floors.lockNs).c_str(), FormatNs(floors.probeCallNs).c_str(),
      FormatNs(floors.getppidNs).c_str(), FormatNs(floors.cacheMissNs).c_str());
  for (std::size_t n : results.Sizes()) {
    std::fprintf(out, " N=%zu %s ns", n,
                 FormatNs(floors.PairMoveNs(n)).c_str());
  }
  // Starts with the full stop that closes the sentence to which the loop has added its figures.
  std::fprintf(out,
               ". Column floor: the lock, plus half a move for churn and "
               "a whole one for remove-group.\n");
}

}  // namespace bench
}  // namespace vornelix
