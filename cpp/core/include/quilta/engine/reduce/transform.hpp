// Transforms of one numeric series: each returns the new values (and, where the length or the
// positions change, which input positions they belong to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::engine::reduce {

// Linear map sending the smallest value to `a` and the largest to `b` (a > b reverses the
// order); a constant series maps to `a`; NaN anywhere gives NaN everywhere.
std::vector<double> min_max_scale(std::span<const double> x, double a, double b);

// (x - mean) / sd with the given mean and sd, or, when `use_series_stats`, with the series'
// own mean and population standard deviation (reported back).
struct ZScore {
  std::vector<double> values;
  double mean, sd;
};
ZScore zscore(std::span<const double> x);
ZScore zscore(std::span<const double> x, double mean, double sd);

// x[i] - x[i - 1] for i >= 1 (the first observation is dropped).
std::vector<double> difference(std::span<const double> x);

// y[0] = x[0], y[t] = y[t - 1] + (x[t] - y[t - 1]) (1 - smoothing_constant), the constant in
// [0, 1].
std::vector<double> ema(std::span<const double> x, double smoothing_constant);

// Piecewise aggregate approximation: bucket j holds positions [floor(j n / m),
// floor((j + 1) n / m)); its value is their mean. 1 <= m <= n.
struct Buckets {
  std::vector<std::size_t> starts;
  std::vector<double> values;
};
Buckets paa(std::span<const double> x, std::int64_t m);

// Symbolic aggregate approximation over num_bins equal bins of [lo, hi]: the bin index of
// each value (0 .. num_bins - 1), values outside the range clamped to the first or last
// bin, NaN kept.
std::vector<double> sax(std::span<const double> x, double lo, double hi, std::int64_t num_bins);

// Least-squares fit of the values on [1, t, sin(2 pi t / periodicity), cos(2 pi t /
// periodicity)], t the tick minus the first tick; the fitted values (minimum-norm solution
// when the design is rank deficient).
std::vector<double> fit_regression(std::span<const std::int64_t> ticks, std::span<const double> x,
                                   double periodicity);

// Moving-average decomposition (statsmodels seasonal_decompose, two-sided filter): trend with
// NaN over the first and last half season, seasonal pattern centred on 0 (additive) or 1
// (multiplicative), residual.
struct Decomposition {
  std::vector<double> trend, seasonal, residual;
};
Decomposition decompose(std::span<const double> x, std::int64_t samples_per_season, bool multiplicative);

// Additive white Gaussian noise: x + mean + sd z; a NaN mean or sd is replaced by the
// series' mean or population standard deviation.
std::vector<double> awgn(std::span<const double> x, double mean, double sd, std::uint64_t seed,
                         std::uint64_t counter);
// Multiplicative white Gaussian noise: x (1 + sd z); a NaN sd is replaced by the series'
// population standard deviation.
std::vector<double> mwgn(std::span<const double> x, double sd, std::uint64_t seed, std::uint64_t counter);

// Peaks and troughs by a moving z-score: after the first `window` values (all 0), a value
// more than threshold moving standard deviations from the moving mean of the previous
// `window` filtered values is a peak (1) or trough (-1); a flagged value enters the filtered
// values as influence x + (1 - influence) previous filtered value. `kind` keeps peaks,
// troughs or both.
enum class Peaks { Peak, Trough, PeakAndTrough };
std::vector<double> moving_avg_peak_trough(std::span<const double> x, std::int64_t window, double threshold,
                                           double influence, Peaks kind);

}  // namespace quilta::engine::reduce
