// Per-column histograms of training rows and additive scores read from them (the histogram
// outlier score and the bin-probability detectors).
//
// Each column gets `n_bins` bins of equal width between its minimum and maximum, built as
// numpy.histogram builds them: edges numpy.linspace(lo, hi, n_bins + 1) (lo - 0.5, hi + 0.5 for a
// constant column), a value in bin i when edges[i] <= v < edges[i + 1], the maximum in the last
// bin. A row's score is the sum over its columns of a table entry of the bin its value falls in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

struct ColumnHistograms {
  std::size_t dim = 0;
  std::size_t n_bins = 0;
  std::vector<double> edges;         // dim x (n_bins + 1), row-major: column j's edges in row j
  std::vector<std::int64_t> counts;  // dim x n_bins: training rows per bin
};

// Histograms of the columns of the row-major n x dim matrix X. Throws std::invalid_argument for
// no rows or columns, n_bins < 1 or a non-finite value.
ColumnHistograms fit_column_histograms(std::span<const double> X, std::size_t n, std::size_t dim,
                                       std::size_t n_bins);

// Sum over the columns j of table[j * n_bins + b_j] for each of the n rows of X, where b_j is the
// bin of the row's value in column j. A value below the first edge or above the last by at most
// `tol` times the width of the nearest bin counts in that bin; one farther out takes outside[j].
// `edges` is dim x (n_bins + 1), `table` dim x n_bins, `outside` has dim entries.
std::vector<double> histogram_table_scores(std::span<const double> X, std::size_t n, std::size_t dim,
                                           std::span<const double> edges, std::size_t n_bins,
                                           std::span<const double> table,
                                           std::span<const double> outside, double tol);

}  // namespace quilta::anomaly
