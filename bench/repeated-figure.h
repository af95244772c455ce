// Figures measured over repeats, printed as "name value unit ±spread": the value is the
// median of the repeats and the spread the largest distance of a repeat from it, so a
// change larger than the spread is more than noise.
#ifndef QUILLVANE_BENCH_REPEATED_FIGURE_H
#define QUILLVANE_BENCH_REPEATED_FIGURE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quillvane::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// The value at quantile `q` (0..1) of `values`, linearly interpolated.
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(values.size() - 1, below + 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

// Prints one figure from its repeats with `decimals` digits after the point.
inline void print_repeated(const char* name, const std::vector<double>& repeats, const char* unit, int decimals = 3) {
  const double middle = median(repeats);
  double spread = 0.0;
  for (const double value : repeats) spread = std::max(spread, std::abs(value - middle));
  std::printf("%s %.*f %s ±%.*f\n", name, decimals, middle, unit, decimals, spread);
  std::fflush(stdout);
}

}  // namespace quillvane::bench

#endif  // QUILLVANE_BENCH_REPEATED_FIGURE_H
