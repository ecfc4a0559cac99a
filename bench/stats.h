// Medians of repeated runs.
#pragma once

#include <algorithm>
#include <vector>

namespace vornelix {
namespace bench {

// The median (the mean of the two middle values for an even count); 0 for
// no values.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
}  // namespace vornelix
