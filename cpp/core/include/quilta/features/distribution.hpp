// Features of the value distribution of one series: basic statistics, change and
// mean-relative features, light-curve percentiles, shape and dispersion, proportions and
// outlier tests, value transforms, quantization, tiled-window variability, crossings and
// piecewise aggregates.
//
// Conventions shared by every kernel:
// - the input is the series after the caller's input convention (checked, and cleaned of NaN
//   when the caller asked for it); kernels never see an empty series unless stated;
// - NaN follows numpy: a mean, median, percentile, extreme or standard deviation over a
//   series that holds NaN is NaN, and every comparison with NaN is false;
// - sums are numpy's pairwise sums, so means, variances and standard deviations agree with
//   numpy to the last bit in the usual case; standard deviation and variance are the
//   population forms (divisor n) unless a kernel takes `ddof`;
// - degenerate arithmetic (a zero divisor, a mean over nothing) gives NaN or an infinity,
//   never an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::features {

// ---------------------------------------------------------------------------------------
// Shared numerics
// ---------------------------------------------------------------------------------------

// numpy's float sum: pairwise summation in blocks of 128 with eight accumulators.
double pairwise_sum(std::span<const double> x);
double mean(std::span<const double> x);
// numpy.var / numpy.std: mean squared deviation divided by max(n - ddof, 0).
double variance(std::span<const double> x, int ddof = 0);
double std_dev(std::span<const double> x, int ddof = 0);
// numpy.median: middle value or mean of the two middle values; NaN when x holds NaN,
// NaN for an empty x.
double median(std::span<const double> x);

// The values of x sorted ascending, with the NaN entries dropped and counted.
struct SortedValues {
  std::vector<double> values;  // ascending, NaN-free
  std::size_t nan_count = 0;
};
SortedValues sort_values(std::span<const double> x);

// ---------------------------------------------------------------------------------------
// Percentile rules, each over ascending NaN-free values (at least one); levels are checked
// by the callers.
// ---------------------------------------------------------------------------------------

// Nearest rank (numpy method "nearest"): the value at position round((n - 1) * (q / 100)),
// the rounding half to even. `q_percent` in [0, 100].
double percentile_nearest(std::span<const double> sorted, double q_percent);
// Linear interpolation (numpy's default method): stats::linear_quantile and
// stats::linear_percentile (quilta/stats/quantiles.hpp).
// pandas Series.quantile: the level passes through a percentage (level * 100) and back
// (/ 100) before the linear rule, which may move it by one unit in the last place.
double quantile_pandas(std::span<const double> sorted, double level);

// True when every level lies in [0, 1] (NaN does not).
bool levels_valid(std::span<const double> levels);

// ---------------------------------------------------------------------------------------
// Basic statistics
// ---------------------------------------------------------------------------------------

double sum_values(std::span<const double> x);
std::int64_t sum_values(std::span<const std::int64_t> x);
double minimum(std::span<const double> x);  // NaN when x holds NaN
std::int64_t minimum(std::span<const std::int64_t> x);
double maximum(std::span<const double> x);
std::int64_t maximum(std::span<const std::int64_t> x);
// scipy.stats.skew / kurtosis with their defaults (biased moments; kurtosis is Fisher's
// excess); NaN when the second moment vanishes against the mean's rounding error.
double skewness(std::span<const double> x);
double kurtosis(std::span<const double> x);
// Linear quantiles at each level (checked by the caller); all NaN when x holds NaN.
std::vector<double> quantiles(std::span<const double> x, std::span<const double> levels);
double quantile_range(std::span<const double> x);  // q(0.75) - q(0.25)

// ---------------------------------------------------------------------------------------
// Change and slope features (callers apply the minimum lengths)
// ---------------------------------------------------------------------------------------

