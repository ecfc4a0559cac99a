// The tables beyond the one of the workloads: the ratios side by side,
// attach, the writer beside an attach, scaling, and the targets.
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "results.h"
#include "stats.h"
#include "text_table.h"

namespace vornelix {
namespace bench {

namespace {

// The largest std::size_t, which no index into the systems can reach. Test for it before indexing
// cells with the result of IndexOf.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Matched against the system names of the results. When no system has this name, the columns that
// compare with it are left out or hold no ratio.
constexpr const char kAnchor[] = "lmdb";
// The figures of the targets.
constexpr double kReAddGoal = 0.3;
// An upper bound on our ns over the best other system's, for build, churn and group removal. Goals
// on time and memory are upper bounds; the contention and scaling goals are lower bounds on rates.
constexpr double kWriteGoal = 0.5;
constexpr double kContentionGoal = 2;
constexpr double kScalingGoal = 2;
// Must be among the measured process counts, along with 1, for the scaling target to get a figure.
constexpr int kScalingProcesses = 8;
// The attach targets look up this N alone; when it was not measured, their rows stay but show "-".
constexpr std::size_t kAttachTargetN = 100000;
constexpr double kAttachGoal = 2;
constexpr double kAnonymousGoal = 24;
constexpr double kHoldGoalNs = 1e6;
constexpr std::size_t kLargestN = 100000;
// Run-to-run spread within which a figure counts as no slower than before.
constexpr double kBaselineSpread = 1.10;

// The position found here also indexes the cells of each table, which are kept in the order of
// Systems().
std::size_t IndexOf(const Results& results, const std::string& name) {
  const std::vector<std::string>& systems = results.Systems();
  for (std::size_t s = 0; s < systems.size(); ++s) {
    if (systems[s] == name) return s;
  }
  return kNone;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    // An empty part becomes "-" so that each value keeps its place: "0.31", "" and "0.52" give
    // "0.31 / - / 0.52". It also keeps the text non-empty after the first part, which the
    // separator test relies on.
    text += (text.empty() ? "" : " / ") + (part.empty() ? "-" : part);
  }
  return text;
}

std::string SizesText(const std::vector<std::size_t>& sizes) {
  std::vector<std::string> parts;
  for (std::size_t n : sizes) parts.push_back(std::to_string(n));
  return Joined(parts);
}

std::string Ms(double ns) {
  // Written as a negated comparison so that NaN gives "-" too, like zero and negative values.
  if (!(ns > 0)) return "-";
  const double ms = ns / 1e6;
  // The decimals shrink as the value grows, to keep about three digits: 123456789 ns gives 123,
  // 12345678 gives 12.3, 1234567 gives 1.23 and 500000 gives 0.500.
  if (ms >= 100) return Format("%.0f", ms);
  if (ms >= 10) return Format("%.1f", ms);
  if (ms >= 1) return Format("%.2f", ms);
  return Format("%.3f", ms);
}

// A writer's longest op in ms, "<" the resolution when no kept op was it.
std::string HoldMs(double ns) {
  // The bound itself counts as unresolved: a figure equal to the resolution also prints with "<".
  if (!(ns > kHoldResolutionNs)) return "<" + Ms(kHoldResolutionNs);
  return Ms(ns);
}

std::string Percent(double share) {
  // A negative share means no figure. That includes a real negative one: a process that runs
  // faster in company than alone prints "-" as well.
  return share >= 0 ? Format("%.0f%%", share * 100) : "-";
}

// System 0 is the one that all tables compare with the others, so the order of Systems() matters.
double SubjectNs(const Results& results, Workload workload, std::size_t n) {
  return ValueOf(results.At(workload, n, 0));
}

void Title(std::FILE* out, bool markdown, const std::string& text) {
  // Markdown needs a blank line between the paragraph and the table that follows it.
  std::fprintf(out, markdown ? "\n%s\n\n" : "\n%s\n", text.c_str());
}

// The systems that have a value at some N in cells kept by N and by
// system index.
template <typename CellsByN>
std::vector<std::size_t> MeasuredSystems(const CellsByN& cells) {
  // Takes the number of systems from the first row, so every row must have at least as many cells.
  // The result is in ascending order, with each system once, because the inner loop stops at its
  // first value.
  std::vector<std::size_t> measured;
  if (cells.empty()) return measured;
  for (std::size_t s = 0; s < cells.begin()->second.size(); ++s) {
    for (const auto& row : cells) {
      if (row.second[s].HasValue()) {
        measured.push_back(s);
        break;
      }
    }
  }
  return measured;
}

// Indexed like WorkloadAt: the name at w labels the figures of WorkloadAt(w), so both must keep
// the same order. A new workload without a name here would leave a null pointer.
const char* kSideBySideNames[kWorkloadCount] = {
    "build",         "re-add",     "churn",
    "group removal", "remove-all", "4-process contention (ns/op)"};

}  // namespace

void PrintSideBySide(const Results& results, std::FILE* out, bool markdown) {
  // The anchor may be missing, and then its column shows "-" for each N; the best-anchor columns
  // do not depend on it.
  const std::size_t anchor = IndexOf(results, kAnchor);
  if (results.Systems().size() < 2) return;
  const std::string subject = results.Systems()[0];
  TextTable table({"workload", subject + " / " + kAnchor,
                   subject + " / best anchor", "best anchor"});
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    const Workload workload = WorkloadAt(w);
    // Each list gets one part for each N, in the order of Sizes(), even when there is no value.
    // That lets a reader match the parts of a cell with the sizes in the title.
    std::vector<std::string> toAnchor, toBest, best;
    for (std::size_t n : results.Sizes()) {
      const double ns = SubjectNs(results, workload, n);
      toAnchor.push_back(
          anchor == kNone
              ? ""
              : RatioText(ns, ValueOf(results.At(workload, n, anchor))));
      // Just a starting value: the index is used as a name only when bestNs is above 0.
      std::size_t bestIndex = 0;
      const double bestNs = results.BestBaselineNs(workload, n, &bestIndex);
      toBest.push_back(RatioText(ns, bestNs));
      best.push_back(bestNs > 0 ? results.Systems()[bestIndex] : "");
    }
    table.AddRow(
        {kSideBySideNames[w], Joined(toAnchor), Joined(toBest), Joined(best)});
  }
  Title(out, markdown,
        "Side by side, N = " + SizesText(results.Sizes()) + ": " + subject +
            "'s median ns per operation over the other's (below 1: " + subject +
            " is faster); the best anchor is the fastest of " +
            "the others in each cell:");
  table.Print(out, markdown);
}

