// Statistics of two numeric series (already paired by tick, so of equal length where the
// statistic needs it) and the distance statistics of one.
#pragma once

#include <span>
#include <vector>

namespace quilta::engine::reduce {

// Pearson's correlation coefficient (scipy.stats.pearsonr's statistic); NaN when either
// series is constant or empty.
double correlation(std::span<const double> x, std::span<const double> y);
// Normalised cross-correlation at every shift: numpy.correlate((x - mean x) / (sd x * n),
// (y - mean y) / sd y, "full") with population standard deviations; length n + m - 1, the
// zero shift at index m - 1. All NaN when either series is constant.
std::vector<double> cross_correlation(std::span<const double> x, std::span<const double> y);
// numpy.convolve(x, y, "full").
std::vector<double> convolve(std::span<const double> x, std::span<const double> y);

// The number of equal-width bins mutual_information puts each series into: floor(sqrt(n / 5)),
// at least 1.
std::size_t mutual_information_bins(std::size_t n);
// Mutual information (natural log) of the two series binned into mutual_information_bins(n)
// equal-width bins each (numpy.histogram's bin assignment), as
// sklearn.metrics.mutual_info_score of the bin labels.
double mutual_information(std::span<const double> x, std::span<const double> y);

// Distance covariance of two series as the square root of the V-statistic (biased)
// estimator of the squared distance covariance, dcor.distance_covariance's convention.
double distance_covariance(std::span<const double> x, std::span<const double> y);
// distance_covariance(x, x).
double distance_variance(std::span<const double> x);
// Distance correlation: sqrt(dcov^2(x, y) / sqrt(dvar^2(x) dvar^2(y))), 0 when either
// distance variance is 0.
double distance_correlation(std::span<const double> x, std::span<const double> y);

}  // namespace quilta::engine::reduce
