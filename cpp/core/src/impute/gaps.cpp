/*
 * Fills the flagged entries of a series in place from the known entries around them. A first pass
 * lists the known indices and a second walks the series with a cursor into that list, so no search
 * is needed. Known entries are never written, and filled values never feed later ones. The three
 * spans run in parallel, with ticks ascending.
 */
#include "quilta/impute/gaps.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace quilta::impute {

void fill_gaps(std::span<const std::int64_t> ticks, std::span<double> values, std::span<const std::uint8_t> missing,
               Method method, double param) {
  const std::size_t n = values.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::size_t> known;
  known.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!missing[i]) known.push_back(i);
  std::size_t k = 0;  // known[k] is the first known index after i
  for (std::size_t i = 0; i < n; ++i) {
    if (!missing[i]) {
      ++k;
      continue;
    }
    const bool has_prev = k > 0, has_next = k < known.size();
    const double t = double(ticks[i]);
    switch (method) {
      case Method::Constant: values[i] = param; break;
      case Method::Previous: values[i] = has_prev ? values[known[k - 1]] : param; break;
      case Method::Next: values[i] = has_next ? values[known[k]] : param; break;
      case Method::Linear:
      case Method::Nearest: {
        if (!has_prev && !has_next) {
          values[i] = nan;
        } else if (!has_prev) {
          values[i] = values[known[k]];
        } else if (!has_next) {
          values[i] = values[known[k - 1]];
        } else {
          std::size_t a = known[k - 1], b = known[k];
          if (method == Method::Nearest) {
            // Unsigned subtraction gives the true distance even where the signed difference would
            // overflow, as long as ticks ascend.
            std::uint64_t da = std::uint64_t(ticks[i]) - std::uint64_t(ticks[a]);
            std::uint64_t db = std::uint64_t(ticks[b]) - std::uint64_t(ticks[i]);
            // A tie goes to the earlier entry: tick 5 between 0 and 10 takes values[a].
            values[i] = db < da ? values[b] : values[a];
          } else if (ticks[a] == ticks[b]) {
            // Equal ticks would make the divisor below zero.
            values[i] = values[a];
          } else {
            // Between ticks 10 and 20 with values 1 and 6, tick 14 has w = 0.4 and gets 3.
            double w = (t - double(ticks[a])) / double(ticks[b] - ticks[a]);
            values[i] = values[a] + (values[b] - values[a]) * w;
          }
        }
        break;
      }
      case Method::Cubic: {
        // Unlike Linear, this does not extend the nearest value past the ends.
        if (!has_prev || !has_next) {
          values[i] = param;
          break;
        }
        std::size_t idx[4];
        std::size_t m = 0;
        // Takes up to two known entries on each side; near an end only three or two remain, and
        // the degree of the polynomial drops with them.
        if (k >= 2) idx[m++] = known[k - 2];
        idx[m++] = known[k - 1];
        idx[m++] = known[k];
        if (k + 1 < known.size()) idx[m++] = known[k + 1];
        double acc = 0.0;
        for (std::size_t p = 0; p < m; ++p) {
          // Measuring ticks from the gap puts it at 0, where the Lagrange weights are evaluated.
          // The chosen ticks must differ, or xp - xq is zero.
          double w = 1.0, xp = double(ticks[idx[p]] - ticks[i]);
          for (std::size_t q = 0; q < m; ++q)
            if (q != p) {
              double xq = double(ticks[idx[q]] - ticks[i]);
              w *= (0.0 - xq) / (xp - xq);
            }
          acc += w * values[idx[p]];
        }
        values[i] = acc;
        break;
      }
    }
  }
}

}  // namespace quilta::impute
