#include "results.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "stats.h"

namespace vornelix {
namespace bench {

namespace {

constexpr const char* kWorkloadNames[kWorkloadCount] = {
    "build", "re-add", "churn", "remove-group", "remove-all", "contention"};
constexpr const char kSkipped[] = "skipped (too slow)";

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Three significant figures or whole nanoseconds, whichever is longer.
std::string FormatNs(double ns) {
  if (ns >= 1000) return Format("%.0f", ns);
  if (ns >= 100) return Format("%.1f", ns);
  return Format("%.2f", ns);
}

std::string FormatRatio(double ratio) {
  if (ratio >= 100) return Format("%.0f", ratio);
  if (ratio >= 10) return Format("%.1f", ratio);
  if (ratio >= 0.1) return Format("%.2f", ratio);
  return Format("%.3f", ratio);
}

std::string CellText(const Cell& cell) {
  if (cell.skipped) return kSkipped;
  if (cell.nsPerOp.empty()) return "-";
  return FormatNs(cell.MedianNs());
}

// numerator / denominator as text; empty when either is missing.
std::string RatioText(double numerator, double denominator) {
  if (!(numerator > 0) || !(denominator > 0)) return "";
  return FormatRatio(numerator / denominator);
}

double ValueOf(const Cell& cell) { return cell.HasValue() ? cell.MedianNs() : 0; }

std::string CsvNumber(double value) {
  if (!(value > 0) || !std::isfinite(value)) return "";
  return Format("%.6g", value);
}

std::string CsvText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void PrintFloors(const Results& results, std::FILE* out) {
  const Floors& floors = results.floors;
  std::fprintf(out,
               "\nfloors: robust-mutex lock+unlock %s ns, file-size query "
               "(fstat) %s ns, together (\"floor\") %s ns\n",
               FormatNs(floors.lockNs).c_str(),
               FormatNs(floors.sizeQueryNs).c_str(),
               FormatNs(floors.OperationNs()).c_str());
  std::fprintf(out, "stride through N slots of 256 bytes (\"scan\"):");
  for (std::size_t n : results.Sizes()) {
    auto stride = floors.strideNs.find(n);
    if (stride == floors.strideNs.end()) continue;
    std::fprintf(out, "  N=%zu %s ns", n, FormatNs(stride->second).c_str());
  }
  std::fprintf(out, "\n");
}

void PrintContention(const Results& results, std::FILE* out) {
  std::fprintf(out, "\ncontention, aggregate operations per second of 4 "
                    "processes:\n%-8s", "N");
  for (const std::string& system : results.Systems()) {
    std::fprintf(out, " %18s", system.c_str());
  }
  std::fprintf(out, "\n");
  for (std::size_t n : results.Sizes()) {
    std::fprintf(out, "%-8zu", n);
    for (std::size_t s = 0; s < results.Systems().size(); ++s) {
      const Cell& cell = results.At(Workload::kContention, n, s);
      std::string text = cell.HasValue()
                             ? Format("%.0f", 1e9 / cell.MedianNs())
                             : CellText(cell);
      std::fprintf(out, " %18s", text.c_str());
    }
    std::fprintf(out, "\n");
  }
}

}  // namespace

const char* WorkloadName(Workload workload) {
  return kWorkloadNames[static_cast<std::size_t>(workload)];
}

Workload WorkloadAt(std::size_t index) { return static_cast<Workload>(index); }

double Cell::MedianNs() const { return Median(nsPerOp); }
double Cell::MedianOps() const { return Median(opsPerRep); }

Results::Results(std::vector<std::string> systemNames,
                 std::vector<std::size_t> sizeList)
    : systems(std::move(systemNames)), sizes(std::move(sizeList)) {
  for (std::size_t n : sizes) {
    cells[n].resize(kWorkloadCount * systems.size());
  }
}

Cell& Results::At(Workload workload, std::size_t n, std::size_t system) {
  return cells.at(n).at(static_cast<std::size_t>(workload) * systems.size() +
                        system);
}

const Cell& Results::At(Workload workload, std::size_t n,
                        std::size_t system) const {
  return cells.at(n).at(static_cast<std::size_t>(workload) * systems.size() +
                        system);
}

void PrintTable(const Results& results, std::FILE* out) {
  const std::vector<std::string>& systems = results.Systems();
  std::fprintf(out,
               "median ns per operation; \"x NAME\" = %s / NAME (below 1: "
               "%s is faster)\n\n%-13s %7s",
               systems[0].c_str(), systems[0].c_str(), "workload", "N");
  for (const std::string& system : systems) {
    std::fprintf(out, " %18s", system.c_str());
  }
  for (std::size_t s = 1; s < systems.size(); ++s) {
    std::fprintf(out, " %9s", ("x " + systems[s]).c_str());
  }
  std::fprintf(out, " %9s %9s\n", "x floor", "x scan");
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      std::fprintf(out, "%-13s %7zu", WorkloadName(workload), n);
      double subject = ValueOf(results.At(workload, n, 0));
      for (std::size_t s = 0; s < systems.size(); ++s) {
        std::fprintf(out, " %18s", CellText(results.At(workload, n, s)).c_str());
      }
      for (std::size_t s = 1; s < systems.size(); ++s) {
        std::fprintf(out, " %9s",
                     RatioText(subject, ValueOf(results.At(workload, n, s))).c_str());
      }
      auto stride = results.floors.strideNs.find(n);
      double scan = stride == results.floors.strideNs.end() ? 0 : stride->second;
      std::fprintf(out, " %9s %9s\n",
                   RatioText(subject, results.floors.OperationNs()).c_str(),
                   RatioText(subject, scan).c_str());
    }
  }
  PrintContention(results, out);
  PrintFloors(results, out);
  for (const std::string& note : results.notes) {
    std::fprintf(out, "note: %s\n", note.c_str());
  }
}

