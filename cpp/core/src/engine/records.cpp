/*
 * Condenses a numeric sample into seven statistics and renders both those statistics and
 * predictions as text. NumStats::of fills the whole record in one call, its to_string puts one
 * field on each line, and Prediction::to_string stays on a single line.
 */
#include "quilta/engine/records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quilta/engine/value.hpp"
#include "quilta/stats/quantiles.hpp"

namespace quilta::engine {

namespace {
// numpy's default ("linear") percentile of sorted data, q a fraction (the header form of the
// shared quantile: the engine's sanitized test build links no other domain).
double percentile(const std::vector<double>& s, double q) {
  return quilta::stats::linear_quantile_of(s.size(), q, [&](std::size_t i) { return s[i]; });
}
}  // namespace

NumStats NumStats::of(std::span<const double> x) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (x.empty()) return {nan, nan, nan, nan, nan, nan, nan};
  // One NaN turns all seven fields into NaN. It must be caught before the sort, since NaN breaks
  // the ordering std::sort relies on.
  for (double v : x)
    if (std::isnan(v)) return {nan, nan, nan, nan, nan, nan, nan};
  double sum = 0;
  for (double v : x) sum += v;
  double mean = sum / double(x.size());
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  std::vector<double> s(x.begin(), x.end());
  std::sort(s.begin(), s.end());
  // The deviation divides by n, not n - 1: {1, 2, 3, 4} gives mean 2.5, ss 5, std sqrt(1.25) and
  // quartiles 1.75, 2.5, 3.25.
  return {mean, std::sqrt(ss / double(x.size())), s.front(), s.back(), percentile(s, 0.25), percentile(s, 0.5),
          percentile(s, 0.75)};
}

std::string NumStats::to_string() const {
  return "mean: " + format_double(mean) + "\nstd: " + format_double(std) + "\nmin: " + format_double(min) +
         "\nmax: " + format_double(max) + "\n25%: " + format_double(q25) + "\n50%: " + format_double(q50) +
         "\n75%: " + format_double(q75);
}

std::string Prediction::to_string() const {
  std::string v;
  if (is_list) {
    v = "[";
    for (std::size_t i = 0; i < value.size(); ++i) v += (i ? ", " : "") + format_double(value[i]);
    v += "]";
  } else {
    // A scalar prints its first element only.
    v = value.empty() ? "nan" : format_double(value.front());
  }
  return "Prediction(value=" + v + ", lower_bound=" + format_double(lower) + ", upper_bound=" + format_double(upper) +
         ", error=" + format_double(error) + ")";
}

}  // namespace quilta::engine
