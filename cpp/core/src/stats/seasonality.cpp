#include "quilta/stats/seasonality.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/engine/reduce/math.hpp"

namespace quilta::stats {

namespace {

void check(std::span<const double> x, std::int64_t lag, const char* what) {
  if (lag < 0) throw std::out_of_range(std::string(what) + ": the lag must not be negative");
  if (x.empty()) throw std::invalid_argument(std::string(what) + ": the series is empty");
}

// r(k) from the autocorrelation of every lag below n; past the end the numerator is empty.
double lag_value(const std::vector<double>& r, double zero_lag_sum, std::int64_t k) {
  const auto n = static_cast<std::int64_t>(r.size());
  return k < n ? r[static_cast<std::size_t>(k)] : 0.0 / zero_lag_sum;
}

// The engine's autocorrelation divides by the lag-0 sum; recover it only to tell 0 from NaN
// past the end of the series.
double zero_lag_sum(std::span<const double> x) {
  const double m = engine::reduce::mean(x);
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  return s;
}

}  // namespace

double autocorrelation_at(std::span<const double> x, std::int64_t lag) {
  check(x, lag, "autocorrelation_at");
  if (lag >= static_cast<std::int64_t>(x.size())) return 0.0 / zero_lag_sum(x);
  return engine::reduce::auto_correlation(x)[static_cast<std::size_t>(lag)];
}

SeasonalityTerms seasonality_terms(std::span<const double> x, std::int64_t period) {
  check(x, period, "seasonality_terms");
  const std::vector<double> r = engine::reduce::auto_correlation(x);
  const double c0 = zero_lag_sum(x);
  const auto n = static_cast<std::int64_t>(x.size());
  const double r1 = lag_value(r, c0, 1);
  double sum = r1 * r1;
  // Terms past the end of the series are 0 (NaN only when r(1) already is): stop there.
  const std::int64_t last = period - 1 < n - 1 ? period - 1 : n - 1;
  for (std::int64_t i = 2; i <= last; ++i) {
    const double v = r[static_cast<std::size_t>(i)];
    sum += v * v;
  }
  return {sum, lag_value(r, c0, period)};
}

}  // namespace quilta::stats
