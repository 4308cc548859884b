// Order statistics as numpy computes them: linear-interpolation quantiles and medians.
#pragma once

#include <span>

namespace quilta::stats {

// numpy.quantile's default (linear) method over ascending NaN-free `sorted` values: the value at
// position (n - 1) * level, interpolated between its two neighbouring order statistics with
// numpy's operations (from the upper neighbour when the fraction is 0.5 or more), so values that
// fall on a data point come out bit for bit. At the top (level >= 1) numpy measures the fraction
// from index -1, so an infinite largest value gives NaN there as it does in numpy. NaN for an
// empty input or a NaN level; callers check that `level` lies in [0, 1].
double linear_quantile(std::span<const double> sorted, double level);

// numpy.percentile's linear method: linear_quantile at percent / 100.
double linear_percentile(std::span<const double> sorted, double percent);

// numpy.median of NaN-free values, reordering them: the middle value, or the mean of the two
// middle values for an even count, summed from +0.0 as numpy does (a zero median is +0.0).
// NaN for no values.
double median_in_place(std::span<double> values);

// The same median of values already sorted ascending (at least one).
double median_of_sorted(std::span<const double> sorted);

}  // namespace quilta::stats
