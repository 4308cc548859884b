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

}  // namespace quilta::stats
