/*
 * Builds equal-width histograms column by column and scores rows by adding up one table value per
 * column. Both functions lay columns out one after another, with n_bins + 1 edges and n_bins
 * counts or table values each. The scoring table is passed in, so turning counts into values is
 * left to the caller.
 */
#include "quilta/anomaly/histogram_scores.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quilta/stats/linspace.hpp"

namespace quilta::anomaly {

ColumnHistograms fit_column_histograms(std::span<const double> X, std::size_t n, std::size_t dim,
                                       std::size_t n_bins) {
  if (n == 0 || dim == 0) throw std::invalid_argument("histograms: no rows or no columns");
  if (X.size() != n * dim) throw std::invalid_argument("histograms: X is not n x dim");
  if (n_bins < 1) throw std::invalid_argument("histograms: n_bins must be at least 1");
  ColumnHistograms h;
  h.dim = dim;
  h.n_bins = n_bins;
  h.edges.resize(dim * (n_bins + 1));
  h.counts.assign(dim * n_bins, 0);
  for (std::size_t j = 0; j < dim; ++j) {
    double lo = X[j], hi = X[j];
    for (std::size_t i = 0; i < n; ++i) {
      const double v = X[i * dim + j];
      if (!std::isfinite(v)) throw std::invalid_argument("histograms: X holds a non-finite value");
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // A constant column would give a zero width and a division by zero in norm; a column of 3s
    // gets the range 2.5 to 3.5.
    if (lo == hi) {
      lo -= 0.5;
      hi += 0.5;
    }
    double* e = h.edges.data() + j * (n_bins + 1);
    for (std::size_t b = 0; b <= n_bins; ++b) e[b] = quilta::stats::linspace_at(lo, hi, n_bins + 1, b);
    // numpy's placement: the scaled position, floored, then moved by at most one bin so that
    // edges[b] <= v < edges[b + 1] holds against the stored edges; the maximum in the last bin.
    const double norm = static_cast<double>(n_bins) / (hi - lo);
    std::int64_t* c = h.counts.data() + j * n_bins;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = X[i * dim + j];
      // With lo = 0, hi = 10 and 5 bins, norm is 0.5: v = 7 gives 3.5 and bin 3, while v = 10
      // gives 5 and is clamped to bin 4.
      auto b = static_cast<std::int64_t>(std::floor((v - lo) * norm));
      const auto last = static_cast<std::int64_t>(n_bins) - 1;
      b = std::clamp<std::int64_t>(b, 0, last);
      if (v < e[b]) --b;
      else if (b != last && v >= e[b + 1]) ++b;
      c[std::clamp<std::int64_t>(b, 0, last)] += 1;
    }
  }
  return h;
}

std::vector<double> histogram_table_scores(std::span<const double> X, std::size_t n, std::size_t dim,
                                           std::span<const double> edges, std::size_t n_bins,
                                           std::span<const double> table,
                                           std::span<const double> outside, double tol) {
  if (n_bins < 1 || edges.size() != dim * (n_bins + 1) || table.size() != dim * n_bins ||
      outside.size() != dim || X.size() != n * dim) {
    throw std::invalid_argument("histogram scores: edges, table, outside or X of the wrong size");
  }
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < dim; ++j) {
      const double v = X[i * dim + j];
      const double* e = edges.data() + j * (n_bins + 1);
      const double* t = table.data() + j * n_bins;
      // numpy.digitize(v, e, right=False): the number of edges at or below v.
      const auto k = static_cast<std::size_t>(std::upper_bound(e, e + n_bins + 1, v) - e);
      // tol is a fraction of the end bin's width: with a first bin 2 wide and tol 0.1, values up
      // to 0.2 below the first edge still score as that bin.
      if (k == 0) {
        s += (e[0] - v <= (e[1] - e[0]) * tol) ? t[0] : outside[j];
      } else if (k == n_bins + 1) {
        // A value equal to the last edge also lands here, at distance 0, and takes the last bin
        // for any tol of 0 or more. NaN arrives here too, fails the comparison and gets
        // outside[j].
        s += (v - e[n_bins] <= (e[n_bins] - e[n_bins - 1]) * tol) ? t[n_bins - 1] : outside[j];
      } else {
        s += t[k - 1];
      }
    }
    out[i] = s;
  }
  return out;
}

}  // namespace quilta::anomaly
