// A table of text cells, printed aligned for a terminal or as Markdown for a
// note: the first column left-aligned, the others right-aligned.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vornelix {
namespace bench {

// Collects rows of text under a fixed header and writes them to a stdio stream in one of two
// layouts. The header sets the column count and AddRow forces each row to it, which is what lets
// Print index row[c] for every header column without a check. Print keeps no state: it works out
// the column widths afresh on each call, so rows may be added between two prints.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header)
      : header(std::move(header)) {}

  void AddRow(std::vector<std::string> row) {
    // A short row gains empty cells and a long one loses its extra cells: under three headers, a
    // row of two ends with "".
    row.resize(header.size());
    rows.push_back(std::move(row));
  }
  bool Empty() const { return rows.empty(); }

  void Print(std::FILE* out, bool markdown) const {
    if (markdown) {
      PrintMarkdownRow(out, header);
      // The first column has no colon and the others are right-aligned, so three columns give
      // |---|--:|--:|.
      std::fprintf(out, "|---|");
      for (std::size_t c = 1; c < header.size(); ++c) std::fprintf(out, "--:|");
      std::fprintf(out, "\n");
      for (const auto& row : rows) PrintMarkdownRow(out, row);
      return;
    }
    // Widths are byte counts, with the header counted as well as the rows.
    std::vector<std::size_t> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
      widths[c] = header[c].size();
      for (const auto& row : rows)
        widths[c] = std::max(widths[c], row[c].size());
    }
    PrintAlignedRow(out, header, widths);
    for (const auto& row : rows) PrintAlignedRow(out, row, widths);
  }

 private:
  static void PrintMarkdownRow(std::FILE* out,
                               const std::vector<std::string>& row) {
    std::fprintf(out, "|");
    for (const std::string& cell : row)
      std::fprintf(out, " %s |", cell.c_str());
    std::fprintf(out, "\n");
  }

  static void PrintAlignedRow(std::FILE* out,
                              const std::vector<std::string>& row,
                              const std::vector<std::size_t>& widths) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The * in a printf format takes an int, so the size_t must be converted first.
      const int width = static_cast<int>(widths[c]);
      if (c == 0) {
        std::fprintf(out, "%-*s", width, row[c].c_str());
      } else {
        std::fprintf(out, "  %*s", width, row[c].c_str());
      }
    }
    std::fprintf(out, "\n");
  }

  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

}  // namespace bench
}  // namespace vornelix
