// Point scoring schemes: per-point scores of a column of anomaly scores (higher = more
// anomalous) turned into the scores of a scheme, each computed in one pass over the rows.
// Inputs are row-major n x c matrices whose columns are scored independently; NaN marks a
// point without a score and never takes part in a statistic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

// Robust standardising (chi-square surprise, stretches): z = (x - median) / (1.4826 MAD), with
// the NaN-ignoring median and median absolute deviation of the column, which the anomalies
// themselves hardly move.
//
// Chi-square surprise: Q_i is the sum of the robustly standardised squared values over the
// rows i - window + 1 .. i (NaN left out, k_i of them) and the result is
// -log10 P(chi2(k_i) >= Q_i), the decimal digits of the chi-square tail probability. NaN where
// k_i is 0 or the column has no positive finite MAD.
std::vector<double> chi_square_surprise(std::span<const double> x, std::size_t rows,
                                        std::size_t cols, std::size_t window);

// Gaussian tail surprise against the past: z_i is the value standardised by the NaN-ignoring
// mean and population standard deviation of every earlier value of its column, and the result
// is -log10 Q(z_i), Q the standard normal upper tail. NaN until max(window, 2) earlier values
// exist, for a NaN value and where the earlier values have no positive deviation.
std::vector<double> q_surprise(std::span<const double> x, std::size_t rows, std::size_t cols,
                               std::size_t window);

// Upper k-sigma band over a fixed window: mean + k * std (population, NaN-ignoring) of the
// rows i - window .. i - 1 of each column; NaN while fewer than 2 of them have values.
std::vector<double> sliding_band(std::span<const double> x, std::size_t rows, std::size_t cols,
                                 std::size_t window, double k);

// Upper k-sigma band of an exponentially weighted window with span `window`
// (alpha = 2 / (window + 1)): m + k * sqrt(v) of the state before row i, where each value x
// updates d = x - m, m += alpha d, v = (1 - alpha) (v + alpha d^2), and the first value sets
// m = x, v = 0. NaN values leave the state unchanged; NaN while fewer than `window` values
// have been seen.
std::vector<double> adaptive_band(std::span<const double> x, std::size_t rows, std::size_t cols,
                                  std::size_t window, double k);

// A stretch of consecutive exceedances: first and last row (inclusive) and its mean excess.
struct Stretch {
  std::int64_t first;
  std::int64_t last;
  double score;
};

// Stretches of one column: a row exceeds when its robustly standardised value z > threshold.
// Exceeding rows at most `window` rows apart belong to one stretch (window 1: strictly
// consecutive rows); its score is the mean of z - threshold over its exceeding rows. Stretches
// come in row order; none when the column has no positive finite MAD.
std::vector<Stretch> contextual_stretches(std::span<const double> x, std::size_t window,
                                          double threshold);

}  // namespace quilta::anomaly