void WriteCsv(const Results& results, const std::string& path) {
  std::ofstream csv(path);
  if (!csv) throw std::runtime_error("cannot write " + path);
  const std::vector<std::string>& systems = results.Systems();
  csv << "workload,n";
  for (const std::string& s : systems) csv << ',' << s << "_ns";
  csv << ",floor_ns,scan_ns,lock_ns,size_query_ns";
  for (std::size_t s = 1; s < systems.size(); ++s) {
    csv << ',' << systems[0] << "_to_" << systems[s];
  }
  csv << ',' << systems[0] << "_to_floor," << systems[0] << "_to_scan";
  for (const std::string& s : systems) csv << ',' << s << "_ops_per_s";
  for (const std::string& s : systems) csv << ',' << s << "_reps";
  for (const std::string& s : systems) csv << ',' << s << "_timed_ops";
  csv << ",note\n";
  const Floors& floors = results.floors;
  for (std::size_t w = 0; w < kWorkloadCount; ++w) {
    Workload workload = WorkloadAt(w);
    for (std::size_t n : results.Sizes()) {
      auto stride = floors.strideNs.find(n);
      double scan = stride == floors.strideNs.end() ? 0 : stride->second;
      double subject = ValueOf(results.At(workload, n, 0));
      csv << WorkloadName(workload) << ',' << n;
      for (std::size_t s = 0; s < systems.size(); ++s) {
        csv << ',' << CsvNumber(ValueOf(results.At(workload, n, s)));
      }
      csv << ',' << CsvNumber(floors.OperationNs()) << ',' << CsvNumber(scan)
          << ',' << CsvNumber(floors.lockNs) << ','
          << CsvNumber(floors.sizeQueryNs);
      for (std::size_t s = 1; s < systems.size(); ++s) {
        double other = ValueOf(results.At(workload, n, s));
        csv << ',' << (other > 0 ? CsvNumber(subject / other) : "");
      }
      csv << ',' << CsvNumber(subject / floors.OperationNs()) << ','
          << (scan > 0 ? CsvNumber(subject / scan) : "");
      for (std::size_t s = 0; s < systems.size(); ++s) {
        double ns = ValueOf(results.At(workload, n, s));
        csv << ',' << (ns > 0 ? CsvNumber(1e9 / ns) : "");
      }
      for (std::size_t s = 0; s < systems.size(); ++s) {
        csv << ',' << results.At(workload, n, s).nsPerOp.size();
      }
      std::string note;
      for (std::size_t s = 0; s < systems.size(); ++s) {
        const Cell& cell = results.At(workload, n, s);
        csv << ',' << (cell.HasValue() ? CsvNumber(cell.MedianOps()) : "");
        std::string says = cell.skipped ? kSkipped : "";
        if (!cell.note.empty()) says += (says.empty() ? "" : ": ") + cell.note;
        if (!says.empty()) note += systems[s] + ": " + says + "; ";
      }
      if (note.size() >= 2) note.resize(note.size() - 2);
      csv << ',' << CsvText(note) << '\n';
    }
  }
  if (!csv) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
}  // namespace vornelix
