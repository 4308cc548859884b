// Internal arithmetic shared by the score thresholds and the score sweep: Otsu's choice over a
// built histogram and the rounds of the iterated two-sided Grubbs test over sorted values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quilta/anomaly/thresholds.hpp"

namespace quilta::anomaly::detail {

// Midpoint of the highest bin of the lower class at the split with the largest between-class
// term w1 * w2 * (mean1 - mean2)^2 over a histogram of `counts.size()` bins with `edges`
// (one more than the bins). The first split wins a tie; the first NaN term ends the search.
inline double otsu_split(const std::vector<double>& edges, const std::vector<std::int64_t>& counts) {
  const std::size_t nb = counts.size();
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

// Rounds of the iterated two-sided Grubbs test over `n` sorted values: `value(k)` is the k-th
// smallest and `position(k)` its position in the series; `s1` and `s2` are the sums of the values
// and of their squares, each value shifted by `shift`. At most `max_outliers` times the value
// farthest from the mean of those left goes while its statistic is strictly above the critical
// value at `alpha`; from either end of the sorted order, and on equal deviations the copy at the
// earlier position. Returns the sorted index of the largest value left.
template <class Value, class Position>
std::int64_t grubbs_rounds(std::int64_t n, Value value, Position position, long double s1, long double s2,
                           long double shift, double alpha, std::int64_t max_outliers) {
  std::int64_t lo = 0, hi = n - 1;  // the values left are value(lo..hi)
  // Copies of the top value are removed earliest position first; `top_start` is the start of the
  // run of copies of value(hi) and `top_taken` how many of them are gone (all from the front).
  auto run_start = [&](std::int64_t end) {
    std::int64_t st = end;
    const double v = value(end);
    while (st > lo && value(st - 1) == v) --st;
    return st;
  };
  std::int64_t top_start = run_start(hi), top_taken = 0;
  for (std::int64_t round = 0; round < max_outliers; ++round) {
    const std::int64_t m = hi - lo + 1;
    const double size = static_cast<double>(m);
    const double g_critical = grubbs_critical_value(size, alpha);
    const long double mean_c = s1 / static_cast<long double>(m);
    long double var = s2 / static_cast<long double>(m) - mean_c * mean_c;
    if (var < 0.0L) var = 0.0L;
    const double mean = static_cast<double>(mean_c + shift);
    const double sd = static_cast<double>(std::sqrt(var));
    const double v_lo = value(lo), v_hi = value(hi);
    const double d_lo = std::fabs(v_lo - mean);
    const double d_hi = std::fabs(v_hi - mean);
    const double g_stat = std::max(d_lo, d_hi) / sd;  // NaN when every value is equal
    if (!(g_stat > g_critical)) break;
    bool take_low = d_lo > d_hi;
    if (d_lo == d_hi) take_low = position(lo) < position(top_start + top_taken);
    const long double removed = static_cast<long double>(take_low ? v_lo : v_hi) - shift;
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
  return hi;
}

}  // namespace quilta::anomaly::detail
