#include "quilta/stats/running_median.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quilta::stats {

namespace {

// The present (non-NaN) values of the window in ascending order, and how many NaNs it holds.
struct SortedWindow {
  std::vector<double> values;
  std::size_t nan_count = 0;

  void insert(double v) {
    if (std::isnan(v)) {
      ++nan_count;
      return;
    }
    values.insert(std::upper_bound(values.begin(), values.end(), v), v);
  }

  void erase(double v) {
    if (std::isnan(v)) {
      --nan_count;
      return;
    }
    values.erase(std::lower_bound(values.begin(), values.end(), v));
  }
};

}  // namespace

std::vector<double> centred_medians(std::span<const double> x, std::size_t half) {
  const std::size_t n = x.size();
  const std::size_t width = 2 * half + 1;
  std::vector<double> out;
  if (n < width) return out;
  out.reserve(n - 2 * half);

  SortedWindow window;
  window.values.reserve(width);
  for (std::size_t j = 0; j < width; ++j) window.insert(x[j]);

  for (std::size_t i = half;; ++i) {
    // The window size is odd, so the median is the middle value.
    out.push_back(window.nan_count > 0 ? std::numeric_limits<double>::quiet_NaN()
                                       : window.values[half]);
    if (i + half + 1 >= n) break;
    window.erase(x[i - half]);
    window.insert(x[i + half + 1]);
  }
  return out;
}

}  // namespace quilta::stats
