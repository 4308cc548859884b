// The lag-window matrix of a series and the two ways back from it to the series.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "quilta/window/tensor.hpp"

namespace quilta::window {

// Lag-window matrix of a row-major (n x c) series with window length w: n - w + 1 rows, row r
// holding steps r ... r + w - 1 oldest first, the c values of a step side by side (w * c
// columns). Empty when n < w. Throws std::invalid_argument when w is 0.
std::vector<double> lag_window_matrix(const MatrixView& series, std::size_t w);

// Series of n rows and c columns rebuilt from a lag-window matrix with w = m.cols / c: every
// cell is the mean of its copies (rows max(0, t - w + 1) ... min(t, N - 1), N = n - w + 1); a NaN
// copy makes the cell NaN. Reads the first N rows of m. Throws std::invalid_argument when c is 0,
// w is 0 or larger than n, and std::out_of_range when m has fewer than N rows.
void lag_windows_mean_into(const MatrixView& m, std::size_t n, std::size_t c, std::span<double> out);

// Series rebuilt from all rows of a lag-window matrix (N rows, K columns) by the NaN-ignoring mean
// of the copies of each flattened position p = i * c + k: ((N - 1) * c + K) / c rows of c values;
// a position without a value that is not NaN is NaN. Throws std::invalid_argument when c is 0 or
// K is not a multiple of c.
std::vector<double> lag_windows_nanmean(const MatrixView& m, std::size_t c);

}  // namespace quilta::window
