// Number formats shared by the tables of results.cpp and phase_report.cpp.
#pragma once

#include <cstdio>
#include <string>

#include "results.h"

namespace vornelix {
namespace bench {

constexpr char kSkipped[] = "skipped (too slow)";

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Three significant figures or whole nanoseconds, whichever is longer.
inline std::string FormatNs(double ns) {
  if (ns >= 1000) return Format("%.0f", ns);
  if (ns >= 100) return Format("%.1f", ns);
  return Format("%.2f", ns);
}

inline std::string FormatRatio(double ratio) {
  if (ratio >= 100) return Format("%.0f", ratio);
  if (ratio >= 10) return Format("%.1f", ratio);
  if (ratio >= 0.1) return Format("%.2f", ratio);
  return Format("%.3f", ratio);
}

inline std::string CellText(const Cell& cell) {
  if (cell.skipped) return kSkipped;
  if (cell.nsPerOp.empty()) return "-";
  return FormatNs(cell.MedianNs());
}

// numerator / denominator as text; empty when either is missing.
inline std::string RatioText(double numerator, double denominator) {
  if (!(numerator > 0) || !(denominator > 0)) return "";
  return FormatRatio(numerator / denominator);
}

inline double ValueOf(const Cell& cell) {
  return cell.HasValue() ? cell.MedianNs() : 0;
}

}  // namespace bench
}  // namespace vornelix
