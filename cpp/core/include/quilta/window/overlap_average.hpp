// Collapsing overlapping multi-step forecasts into one value per time point.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quilta::window {

// `values` holds consecutive forecast windows of `horizon` values each: window k covers the time
// points k, k+1, ..., k+horizon-1. Returns one value per time point (windows - 1 + horizon of
// them): the mean of the forecasts made for that point, NaN forecasts skipped, NaN where none is
// left. Time and memory are linear in the number of values.
// Throws std::invalid_argument for horizon 0 or a length that is not a multiple of horizon.
std::vector<double> overlap_average(std::span<const double> values, std::size_t horizon);

}  // namespace quilta::window
