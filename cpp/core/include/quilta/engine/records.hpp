// Numeric summaries and forecast records handed to the host.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quilta::engine {

// Mean, population standard deviation, extremes and quartiles (linear interpolation, as
// numpy's default percentile) of the finite-or-NaN values given; NaN propagates, an empty
// input gives NaN everywhere.
struct NumStats {
  double mean, std, min, max, q25, q50, q75;
  static NumStats of(std::span<const double> x);
  std::string to_string() const;
};

// One forecast: a value (a number or a list of numbers), interval bounds and an error.
struct Prediction {
  std::vector<double> value;
  bool is_list = false;
  double lower = 0, upper = 0, error = 0;
  std::string to_string() const;
};

}  // namespace quilta::engine
