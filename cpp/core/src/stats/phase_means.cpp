/*
 * Fits a seasonal pattern as the mean of each phase of a period and scores it by its leave-one-out
 * squared error, found in one pass from running sums without refitting. Scoring several periods
 * repeats the fit for each.
 */
#include "quilta/stats/phase_means.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quilta::stats {

PhaseMeanFit phase_mean_fit(std::span<const double> x, std::int64_t period) {
  if (period < 0) {
    throw std::invalid_argument("period must not be negative, got " + std::to_string(period));
  }
  const std::size_t p = static_cast<std::size_t>(period);
  // The phase index is reduced modulo p, so a zero period is accepted only for an empty series,
  // whose error is then 0 / 0, a NaN.
  if (p == 0 && !x.empty()) throw std::out_of_range("period 0 leaves no phase for the values");

  std::vector<double> cycles(p, 0.0), sum_y(p, 0.0), sum_y2(p, 0.0);
  std::size_t idx = 0;
  for (const double y : x) {
    sum_y[idx] += y;
    sum_y2[idx] += y * y;
    cycles[idx] += 1.0;
    idx = (idx + 1) % p;
  }

  PhaseMeanFit fit{0.0, std::vector<double>(p)};
  double total = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    fit.seasons[j] = sum_y[j] / cycles[j];
    // Values 1 and 3 in one phase give 10 - 16 / 2 = 2; the factor 2 squared makes it 8, matching
    // the left-out errors of -2 and 2.
    const double sse = sum_y2[j] - sum_y[j] * sum_y[j] / cycles[j];
    // c / (c - 1) turns a deviation from the phase mean into the leave-one-out error; a phase of
    // one value (inf * 0) or of none (0 * NaN) makes the error NaN.
    const double factor = cycles[j] / (cycles[j] - 1.0);
    total += factor * factor * sse;
  }
  fit.cv_mse = total / static_cast<double>(x.size());
  if (std::abs(fit.cv_mse) <= 1e-8) fit.cv_mse = 0.0;
  return fit;
}

std::vector<double> phase_mean_cv_errors(std::span<const double> x,
                                         std::span<const std::int64_t> periods) {
  std::vector<double> out;
  out.reserve(periods.size());
  for (const std::int64_t period : periods) out.push_back(phase_mean_fit(x, period).cv_mse);
  return out;
}

}  // namespace quilta::stats