double sum_of_change(std::span<const double> x);
std::int64_t sum_of_change(std::span<const std::int64_t> x);
double absolute_sum_of_changes(std::span<const double> x);
std::int64_t absolute_sum_of_changes(std::span<const std::int64_t> x);
double mean_change(std::span<const double> x);      // NaN for one value
double mean_abs_change(std::span<const double> x);  // NaN for one value
double rate_of_change(std::span<const double> x);   // (last - first) / n
// Mean of (x[i-1] - 2 x[i] + x[i+1]) / 2 over the inner positions; NaN below 3 values.
double mean_second_derivative_central(std::span<const double> x);
// Sum of squares added one at a time in index order.
double abs_energy(std::span<const double> x);
std::int64_t abs_energy(std::span<const std::int64_t> x);
// Least-squares slope of x against the positions 0 ... n - 1; NaN below 2 values.
double trend_slope(std::span<const double> x);

// ---------------------------------------------------------------------------------------
// Mean-relative and run features
// ---------------------------------------------------------------------------------------

std::int64_t count_above_mean(std::span<const double> x);
std::int64_t count_below_mean(std::span<const double> x);
double mean_variance(std::span<const double> x);  // std / mean
bool large_standard_deviation(std::span<const double> x, double r);
// Longest run of values at or below the mean (0 for fewer than 2 values or no such run).
std::int64_t longest_strike_below_mean(std::span<const double> x);
// Share of the windows of `consecutive` values (overlapping, step 1) whose values all lie
// strictly outside mean +- 2 std. Requires x.size() >= consecutive; a `consecutive` below 1
// gives 0.
double outlier_segment_count(std::span<const double> x, std::int64_t consecutive);

// ---------------------------------------------------------------------------------------
// Light-curve percentile features
// ---------------------------------------------------------------------------------------

// (P(upper) - P(lower)) / (P(95) - P(5)), nearest-rank percentiles.
double flux_percentile_ratio(std::span<const double> x, double lower, double upper);
double percent_difference_flux_percentile(std::span<const double> x);
double percent_amplitude(std::span<const double> x);
double median_buffer_range_percentage(std::span<const double> x);
double g_skew(std::span<const double> x);
// The Anderson-Darling statistic A^2 against the normal law with estimated mean and sample
// standard deviation (as scipy.stats.anderson computes it), and its logistic score
// 1 / (1 + exp(-10 (A^2 - 0.3))).
double anderson_darling_statistic(std::span<const double> x);
double anderson_darling_score(double a2);
// log of the standard normal distribution function, accurate in both tails.
double log_ndtr(double a);

// ---------------------------------------------------------------------------------------
// Shape and dispersion features
// ---------------------------------------------------------------------------------------

double coefficient_variation(std::span<const double> x, double k);  // std^k / mean^k
double mean_abs_dev(std::span<const double> x);
// scipy.stats.trim_mean with `lowercut` = int(proportion * n) values cut from each end; NaN
// when x holds NaN.
// Throws std::invalid_argument when the cut is too large or negative.
double trimmed_mean(std::span<const double> x, std::int64_t lowercut);
// Central moment of integer order `order` >= 0 (scipy.stats.moment) divided by std.
double moments(std::span<const double> x, std::int64_t order);
double central_moment(std::span<const double> x, std::int64_t order);
// Bin edges as numpy.histogram builds them with its "auto" estimator (`integer_data` applies
// numpy's minimum bin width of 1 for integer series). Throws std::invalid_argument for a
// non-finite range or too many bins.
std::vector<double> histogram_edges_auto(std::span<const double> x, bool integer_data);
// Counts of x over increasing edges (right edge of the last bin included, values outside
// the edges not counted), then the mean centre of the fullest bins.
std::vector<std::int64_t> histogram_counts(std::span<const double> x,
                                           std::span<const double> edges);
