// Population standard deviation of the points around each point of a series.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quilta::stats {

// For every position i of x, the population standard deviation (divisor: the number of
// points) of the window x[max(i - before, 0)] ... x[min(i + after, n) - 1]: at most `before`
// points before i, i itself and at most `after` - 1 points after it, truncated at both ends.
// Computed as numpy.std computes it (mean, then the mean of squared deviations, both summed in
// numpy's order), so the values equal numpy's bit for bit. A window holding a NaN gives NaN.
// Throws std::invalid_argument when `after` is 0 (the window would not hold i).
std::vector<double> local_stds(std::span<const double> x, std::size_t before, std::size_t after);

// As local_stds with the NaN values of each window left out: the population standard deviation
// of the window's other values, as numpy.nanstd computes it (sums taken over the window with
// 0 in place of each NaN, divided by the number of values that are not NaN), so the values
// equal numpy's bit for bit. A window of NaN alone gives NaN; a window without NaN gives what
// local_stds gives. Throws std::invalid_argument when `after` is 0.
std::vector<double> local_nanstds(std::span<const double> x, std::size_t before,
                                  std::size_t after);

}  // namespace quilta::stats
