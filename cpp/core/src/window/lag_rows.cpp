/*
 * Builds a lag table of a series in two passes: complete_lag_rows picks the rows whose lag window
 * and target hold no NaN, and lag_table_into copies such rows into buffers the caller has sized.
 * Both read row t as the newest lag and t + step as the target. The second pass checks positions
 * but not NaN, so its table is complete when it gets the same series, lags and step as the first.
 */
#include "quilta/window/lag_rows.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quilta::window {

std::vector<std::int64_t> complete_lag_rows(std::span<const double> x, std::size_t lags,
                                            std::int64_t step) {
  if (lags == 0) throw std::invalid_argument("complete_lag_rows: lags must be at least 1");
  const auto n = static_cast<std::int64_t>(x.size());
  const auto width = static_cast<std::int64_t>(lags);
  if (width > n || step >= n || step <= -n) return {};
  // missing[i]: NaN values among x[0 .. i-1].
  std::vector<std::int64_t> missing(x.size() + 1, 0);
  for (std::size_t i = 0; i < x.size(); ++i) missing[i + 1] = missing[i] + (std::isnan(x[i]) ? 1 : 0);
  // The window needs t >= lags - 1, and a negative step also needs t >= -step. With n = 10 and
  // lags = 3, step = -4 scans rows 4 ... 9 and step = 2 scans rows 2 ... 7.
  std::int64_t first = width - 1;
  if (-step > first) first = -step;
  const std::int64_t last = step > 0 ? n - 1 - step : n - 1;
  std::vector<std::int64_t> rows;
  for (std::int64_t t = first; t <= last; ++t) {
    const auto lo = static_cast<std::size_t>(t - width + 1);
    const auto hi = static_cast<std::size_t>(t + 1);
    // Equal prefix counts at both ends mean no NaN in x[lo .. hi-1], without rescanning the
    // window.
    if (missing[hi] != missing[lo]) continue;
    if (std::isnan(x[static_cast<std::size_t>(t + step)])) continue;
    rows.push_back(t);
  }
  return rows;
}

void lag_table_into(std::span<const double> x, std::span<const std::int64_t> rows,
                    std::size_t lags, std::int64_t step, std::span<double> features,
                    std::span<double> target) {
  if (lags == 0) throw std::invalid_argument("lag_table_into: lags must be at least 1");
  if (features.size() != rows.size() * lags || target.size() != rows.size())
    throw std::invalid_argument("lag_table_into: output sizes do not match the rows");
  const auto n = static_cast<std::int64_t>(x.size());
  const auto width = static_cast<std::int64_t>(lags);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::int64_t t = rows[r];
    if (t - width + 1 < 0 || t >= n || t + step < 0 || t + step >= n)
      throw std::out_of_range("lag_table_into: row " + std::to_string(t) + " is outside the series");
    double* out = features.data() + r * lags;
    for (std::size_t j = 0; j < lags; ++j) out[j] = x[static_cast<std::size_t>(t) - j];
    target[r] = x[static_cast<std::size_t>(t + step)];
  }
}

}  // namespace quilta::window