double histogram_mode(std::span<const double> x, std::span<const double> edges);
double bowley_skewness(std::span<const double> x);   // (Q3 + Q1 - 2 Q2) / (Q3 - Q1)
double pearson_skewness(std::span<const double> x);  // 3 (mean - median) / std
double burstiness(std::span<const double> x);
double improved_burstiness(std::span<const double> x);
// Maximum-likelihood normal fit (location, scale). Throws std::invalid_argument for
// non-finite data, as scipy's fit does.
std::array<double, 2> mle_gaussian(std::span<const double> x);

// ---------------------------------------------------------------------------------------
// Proportion and outlier-test features
// ---------------------------------------------------------------------------------------

double proportion_values_zero(std::span<const double> x);
double proportion_values_positive(std::span<const double> x);  // sum of positives / n
double proportion_within_std_mean(std::span<const double> x, double p);
double proportion_within_std_median(std::span<const double> x, double p);
double unique_prop(std::span<const double> x);
// Quantile at `level` of |x - mean| (NaN-free part) over std; throws std::invalid_argument
// for a level outside [0, 1] once some deviation is defined.
double p_left(std::span<const double> x, double level);
double high_low_mu(std::span<const double> x);
// Trimming at the linear percentiles lo_percent and hi_percent (exclusive bounds); throw
// std::invalid_argument for a percent outside [0, 100].
double std_outlier_test(std::span<const double> x, double lo_percent, double hi_percent);
double mean_outlier_test(std::span<const double> x, double lo_percent, double hi_percent);

// ---------------------------------------------------------------------------------------
// Value transforms (whole arrays)
// ---------------------------------------------------------------------------------------

std::vector<double> fisher(std::span<const double> x);
std::vector<double> ans_combe(std::span<const double> x);
std::vector<double> logit(std::span<const double> x);
std::vector<double> differencing(std::span<const double> x);
std::vector<std::int64_t> differencing(std::span<const std::int64_t> x);
// Relative change from the previous value after flooring magnitudes at `floor`; first 0,
// clipped to [-1e8, 1e8].
std::vector<double> relative_differencing(std::span<const double> x, double floor);
// Box-Cox through the logarithm of max(v, floor); the plain logarithm when `log_only`.
std::vector<double> box_cox(std::span<const double> x, double lambda, double floor, bool log_only);
std::vector<double> cumsum(std::span<const double> x);
std::vector<std::int64_t> cumsum(std::span<const std::int64_t> x);

// ---------------------------------------------------------------------------------------
// Quantization, tiled windows, crossings, flat spots, pair slopes, piecewise aggregates
// ---------------------------------------------------------------------------------------

// Index of the nearest of the `levels` pandas quantile levels (fractions i / levels) for
// every value; ties and NaN distances keep the lower index. `levels` >= 1.
std::vector<std::int64_t> quantize(std::span<const double> x, std::int64_t levels);
// Sample variance (ddof 1) of the per-window means / sample variances of the complete
// windows of `width` values. Requires width >= 1 and x.size() >= 2 * width.
double stability(std::span<const double> x, std::int64_t width);
double lumpiness(std::span<const double> x, std::int64_t width);
// Number of changes of side of the centre line (a value equal to it counts as below).
std::int64_t median_crossing_points(std::span<const double> x);
std::int64_t mean_crossing_points(std::span<const double> x);
// Longest run of equal bins among 10 equal-width bins of the range (pandas.cut rules); NaN
// when the binning is impossible (infinite values, no finite value, non-unique edges).
double flat_spots(std::span<const double> x);
// (number of rising steps - number of non-rising steps) / divisor over the values `tail`.
double pair_slope_trend(std::span<const double> tail, double divisor);
// Means / medians of `segments` consecutive segments; the first n % segments segments hold
// one value more than the others. Requires x.size() >= segments (and segments >= 0).
std::vector<double> piecewise_aggregate_mean(std::span<const double> x, std::int64_t segments);
std::vector<double> piecewise_aggregate_median(std::span<const double> x, std::int64_t segments);

}  // namespace quilta::features
