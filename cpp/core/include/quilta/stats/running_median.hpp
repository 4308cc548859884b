// Running median over a centred window of a series.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quilta::stats {

// Medians of the centred windows x[i - half] ... x[i + half] (2 * half + 1 values) for
// i = half ... n - half - 1, in that order; empty when the series is shorter than one window.
// A window holding a NaN has the median NaN.
std::vector<double> centred_medians(std::span<const double> x, std::size_t half);

}  // namespace quilta::stats
