#include "quilta/anomaly/thresholds.hpp"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/policies/policy.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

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
  double best = values[0];
  for (double v : values.subspan(1))
    if (v > best) best = v;
  return best;
}

}  // namespace

double grubbs_critical_value(double size, double alpha) {
  const double df = size - 2.0;
  const double p = 1.0 - alpha / (2.0 * size);
  if (!(df > 0.0) || !(p > 0.0) || !(p < 1.0)) return kNaN;
  const boost::math::students_t_distribution<double, QuietPolicy> dist(df);
  const double t = boost::math::quantile(dist, p);
  return (size - 1.0) * std::sqrt(t * t) / (std::sqrt(size) * std::sqrt(size - 2.0 + t * t));
}

double grubbs_threshold(std::span<const double> values, double alpha, std::int64_t max_outliers) {
  const std::size_t n = values.size();
  if (n == 0) throw std::invalid_argument("grubbs_threshold: the series is empty");
  const bool finite = std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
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
    const long double c = static_cast<long double>(v) - shift;
    s1 += c;
    s2 += c * c;
  }

  std::size_t lo = 0, hi = n - 1;  // the values left are sorted[lo..hi]
  // Copies of the top value are removed earliest position first; `top_start` is the start of the
  // run of copies of sorted[hi] and `top_taken` how many of them are gone (all from the front).
  auto run_start = [&](std::size_t end) {
    std::size_t s = end;
    while (s > lo && sorted[s - 1] == sorted[end]) --s;
    return s;
  };
  std::size_t top_start = run_start(hi), top_taken = 0;

  for (std::int64_t round = 0; round < max_outliers; ++round) {
    const std::size_t m = hi - lo + 1;
    const double size = static_cast<double>(m);
    const double g_critical = grubbs_critical_value(size, alpha);
    const long double mean_c = s1 / static_cast<long double>(m);
    long double var = s2 / static_cast<long double>(m) - mean_c * mean_c;
    if (var < 0.0L) var = 0.0L;
    const double mean = static_cast<double>(mean_c + shift);
    const double sd = static_cast<double>(std::sqrt(var));
    const double d_lo = std::fabs(sorted[lo] - mean);
    const double d_hi = std::fabs(sorted[hi] - mean);
    const double g_stat = std::max(d_lo, d_hi) / sd;  // NaN when every value is equal
    if (!(g_stat > g_critical)) break;

    bool take_low = d_lo > d_hi;
    if (d_lo == d_hi) {
      // Equal deviations on both sides: the copy at the first position goes.
      take_low = order[lo] < order[top_start + top_taken];
    }
    const long double removed = static_cast<long double>(take_low ? sorted[lo] : sorted[hi]) - shift;
    s1 -= removed;
    s2 -= removed * removed;
    if (take_low) {
      ++lo;
    } else {
      ++top_taken;
      if (hi == 0) break;
      --hi;
      if (hi < top_start) {
        top_start = run_start(hi);
        top_taken = 0;
      }
    }
    if (lo > hi) break;  // cannot happen: a series of fewer than 3 values has no critical value
  }
  return sorted[hi];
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
    if (idx == bins) --idx;
    if (v < edges[static_cast<std::size_t>(idx)]) --idx;
    if (idx != bins - 1 && v >= edges[static_cast<std::size_t>(idx) + 1]) ++idx;
    ++counts[static_cast<std::size_t>(idx)];
  }

  std::vector<double> mids(nb), weighted(nb);
  for (std::size_t i = 0; i < nb; ++i) {
    mids[i] = (edges[i] + edges[i + 1]) / 2.0;
    weighted[i] = static_cast<double>(counts[i]) * mids[i];
  }
  // Lower class prefix sums and upper class suffix sums, each accumulated in its own direction.
  std::vector<std::int64_t> w1(nb), w2(nb);
  std::vector<double> mean1(nb), mean2(nb);
  std::int64_t cw = 0;
  double cs = 0.0;
  for (std::size_t i = 0; i < nb; ++i) {
    cw += counts[i];
    cs += weighted[i];
    w1[i] = cw;
    mean1[i] = cs / static_cast<double>(cw);
  }
  cw = 0;
  cs = 0.0;
  for (std::size_t k = nb; k-- > 0;) {
    cw += counts[k];
    cs += weighted[k];
    w2[k] = cw;
    mean2[k] = cs / static_cast<double>(cw);
  }
  std::size_t best = 0;
  double best_value = 0.0;
  for (std::size_t i = 0; i + 1 < nb; ++i) {
    const double diff = mean1[i] - mean2[i + 1];
    const double v = static_cast<double>(w1[i] * w2[i + 1]) * (diff * diff);
    if (std::isnan(v)) {
      best = i;
      break;
    }
    if (i == 0 || v > best_value) {
      best = i;
      best_value = v;
    }
  }
  return mids[best];
}

}  // namespace quilta::anomaly
