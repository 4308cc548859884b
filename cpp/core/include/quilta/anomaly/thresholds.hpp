// Score thresholds learned from a sample of anomaly scores (higher = more anomalous): the
// iterated two-sided Grubbs test and Otsu's histogram split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quilta::anomaly {

// Two-sided Grubbs critical value for `size` values at significance `alpha`:
//   (size - 1) * |t| / (sqrt(size) * sqrt(size - 2 + t^2)),  t = T_{size-2}^{-1}(1 - alpha / (2 size)).
// NaN when it does not exist (fewer than 3 values, a probability outside (0, 1), NaN input).
double grubbs_critical_value(double size, double alpha);

// Iterated Grubbs test: at most `max_outliers` times, the value farthest from the mean of the
// values left (population deviation; the first position on a tie) is removed while its
// statistic is strictly above the critical value for the current size. Returns the largest
// value left. The values are sorted once and removed from either end with running sums, so a
// run costs O(n log n + max_outliers).
//
// When a value is NaN or infinite no statistic exists and nothing is removed; the result is then
// the running maximum from the first value, which a NaN never replaces (NaN when the series
// starts with NaN). Throws std::invalid_argument for an empty series.
double grubbs_threshold(std::span<const double> values, double alpha, std::int64_t max_outliers);

// Otsu's split of the values into `bins` equal-width bins over [min, max] ([v - 0.5, v + 0.5]
// when every value equals v; [0, 1] when there are none), with numpy.histogram's edges and bin
// assignment. Returns the midpoint of the highest bin of the lower class at the split with the
// largest between-class term w1 * w2 * (mean1 - mean2)^2; the first split wins a tie and the
// first NaN term (an empty class) wins over every number.
// Throws std::invalid_argument for fewer than 2 bins or a NaN or infinite value.
double otsu_threshold(std::span<const double> values, std::int64_t bins);

}  // namespace quilta::anomaly
