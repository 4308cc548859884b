// Autocorrelation at single lags and the terms of the autocorrelation seasonality test, both on
// the engine's autocorrelation (statsmodels acf with adjusted=False).
#pragma once

#include <cstdint>
#include <span>

namespace quilta::stats {

// Autocorrelation of x at one lag: sum_{i >= lag} (x[i] - m)(x[i - lag] - m) / sum_i (x[i] - m)^2
// with m the numpy mean of x. A lag at or past the end of x gives 0 / sum (0, or NaN for a
// constant series). Throws std::out_of_range for a negative lag and std::invalid_argument for an
// empty series.
double autocorrelation_at(std::span<const double> x, std::int64_t lag);

struct SeasonalityTerms {
  // r(1)^2 + r(2)^2 + ... + r(period - 1)^2, added in increasing lag (r(1)^2 alone when
  // period <= 2): the sum of Bartlett's variance of the autocorrelation at lag `period`.
  double sum;
  // r(period).
  double at_period;
};

// The two autocorrelation terms of the seasonality test of x at `period`, from one
// autocorrelation of the whole series. Same errors as autocorrelation_at for `period`.
SeasonalityTerms seasonality_terms(std::span<const double> x, std::int64_t period);

}  // namespace quilta::stats
