/*
 * Turns a series into a matrix of overlapping windows and averages such a matrix back into a
 * series. Both averages visit each output position, work out which windows cover it and take the
 * mean of those cells. They differ in how they treat NaN: one lets it spread, the other leaves it
 * out.
 */
#include "quilta/window/lag_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace quilta::window {

std::vector<double> lag_window_matrix(const MatrixView& series, std::size_t w) {
  if (w == 0) throw std::invalid_argument("the window length must be at least 1");
  // A series shorter than the window gives an empty result; without this return the unsigned
  // window count below would wrap.
  if (series.rows < w) return {};
  std::vector<std::int64_t> cols(series.cols);
  std::iota(cols.begin(), cols.end(), std::int64_t{0});
  return gather_blocks(series, cols, 0, series.rows - w + 1, 0, w);
}

// Row r of m is read as the window starting at series row r, with its c columns side by side for
// each step. With n = 5, w = 3 and c = 1, position 0 is covered by window 0, position 2 by windows
// 0 to 2 and position 4 by window 2 alone.
void lag_windows_mean_into(const MatrixView& m, std::size_t n, std::size_t c, std::span<double> out) {
  if (c == 0) throw std::invalid_argument("a series needs at least one column");
  const std::size_t w = m.cols / c;
  if (w == 0 || w > n) {
    throw std::invalid_argument("window length " + std::to_string(w) + " does not fit a series of " +
                                std::to_string(n) + " rows");
  }
  const std::size_t windows = n - w + 1;
  if (m.rows < windows) {
    throw std::out_of_range("lag-window matrix of " + std::to_string(m.rows) + " rows for " +
                            std::to_string(windows) + " windows");
  }
  if (out.size() != n * c) throw std::invalid_argument("output buffer does not hold n * c values");
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t hi = std::min(t, windows - 1);
    const std::size_t lo = t + 1 >= w ? t + 1 - w : 0;
    double* dst = out.data() + t * c;
    const double count = static_cast<double>(hi - lo + 1);
    for (std::size_t j = 0; j < c; ++j) {
      double sum = 0.0;
      // Counting down with the decrement inside the test lets r reach 0 without wrapping.
      for (std::size_t r = hi + 1; r-- > lo;) sum += m.at(r, (t - r) * c + j);
      dst[j] = sum / count;
    }
  }
}

// Treats each row as a span of k flat values that starts c values after the previous one. A
// position stays NaN when all its copies are NaN.
std::vector<double> lag_windows_nanmean(const MatrixView& m, std::size_t c) {
  if (c == 0) throw std::invalid_argument("a series needs at least one column");
  const std::size_t windows = m.rows, k = m.cols;
  if (windows == 0) throw std::invalid_argument("a lag-window matrix needs at least one row");
  const std::size_t length = (windows - 1) * c + k;
  if (k % c != 0) {
    throw std::invalid_argument("cannot reshape " + std::to_string(length) + " values into rows of " +
                                std::to_string(c));
  }
  std::vector<double> out(length, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t p = 0; p < length; ++p) {
    // Windows i whose span i * c ... i * c + k - 1 holds p.
    const std::size_t i_hi = std::min(windows - 1, p / c);
    // The division rounds up to the first window that still reaches p. With c = 2, k = 4 and 3
    // windows, p = 5 gives i_lo = (6 - 4 + 1) / 2 = 1 and i_hi = 2.
    const std::size_t i_lo = p + 1 > k ? (p + 1 - k + c - 1) / c : 0;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = i_lo; i <= i_hi; ++i) {
      const double v = m.at(i, p - i * c);
      if (!std::isnan(v)) {
        sum += v;
        ++count;
      }
    }
    if (count > 0) out[p] = sum / static_cast<double>(count);
  }
  return out;
}

}  // namespace quilta::window
