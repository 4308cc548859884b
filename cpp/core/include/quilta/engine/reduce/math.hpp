// Reducers of one numeric series: each turns the values of a series or segment (Null values
// already skipped by the caller) into one number or one array. Conventions: NaN propagates,
// an empty input gives NaN (sum 0), and every result follows the numpy / scipy / tsfresh
// definition named beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::engine::reduce {

// numpy.sum, bit for bit (0 for no values).
double sum(std::span<const double> x);
// numpy.mean.
double mean(std::span<const double> x);
// numpy.std (population, ddof 0).
double standard_deviation(std::span<const double> x);
// scipy.stats.skew(bias=True); NaN when the variance is zero to rounding.
double skewness(std::span<const double> x);
// scipy.stats.kurtosis(fisher=True, bias=True); NaN when the variance is zero to rounding.
double kurtosis(std::span<const double> x);
// Smallest / largest value, NaN when any value is NaN (numpy.min / numpy.max); callers map an
// empty input to Null.
double min(std::span<const double> x);
double max(std::span<const double> x);
// numpy.percentile(x, q) with linear interpolation, q in percent (0 .. 100).
double percentile(std::span<const double> x, double q);
// numpy.median.
double median(std::span<const double> x);

// numpy.histogram(x, bins=num_divisions, range=(lo, hi), density=normalize): counts, or
// densities when normalize. Values outside [lo, hi] and NaN are not counted; lo == hi widens
// the range by 0.5 on each side as numpy does.
std::vector<double> histogram(std::span<const double> x, double lo, double hi,
                              std::int64_t num_divisions, bool normalize);
// The empirical cumulative distribution at the upper edges of num_divisions equal divisions
// of [lo, hi]: the share of the values at or below each edge. All NaN when a value is NaN.
std::vector<double> cdf(std::span<const double> x, double lo, double hi,
                        std::int64_t num_divisions);

// The trapezoidal integral of the values over their int64 ticks (numpy.trapezoid(x, ticks));
// 0 for a single value.
double integral(std::span<const std::int64_t> ticks, std::span<const double> x);
// Sum of squares (tsfresh abs_energy).
double abs_energy(std::span<const double> x);
// Sum of absolute consecutive changes (tsfresh absolute_sum_of_changes).
double abs_sum_of_changes(std::span<const double> x);
// tsfresh c3: mean of x[i + 2 lag] * x[i + lag] * x[i]; 0 when 2 lag >= n.
double c3(std::span<const double> x, std::int64_t lag);
// tsfresh binned_entropy with `max_bins` equal-width bins over [min, max] (natural log).
double binned_entropy(std::span<const double> x, std::int64_t max_bins);
// The number of bins `entropy` uses.
inline constexpr std::int64_t kEntropyBins = 10;
// Sum of squares divided by sum_squares.
double energy_ratio(std::span<const double> x, double sum_squares);

// |numpy.fft.rfft(x)|.
std::vector<double> fft_magnitude(std::span<const double> x);
// statsmodels acf(x, nlags=n - 1, adjusted=False): autocorrelation at every lag 0 .. n - 1.
std::vector<double> auto_correlation(std::span<const double> x);
// scipy.fft.dct(x, type=2, norm=None).
std::vector<double> dct2(std::span<const double> x);

// Least-squares line of the values on their ticks. With an intercept it is
// scipy.stats.linregress(ticks, x); without, the line through the origin as statsmodels OLS
// without a constant gives it (r from the uncentred R squared, n - 1 degrees of freedom).
struct Regression {
  double slope, intercept, r_value, p_value, std_err, intercept_stderr;
};
Regression regression(std::span<const std::int64_t> ticks, std::span<const double> x,
                      bool approximate_intercept);

// Mean, population standard deviation, extremes and quartiles (numpy percentile).
struct Summary {
  std::size_t count;
  double mean, std, min, q25, median, q75, max;
};
Summary describe(std::span<const double> x);

}  // namespace quilta::engine::reduce
