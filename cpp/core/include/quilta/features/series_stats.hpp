// Single-series features: dispersion and shape, autocorrelation length, lag and trend,
// recurrence of values, location of extremes, runs above the mean and the sigma ratio.
//
// Every kernel reads a series that the caller has already cleaned as it wants (missing
// entries removed or kept); NaN entries that remain propagate the way numpy's reductions
// propagate them. Means, variances and sums are computed with numpy's pairwise summation, so
// that comparisons against the mean agree with numpy to the last bit.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::features {

// Median of abs(x_i - median(x)); NaN when empty or when a value is NaN.
double median_abs_dev(std::span<const double> x);

// Small-sample excess kurtosis with z standardised by the population std:
// n(n+1)/((n-1)(n-2)(n-3)) * sum z^4 - 3(n-1)^2/((n-2)(n-3)).
// Undefined below four values: NaN there.
double small_kurtosis(std::span<const double> x);

// max - min of cumsum(x - mean) / (n * std); NaN when empty or without spread.
double rate_of_cumulative_sum(std::span<const double> x);

// Half the difference between the medians of the k largest and the k smallest values,
// k = ceil(0.05 n); NaN when empty or when a value is NaN.
double amplitude(std::span<const double> x);

// Autocorrelation coefficient at one lag: sum over the n - lag pairs of the products of
// deviations from the mean, divided by (n - lag) * population variance.
// Throws std::invalid_argument when lag is negative or above n.
double tmp_acf(std::span<const double> x, std::int64_t lag);

// The default lag of autocor_length: min(n / 2, 100).
std::int64_t autocor_default_lag(std::size_t n);

// 0 when the autocorrelation coefficient at `lag` is below e^-1, else 1 (NaN gives 1);
// 0 for an empty series. Throws like tmp_acf.
int autocor_length(std::span<const double> x, std::int64_t lag);

// The oldest value, and the newest minus the oldest (the series must not be empty).
double past_value(std::span<const double> x);
double delta_diff(std::span<const double> x);

// Correlation coefficient of the values with their positions 0 .. n-1, as a least-squares line
// of the values on the positions reports it: population covariances of deviations from the
// means (numpy's pairwise mean), r = cov(t, x) / sqrt(var(t) var(x)), clipped into [-1, 1].
// Without spread in the computed deviations of the values, r is NaN when cov(t, x) is zero
// (a constant series whose mean comes out exact) and 0 otherwise. NaN below two values.
double corr_coefficient(std::span<const double> x);

// Discrete Fourier transform of a real series over its n values, unscaled: the coefficients
// sum over t of x_t exp(-2 pi i k t / n) for k = 0 .. floor(n/2), the others being their
// mirror images. Empty for an empty series. Throws std::invalid_argument for a series longer
// than the transform supports (2^29 values).
std::vector<std::complex<double>> real_dft(std::span<const double> x);
// Real parts and moduli of those coefficients.
std::vector<double> fft_coefficient_real(std::span<const double> x);
std::vector<double> fft_coefficient_abs(std::span<const double> x);

// Recurrence of values, compared for exact equality (NaN entries form one value, as in
// numpy.unique). Defined for float64 and int64 series; integer sums wrap like numpy's. The sums
// ignore values that do not recur, infinite ones included, and are NaN when a NaN is present.
double ratio_unique_value_number_to_time_series_length(std::span<const double> x);
double ratio_unique_value_number_to_time_series_length(std::span<const std::int64_t> x);
// Sum of all elements whose value occurs at least twice.
double sum_of_reoccurring_data_points(std::span<const double> x);
std::int64_t sum_of_reoccurring_data_points(std::span<const std::int64_t> x);
// Sum of the distinct values that occur at least twice, each once.
double sum_of_reoccurring_values(std::span<const double> x);
std::int64_t sum_of_reoccurring_values(std::span<const std::int64_t> x);
// Elements whose value occurs at least twice, over all elements (NaN entries are never
// counted as recurring but count in the length).
double percentage_of_reoccurring_values_to_all_values(std::span<const double> x);
double percentage_of_reoccurring_values_to_all_values(std::span<const std::int64_t> x);
// Distinct values that occur at least twice, over all distinct values.
double percentage_of_reoccurring_datapoints_to_all_datapoints(std::span<const double> x);
double percentage_of_reoccurring_datapoints_to_all_datapoints(std::span<const std::int64_t> x);

// Position of the first / last minimum or maximum relative to the length: i / n for the first
// occurrence, (i + 1) / n for the last. A NaN counts as the extreme, as in numpy's argmin.
// The series must not be empty.
double first_location_of_minimum(std::span<const double> x);
double first_location_of_maximum(std::span<const double> x);
double last_location_of_minimum(std::span<const double> x);
double last_location_of_maximum(std::span<const double> x);

// Longest run of consecutive values at or above the mean; 0 for fewer than two values.
// The mean is clamped into [min, max], where the exact mean always lies, so that rounding
// cannot put it above every value of a constant series.
// Throws std::invalid_argument when no value compares at or above a NaN mean.
std::int64_t longest_strike_above_mean(std::span<const double> x);

// Share of values farther than r population standard deviations from the mean (strictly).
// NaN for an empty series.
double ratio_beyond_r_sigma(std::span<const double> x, double r);

}  // namespace quilta::features