void PrintAttach(const Results& results, std::FILE* out, bool markdown) {
  if (results.attach.empty()) return;
  const std::vector<std::string>& systems = results.Systems();
  // A system without a value at any N gets no columns at all; one that lacks some sizes shows "-"
  // there.
  const std::vector<std::size_t> measured = MeasuredSystems(results.attach);
  if (measured.empty()) return;
  std::vector<std::string> header{"N"};
  for (std::size_t s : measured) {
    header.push_back(systems[s] + " open ms");
    header.push_back(systems[s] + " 1st read ms");
    header.push_back(systems[s] + " anon B/entry");
  }
  // The ratio columns come after all the measured ones. The row loops below must visit the same
  // systems in the same order, or figures would land under the wrong header.
  for (std::size_t s : measured) {
    if (s != 0) header.push_back("x " + systems[s]);
  }
  TextTable table(header);
  for (std::size_t n : results.attachSizes) {
    // Each size in attachSizes needs an entry in attach.
    const std::vector<AttachCell>& cells = results.attach.at(n);
    std::vector<std::string> row{std::to_string(n)};
    for (std::size_t s : measured) {
      const AttachCell& cell = cells[s];
      row.push_back(cell.HasValue() ? Ms(cell.MedianOpenNs()) : "-");
      row.push_back(cell.HasValue() ? Ms(cell.MedianFirstReadNs()) : "-");
      // Spreads the gain over the entries: 2400000 bytes at N = 100000 print as 24.0.
      row.push_back(cell.HasValue()
                        ? Format("%.1f", cell.MedianAnonymousBytes() /
                                             static_cast<double>(n))
                        : "-");
    }
    for (std::size_t s : measured) {
      if (s == 0) continue;
      // Compares open plus first read as one time; 0 stands for a missing value on either side.
      const double own = cells[0].HasValue() ? cells[0].MedianAttachNs() : 0;
      const double other = cells[s].HasValue() ? cells[s].MedianAttachNs() : 0;
      row.push_back(RatioText(own, other));
    }
    table.AddRow(row);
  }
  Title(out, markdown,
        "Attach: a fresh process opens an existing list of N entries "
        "(vornelixInitialize; the anchor's open) and makes its first read "
        "(an add of a listed entry); medians in ms, the anonymous memory "
        "that the process gained over both per entry (smaps_rollup), and "
        "x: " +
            systems[0] + "'s open plus first read over the anchor's:");
  table.Print(out, markdown);
}

