/*
 * Derives a cut value from a series in two independent ways: repeated outlier rounds on the sorted
 * values, or a split of a histogram. The functions here validate the input and prepare sorted
 * data, running sums or bin counts, then pass them to helpers in detail that make the decision.
 * grubbs_critical_value is a separate closed formula built on a Student t quantile.
 */
#include "quilta/anomaly/thresholds.hpp"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/threshold_steps.hpp"
#include "quilta/stats/linspace.hpp"

namespace quilta::anomaly {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Domain and overflow errors become NaN and infinities instead of exceptions.
using QuietPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

// Largest value by a running comparison from the first one: only a strictly greater value
// replaces the current one, so a NaN never does.
double running_max(std::span<const double> values) {
  // Needs at least one value. A leading NaN stays: {NaN, 3} gives NaN, while {3, NaN, 5} gives 5.
  double best = values[0];
  for (double v : values.subspan(1))
    if (v > best) best = v;
  return best;
}

}  // namespace

double grubbs_critical_value(double size, double alpha) {
  const double df = size - 2.0;
  // The level is halved for two sides and divided by size for the number of candidates: size 10
  // and alpha 0.05 give p = 0.9975 with 8 degrees of freedom.
  const double p = 1.0 - alpha / (2.0 * size);
  // The negated comparisons also catch NaN arguments. A size of 2 or less leaves no degrees of
  // freedom and returns NaN.
  if (!(df > 0.0) || !(p > 0.0) || !(p < 1.0)) return kNaN;
  const boost::math::students_t_distribution<double, QuietPolicy> dist(df);
  const double t = boost::math::quantile(dist, p);
  return (size - 1.0) * std::sqrt(t * t) / (std::sqrt(size) * std::sqrt(size - 2.0 + t * t));
}

double grubbs_threshold(std::span<const double> values, double alpha, std::int64_t max_outliers) {
  const std::size_t n = values.size();
  if (n == 0) throw std::invalid_argument("grubbs_threshold: the series is empty");
  const bool finite = std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  // Must come before the sort, because NaN would break the ordering that stable_sort requires.
  if (!finite || max_outliers <= 0) return running_max(values);

  // Positions sorted by value, then by position: the first copy of a value comes first.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = values[order[i]];

  // Running sums of the values shifted by their first mean, for a stable variance.
  long double shift = 0.0L;
  for (double v : sorted) shift += v;
  shift /= static_cast<long double>(n);
  long double s1 = 0.0L, s2 = 0.0L;
  for (double v : sorted) {
    // Near 1e9 the raw squares are near 1e18 and would swamp deviations of order 1; after the
    // shift, s2 sums only small squares and s1 stays close to zero.
    const long double c = static_cast<long double>(v) - shift;
    s1 += c;
    s2 += c * c;
  }

  const std::int64_t hi = detail::grubbs_rounds(
      static_cast<std::int64_t>(n), [&](std::int64_t k) { return sorted[static_cast<std::size_t>(k)]; },
      [&](std::int64_t k) { return order[static_cast<std::size_t>(k)]; }, s1, s2, shift, alpha, max_outliers);
  // hi is a rank in sorted order, so the threshold is a value taken from the series.
  return sorted[static_cast<std::size_t>(hi)];
}

double otsu_threshold(std::span<const double> values, std::int64_t bins) {
  if (bins < 2) throw std::invalid_argument("otsu_threshold: bins must be at least 2, got " + std::to_string(bins));
  const std::size_t nb = static_cast<std::size_t>(bins);
  double first = 0.0, last = 1.0;
  if (!values.empty()) {
    const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
    first = *mn;
    last = *mx;
    for (double v : values)
      if (!std::isfinite(v))
        throw std::invalid_argument("otsu_threshold: the values must be finite (no NaN or infinity)");
    // A constant series has zero width and would divide by zero below. All values equal to 5 give
    // the range 4.5 to 5.5.
    if (first == last) {
      first -= 0.5;
      last += 0.5;
    }
  }
  const std::vector<double> edges = quilta::stats::linspace(first, last, nb + 1);
  std::vector<std::int64_t> counts(nb, 0);
  const double denom = last - first;
  const double numer = static_cast<double>(nb);
  for (double v : values) {
    const double f = ((v - first) / denom) * numer;
    auto idx = static_cast<std::int64_t>(f);
    // The maximum lands one past the end: with 4 bins over 0 to 10, the value 10 gives f = 4 and
    // goes into bin 3.
    if (idx == bins) --idx;
    // The division can round across a bin border, so the index is checked against the real edges.
    // Bins include their lower edge and exclude the upper one, except the last, which holds both.
    if (v < edges[static_cast<std::size_t>(idx)]) --idx;
    if (idx != bins - 1 && v >= edges[static_cast<std::size_t>(idx) + 1]) ++idx;
    ++counts[static_cast<std::size_t>(idx)];
  }

  return detail::otsu_split(edges, counts);
}

}  // namespace quilta::anomaly
