// Phase-mean model of a seasonal series and its leave-one-out cross-validation error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::stats {

struct PhaseMeanFit {
  // Mean over all values of the squared error of predicting each value by the mean of the other
  // values of its phase (position modulo the period); exactly 0.0 when its magnitude is at most
  // 1e-8, NaN when some phase holds fewer than two values.
  double cv_mse;
  // Mean of each phase (NaN for a phase without values).
  std::vector<double> seasons;
};

// Phase means and their cross-validation error for one period.
// Throws std::invalid_argument for a negative period and std::out_of_range for period 0 on a
// non-empty series.
PhaseMeanFit phase_mean_fit(std::span<const double> x, std::int64_t period);

// The cross-validation error of phase_mean_fit for each period in turn.
std::vector<double> phase_mean_cv_errors(std::span<const double> x,
                                         std::span<const std::int64_t> periods);

}  // namespace quilta::stats