void PrintHold(const Results& results, std::FILE* out, bool markdown) {
  if (results.hold.empty()) return;
  const std::vector<std::string>& systems = results.Systems();
  const std::vector<std::size_t> measured = MeasuredSystems(results.hold);
  if (measured.empty()) return;
  std::vector<std::string> header{"N"};
  for (std::size_t s : measured) {
    header.push_back(systems[s] + " longest op ms");
    header.push_back(systems[s] + " before ms");
    header.push_back(systems[s] + " attach ms");
  }
  // Three columns for each measured system, filled in the same order by the loop below.
  TextTable table(header);
  for (std::size_t n : results.attachSizes) {
    const std::vector<HoldCell>& cells = results.hold.at(n);
    std::vector<std::string> row{std::to_string(n)};
    for (std::size_t s : measured) {
      const HoldCell& cell = cells[s];
      const bool has = cell.HasValue();
      // Each column takes its own median over the repetitions, so the three figures of a row need
      // not come from the same repetition.
      row.push_back(has ? HoldMs(Median(cell.longestNs)) : "-");
      row.push_back(has ? HoldMs(Median(cell.longestBeforeNs)) : "-");
      row.push_back(has ? Ms(Median(cell.attachNs)) : "-");
    }
    table.AddRow(row);
  }
  // The 20e6 ns in this text only describes the window before the attach; it must agree with the
  // window that the measurement uses.
  Title(out, markdown,
        "The lock held by an attach, seen from outside: a second process "
        "removes and adds back an entry, timing each op, while a fresh "
        "process attaches (open and first read); medians in ms of its "
        "longest op that overlapped the attach, of its longest op in the " +
            Ms(20e6) + " ms before, and of the attach itself (ops under " +
            Ms(kHoldResolutionNs) + " ms are not kept):");
  table.Print(out, markdown);
}

