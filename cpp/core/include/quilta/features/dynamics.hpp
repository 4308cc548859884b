// Feature kernels of series dynamics and complexity: autocorrelation family, lag-product
// statistics, energy location, Langevin drift, entropies, delay embeddings, fractal
// dimensions, spectrum moments, simple value features, Haar band statistics and
// quantile-bin symbols.
//
// Every kernel reads its series and returns an owned result. NaN entries, where a caller
// keeps them, flow through the arithmetic as IEEE arithmetic defines. Argument checks that
// the Python layer reports with its own messages are repeated here as std::invalid_argument
// so that no kernel reads out of bounds when called directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::features {

using Series = std::span<const double>;

// ---------------------------------------------------------------- autocorrelation

// Sum of lag products of deviations from the whole-series mean, divided by the number of
// pairs (n - lag) and by the population variance. NaN when lag > n, when lag == n and when
// the variance is within 1e-8 of zero. Requires lag >= 0.
double auto_correlation(Series x, std::int64_t lag);

// Autocovariances gamma_0 .. gamma_{n-1} about the mean; divisor n at every lag, or n - k
// when `adjusted`.
std::vector<double> autocovariance(Series x, bool adjusted);

// Autocorrelations rho_0 .. rho_min(nlags, n-1) with divisor n at every lag.
std::vector<double> autocorrelation_function(Series x, std::size_t nlags);

// Partial autocorrelation at `lag` by the Levinson-Durbin recursion on the adjusted
// autocovariances. 1 at lag 0; NaN for a single value and for lag >= n. Requires lag >= 0.
double partial_auto_correlation(Series x, std::int64_t lag);

enum class Aggregate { var, median, mean, std };

// `agg` of the autocorrelations rho_1 .. rho_lag; a constant series (or a single value)
// contributes n zeros instead. NaN when nothing is aggregated. Requires lag >= 0.
double agg_auto_correlation(Series x, std::int64_t lag, Aggregate agg);

// ---------------------------------------------------------------- lag products

// Mean over t of x[t+2l]^2 x[t+l] - x[t+l] x[t]^2 (time reversal) or x[t+2l] x[t+l] x[t]
// (c3), indices taken modulo n; the mean covers n - 2l positions for l >= 0 and all n
// positions for l < 0. Requires a non-empty series and 2l < n.
double time_reversal_asymmetry_statistic(Series x, std::int64_t lag);
double c3(Series x, std::int64_t lag);

// Square root of the sum of squared successive differences, of the z-normalised series
// when `normalize` (0 for a series of zero spread).
double cid_ce(Series x, bool normalize);

// ---------------------------------------------------------------- energy and symmetry

// 1 when |mean - median| < r * (max - min), else 0 (0 also when a NaN is present).
int symmetry_looking(Series x, double r);

// Share of the sum of squares held by chunk `segment_focus` of `num_segments` consecutive
// chunks split as numpy.array_split does. Requires 0 <= segment_focus < num_segments.
double energy_ratio_by_chunks(Series x, std::int64_t num_segments, std::int64_t segment_focus);

// (i + 1) / n for the first position i at which the running share of absolute mass
// reaches q (i = 0 when none does); NaN for zero mass.
double index_mass_quantile(Series x, double q);

// ---------------------------------------------------------------- Langevin drift

// Coefficients (highest power first) of the degree-m least-squares polynomial through the
// per-bin means of (x[i], x[i+1] - x[i]) over r equal-frequency bins of x[i]; m + 1 NaN
// values when the bin edges are not distinct or the fit is impossible. Requires m >= 1,
// r >= 1.
std::vector<double> friedrich_coefficients(Series x, int m, int r);

// Largest real part among the roots of the polynomial `coeffs` (highest power first);
// NaN when a coefficient is not finite or the polynomial has no roots.
double max_real_root(std::span<const double> coeffs);

// max_real_root(friedrich_coefficients(x, m, r)).
double max_langevin_fixed_point(Series x, int m, int r);

// ---------------------------------------------------------------- entropies

// |Phi(m+1) - Phi(m)| where Phi(k) averages the log share of length-k templates within
// Chebyshev distance r of each template, self-matches included. NaN when n <= m (no
// template of length m + 1). Requires m >= 1.
double approximate_entropy(Series x, int m, double r);

// Shannon entropy in bits of the weights scaled to sum 1. A zero weight adds nothing; weights
// that sum to zero give NaN.
double shannon_entropy_bits(std::span<const double> weights);

// One-sided power spectral densities of the mean-removed series (boxcar window, transform
// length n, density scaling with sampling frequency fs).
std::vector<double> periodogram_density(Series x, double fs);