void PrintScaling(const Results& results, std::FILE* out, bool markdown) {
  if (results.scaling.empty()) return;
  const std::vector<std::string>& systems = results.Systems();
  const std::string subject = systems[0];
  const std::size_t anchor = IndexOf(results, kAnchor);
  // The run with one process is the base of the "x 1 process" and "beyond alone" columns; without
  // it they stay empty or show "-".
  const auto one = results.scaling.find(1);
  // Gives 0 for a cell without a value, which callers test for before they divide or print. The
  // process count must have an entry in scaling.
  auto rate = [&](int processes, std::size_t s) {
    const ScalingCell& cell = results.scaling.at(processes)[s];
    return cell.HasValue() ? cell.MedianOpsPerSecond() : 0.0;
  };
  // The share of a process's time beyond what its ops cost one process
  // alone: waiting for the lock, its hand-off, lines moving between cores.
  auto beyondAlone = [&](int processes, std::size_t s) {
    // Checked before rate(1, s), which needs an entry for one process. The -1 is what Percent
    // prints as "-".
    if (one == results.scaling.end()) return -1.0;
    const double alone = rate(1, s);
    // The aggregate rate split evenly over the processes. If one process alone makes 4 Mops/s and
    // eight together make 8, each makes 1, and 1 - 1/4 gives 75%.
    const double each = rate(processes, s) / processes;
    return alone > 0 && each > 0 ? 1 - each / alone : -1.0;
  };
  std::vector<std::string> header{"processes"};
  for (const std::string& system : systems)
    header.push_back(system + " Mops/s");
  // Each condition on a column here is repeated in the row loop, in the same order; change both
  // together.
  if (anchor != kNone) header.push_back("x " + std::string(kAnchor));
  if (systems.size() > 1) header.push_back("x best");
  header.push_back(subject + " x 1 process");
  header.push_back(subject + " beyond alone");
  if (anchor != kNone) header.push_back(std::string(kAnchor) + " beyond alone");
  if (kPhasesTimed) header.push_back(subject + " lock phase");
  TextTable table(header);
  for (int processes : results.processCounts) {
    std::vector<std::string> row{std::to_string(processes)};
    for (std::size_t s = 0; s < systems.size(); ++s) {
      const double r = rate(processes, s);
      row.push_back(r > 0 ? Format("%.3f", r / 1e6) : "-");
    }
    const double own = rate(processes, 0);
    // These are rates, so our figure over the other's is above 1 when we are faster, the reverse
    // of the ns ratios in the other tables.
    if (anchor != kNone) row.push_back(RatioText(own, rate(processes, anchor)));
    if (systems.size() > 1) {
      double best = 0;
      std::size_t bestIndex = 0;
      // Starts at 1 to leave out the subject itself. On a tie the earlier system stays, and best
      // remains 0 when no other system has a value.
      for (std::size_t s = 1; s < systems.size(); ++s) {
        if (rate(processes, s) > best) {
          best = rate(processes, s);
          bestIndex = s;
        }
      }
      row.push_back(best > 0 ? RatioText(own, best) + " " + systems[bestIndex]
                             : "");
    }
    row.push_back(one != results.scaling.end() ? RatioText(own, rate(1, 0))
                                               : "");
    row.push_back(Percent(beyondAlone(processes, 0)));
    if (anchor != kNone) row.push_back(Percent(beyondAlone(processes, anchor)));
    if (kPhasesTimed) {
      const ScalingCell& cell = results.scaling.at(processes)[0];
      // Ticks over ticks per ns give ns, the unit of processNs: 3e9 ticks at 3 per ns are 1e9 ns,
      // which is 25% of a processNs of 4e9.
      const double lockNs =
          static_cast<double>(cell.phases.ticks[phases::kLock]) /
          results.phaseClock.ticksPerNs;
      row.push_back(cell.processNs > 0 ? Percent(lockNs / cell.processNs)
                                       : "-");
    }
    table.AddRow(row);
  }
  std::string title =
      "Scaling at N = " + std::to_string(results.scalingN) +
      ": aggregate throughput (millions of ops per second, median) of the "
      "mix of contention, 90% re-adds and 10% churn steps, at each number "
      "of processes on one list; x: " +
      subject +
      "'s rate over the other's (above 1: faster); beyond alone: the share "
      "of each process's time beyond what its ops cost one process alone "
      "(waiting for the lock and its hand-off, lines moving between cores)";
  if (kPhasesTimed) {
    title +=
        "; lock phase: the share of each process's time in the "
        "library's lock phase (take and release, the wait included)";
  }
  Title(out, markdown, title + ":");
  table.Print(out, markdown);
}

namespace {

// One row of the targets: what, where, the figure, the goal, whether met,
// and the floor that the file format sets, where it sets one.
struct TargetRow {
  // Takes just the two labels; callers fill in the rest when there is a figure, and the defaults
  // otherwise make the row print as unmeasured.
  TargetRow(std::string target, std::string where)
      : target(std::move(target)), where(std::move(where)) {}

  std::string target;
  std::string where;
  double figure = 0;
  bool measured = false;  // also true when figure is above 0
  std::string figureText;
  std::string goal;
  bool met = false;
  std::string floor;
};

void AddTarget(TextTable& table, const TargetRow& row) {
  // An unmeasured row hides both its figure and its verdict. Callers may therefore compute `met`
  // from a figure of 0, which passes any upper bound, without a false "yes" in the table.
  const bool measured = row.measured || row.figure > 0;
  table.AddRow({row.target, row.where, measured ? row.figureText : "-",
                row.goal, measured ? (row.met ? "yes" : "no") : "-",
                row.floor.empty() ? "-" : row.floor});
}

// The floor of a removal workload in ns, with its ratio to the best anchor
// (how far the format lets the figure fall).
std::string FloorText(const Results& results, Workload workload, std::size_t n,
                      bool toBest) {
  // Only these two workloads get a floor; the others return an empty text, which AddTarget prints
  // as "-".
  if (workload != Workload::kChurn && workload != Workload::kRemoveGroup) {
    return "";
  }
  const double floor = results.floors.For(workload, n);
  if (!(floor > 0)) return "";
  std::string text = FormatNs(floor) + " ns";
  std::size_t best = 0;
  const double bestNs = results.BestBaselineNs(workload, n, &best);
  const double own = SubjectNs(results, workload, n);
  // With a floor of 500 ns, a best anchor at 2000 gives a ratio of 0.25, while our own 1000 gives
  // 0.5 "now". When the chosen divisor is missing, the floor stands without a ratio.
  if (toBest && bestNs > 0) {
    text += " = " + FormatRatio(floor / bestNs) + "x best";
  } else if (!toBest && own > 0) {
    text += " = " + FormatRatio(floor / own) + "x now";
  }
  return text;
}

bool HasSize(const std::vector<std::size_t>& sizes, std::size_t n) {
  for (std::size_t size : sizes) {
    if (size == n) return true;
  }
  return false;
}

}  // namespace