// Welch's average of one-sided densities over Hann-windowed segments of `nperseg` values
// (0: 256, capped at n) overlapping by half a segment, each segment mean-removed.
std::vector<double> welch_density(Series x, double fs, std::size_t nperseg);

// Entropy of the periodogram / Welch spectrum, divided by log2(bins) when `normalize`; NaN
// for a constant series (no power once the mean is removed).
double fft_spectral_entropy(Series x, double fs, bool normalize);
double welch_spectral_entropy(Series x, double fs, std::size_t nperseg, bool normalize);

// ---------------------------------------------------------------- delay embeddings

// Row-major (n - (order-1)*delay) x order matrix whose row j is x[j], x[j+delay], ...
// Throws std::invalid_argument when order*delay > n, delay < 1 or order < 2 (tested in
// that order).
std::vector<double> time_delay_embed(Series x, std::int64_t order, std::int64_t delay);

// Mean of anti-diagonal t over the first `order` columns of the row-major rows x cols
// matrix, for t = 0 .. ts_len-1 (NaN where empty). Throws std::invalid_argument for
// ts_len < 1 and std::out_of_range when an element to average lies past the last column.
std::vector<double> reverse_time_delay_embed(std::span<const double> matrix, std::size_t rows,
                                             std::size_t cols, std::int64_t ts_len,
                                             std::int64_t order);

// Entropy in bits of the ordinal patterns of the embedded windows (ties by position, NaN
// ranked last), divided by log2(order!) when `normalize`.
double perm_entropy(Series x, std::int64_t order, std::int64_t delay, bool normalize);

// Entropy in bits of the scaled singular values of the embedding matrix, divided by
// log2(order) when `normalize`.
double svd_entropy(Series x, std::int64_t order, std::int64_t delay, bool normalize);

// ---------------------------------------------------------------- fractal dimensions

double petrosian_fd(Series x);
// NaN for fewer than two values.
double katz_fd(Series x);

// ---------------------------------------------------------------- spectrum moments

enum class SpectrumMoment { centroid, variance, skew, kurtosis };

// |rfft(x)|: floor(n/2) + 1 amplitudes.
std::vector<double> rfft_abs(Series x);

// Moment of the bin index under the amplitude spectrum `y` taken as weights; skew and
// kurtosis are NaN when the variance is below 0.5.
double spectrum_moment(std::span<const double> y, SpectrumMoment kind);

// ---------------------------------------------------------------- simple values

// (x - mean) / population std; NaN everywhere for a constant series or a spread at rounding
// level of the mean.
std::vector<double> z_score(Series x);
double geometric_mean(Series x);
// Most frequent absolute first difference, the smallest of a tie; NaN for n < 2.
double mode_abs_change(Series x);
// Sum of natural logarithms of the non-zero values (0 when none is left).
double sum_log_values(Series x);
std::size_t count_nan(Series x);
double normalised_count_below_mean(Series x);
double normalised_count_above_mean(Series x);
// Unnormalised type-2 discrete cosine transform.
std::vector<double> discrete_cosine(Series x);
int has_duplicate(Series x);
int has_duplicate_min(Series x);
int has_duplicate_max(Series x);
int variance_larger_than_standard_deviation(Series x);
// Maximum-likelihood uniform fit: {min, max - min}.
std::vector<double> mle_uniform(Series x);

// ---------------------------------------------------------------- Haar bands

// Twelve statistics of one band: value entropy (natural log, each NaN a value of its own),
// zero crossings, mean crossings, 5th/25th/75th/95th percentiles, median, mean, std, var
// and mean absolute value (the last nine over the non-NaN values).
std::vector<double> band_statistics(Series band);

// The statistics of consecutive bands packed into `values`; band b spans
// values[offsets[b] .. offsets[b+1]). Returns 12 values per band.
std::vector<double> packed_band_statistics(Series values, std::span<const std::int64_t> offsets);

// Multilevel Haar decomposition to depth floor(log2 n) with symmetric extension:
// approximation of the deepest level, then details from the deepest to the finest.
std::vector<std::vector<double>> haar_wavedec(Series x);

// band_statistics of every band of haar_wavedec(x), band after band.
std::vector<double> haar_band_statistics(Series x);

// ---------------------------------------------------------------- symbolic aggregation

// Equal-frequency bin index of every value: edges are the linear percentiles at
// 0, 100/k, ..., 100; edges within 1e-8 of the previous one are dropped; a value's bin is
// the number of inner edges <= it. A constant series is one bin. Requires n_bins >= 2 and
// a NaN-free series.
std::vector<double> quantile_bin_symbols(Series x, int n_bins);

}  // namespace quilta::features