void PrintTargets(const Results& results, std::FILE* out, bool markdown) {
  TextTable table(
      {"target", "where", "measured", "goal", "met", "floor of the format"});
  const std::size_t anchor = IndexOf(results, kAnchor);
  const std::vector<std::size_t> small{100, 1000, 10000};
  for (std::size_t n : small) {
    // Leaves the row out when the size was not run or there is no anchor, and so never indexes a
    // cell with kNone.
    if (!HasSize(results.Sizes(), n) || anchor == kNone) continue;
    TargetRow row{"re-add / " + std::string(kAnchor), "N=" + std::to_string(n)};
    const double own = SubjectNs(results, Workload::kReAdd, n);
    const double other = ValueOf(results.At(Workload::kReAdd, n, anchor));
    // Lower is better: 60 ns against 300 gives 0.2, within the goal of 0.3. A missing side leaves
    // 0, which prints as unmeasured.
    row.figure = own > 0 && other > 0 ? own / other : 0;
    row.figureText = FormatRatio(row.figure);
    row.goal = "<= " + FormatRatio(kReAddGoal);
    row.met = row.figure <= kReAddGoal;
    AddTarget(table, row);
  }
  for (Workload workload :
       {Workload::kBuild, Workload::kChurn, Workload::kRemoveGroup}) {
    for (std::size_t n : small) {
      if (!HasSize(results.Sizes(), n)) continue;
      TargetRow row{std::string(WorkloadName(workload)) + " / best anchor",
                    "N=" + std::to_string(n)};
      // Stays 0 unless BestBaselineNs sets it, so the name in figureText could be the subject's
      // own; without a best time the figure is 0 and that text is not shown.
      std::size_t best = 0;
      const double bestNs = results.BestBaselineNs(workload, n, &best);
      const double own = SubjectNs(results, workload, n);
      row.figure = own > 0 && bestNs > 0 ? own / bestNs : 0;
      row.figureText =
          FormatRatio(row.figure) + " (" + results.Systems()[best] + ")";
      row.goal = "<= " + FormatRatio(kWriteGoal);
      row.met = row.figure <= kWriteGoal;
      row.floor = FloorText(results, workload, n, true);
      AddTarget(table, row);
    }
  }
  for (std::size_t n : small) {
    if (!HasSize(results.Sizes(), n)) continue;
    TargetRow row{"4-process contention, rate / best anchor's",
                  "N=" + std::to_string(n)};
    std::size_t best = 0;
    const double bestNs =
        results.BestBaselineNs(Workload::kContention, n, &best);
    const double own = SubjectNs(results, Workload::kContention, n);
    // The goal is on rates but the cells hold ns per operation, so the ratio is turned over: 250
    // ns against 1000 gives 4, and higher is better.
    row.figure = own > 0 && bestNs > 0 ? bestNs / own : 0;
    row.figureText =
        FormatRatio(row.figure) + " (" + results.Systems()[best] + ")";
    row.goal = ">= " + FormatRatio(kContentionGoal);
    row.met = row.figure >= kContentionGoal;
    AddTarget(table, row);
  }
  if (!results.scaling.empty()) {
    TargetRow row{
        std::to_string(kScalingProcesses) + " processes' throughput / one's",
        "N=" + std::to_string(results.scalingN)};
    const auto one = results.scaling.find(1);
    const auto many = results.scaling.find(kScalingProcesses);
    // Needs both process counts with values for system 0; otherwise the figure stays 0 and the row
    // prints "-". Rates of 1.5 and 4.5 Mops/s give 3.
    if (one != results.scaling.end() && many != results.scaling.end() &&
        one->second[0].HasValue() && many->second[0].HasValue()) {
      row.figure = many->second[0].MedianOpsPerSecond() /
                   one->second[0].MedianOpsPerSecond();
    }
    row.figureText = FormatRatio(row.figure);
    row.goal = ">= " + FormatRatio(kScalingGoal);
    row.met = row.figure >= kScalingGoal;
    AddTarget(table, row);
  }
  if (!results.attach.empty()) {
    const auto cells = results.attach.find(kAttachTargetN);
    TargetRow time{
        "attach (open + first read) / " + std::string(kAnchor) + "'s",
        "N=" + std::to_string(kAttachTargetN)};
    TargetRow memory{"anonymous memory per entry per process",
                     "N=" + std::to_string(kAttachTargetN)};
    if (cells != results.attach.end()) {
      const AttachCell& own = cells->second[0];
      // The anchor is tested first because it is then used as an index. Only the time target needs
      // it; the memory target depends on our own cell alone.
      if (anchor != kNone && own.HasValue() &&
          cells->second[anchor].HasValue()) {
        time.figure =
            own.MedianAttachNs() / cells->second[anchor].MedianAttachNs();
      }
      if (own.HasValue()) {
        memory.figure =
            own.MedianAnonymousBytes() / static_cast<double>(kAttachTargetN);
        // A process may gain no anonymous memory, so a figure of 0 is a valid result here and has
        // to be marked as measured.
        memory.measured = true;
      }
    }
    time.figureText = FormatRatio(time.figure);
    time.goal = "<= " + FormatRatio(kAttachGoal);
    time.met = time.figure <= kAttachGoal;
    memory.figureText = Format("%.1f B", memory.figure);
    memory.goal = "<= " + Format("%.0f B", kAnonymousGoal);
    memory.met = memory.figure <= kAnonymousGoal;
    AddTarget(table, time);
    AddTarget(table, memory);
  }
  for (std::size_t n : results.attachSizes) {
    const auto cells = results.hold.find(n);
    // Sizes without a value get no row, unlike the attach targets, which keep theirs with "-".
    if (cells == results.hold.end() || !cells->second[0].HasValue()) continue;
    TargetRow row{"lock held by an attach (a writer's longest op)",
                  "N=" + std::to_string(n)};
    row.figure = Median(cells->second[0].longestNs);
    row.figureText = HoldMs(row.figure) + " ms";
    row.goal = "<= " + Ms(kHoldGoalNs) + " ms";
    // Compared in ns and not in the printed ms: 750000 ns shows as 0.750 and meets the goal of
    // 1e6.
    row.met = row.figure <= kHoldGoalNs;
    AddTarget(table, row);
  }
  if (HasSize(results.Sizes(), kLargestN)) {
    for (std::size_t w = 0; w < kWorkloadCount; ++w) {
      const Workload workload = WorkloadAt(w);
      TargetRow row{std::string(WorkloadName(workload)) + ", now / before",
                    "N=" + std::to_string(kLargestN)};
      // The baseline is keyed by the workload's index and N, so an earlier run matches only while
      // the workloads keep their order.
      const auto before = results.baselineNs.find({w, kLargestN});
      const double own = SubjectNs(results, workload, kLargestN);
      if (before != results.baselineNs.end() && own > 0) {
        row.figure = own / before->second;
        row.figureText = FormatRatio(row.figure) + " (" + FormatNs(own) +
                         " ns, " + FormatNs(before->second) + " before)";
      }
      row.goal = "<= 1 (" + Format("%.2f", kBaselineSpread) + " with noise)";
      // Judged against the spread and not against 1: 1050 ns after 1000 gives 1.05 and passes,
      // while 1120 gives 1.12 and does not.
      row.met = row.figure <= kBaselineSpread;
      // With false, the floor is set against our present time, in keeping with a row that compares
      // us with ourselves and not with an anchor.
      row.floor = FloorText(results, workload, kLargestN, false);
      AddTarget(table, row);
    }
  }
  std::string title =
      "Targets (for reading; nothing asserts a timing): each target, the "
      "figure of this run, and whether it is met; floor of the format: what "
      "a removal must cost at least, since it moves every later pair (the "
      "lock plus the move of half the pair table, halved for churn, whose "
      "ops are half removals)";
  if (results.baselineNs.empty()) {
    title += "; now / before needs --baseline with an earlier results.csv";
  }
  Title(out, markdown, title + ":");
  table.Print(out, markdown);
}

}  // namespace bench
}  // namespace vornelix
