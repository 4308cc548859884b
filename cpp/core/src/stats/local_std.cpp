#include "quilta/stats/local_std.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "quilta/stats/numpy_sum.hpp"

namespace quilta::stats {

namespace {

// Population std of the m values w[0 .. m), as numpy.std computes it.
double window_std(const double* w, std::size_t m) {
  const double count = static_cast<double>(m);
  const double mean = numpy_sum([w](std::size_t j) { return w[j]; }, m) / count;
  const double ss = numpy_sum(
      [w, mean](std::size_t j) {
        const double d = w[j] - mean;
        return d * d;
      },
      m);
  return std::sqrt(ss / count);
}

// Population std of the values of w[0 .. m) that are not NaN (`known` of them, at least one),
// as numpy.nanstd computes it: the sums run over the whole window with 0 for each NaN.
double window_nanstd(const double* w, std::size_t m, std::size_t known) {
  const double count = static_cast<double>(known);
  const double mean =
      numpy_sum([w](std::size_t j) { return std::isnan(w[j]) ? 0.0 : w[j]; }, m) / count;
  const double ss = numpy_sum(
      [w, mean](std::size_t j) {
        if (std::isnan(w[j])) return 0.0;
        const double d = w[j] - mean;
        return d * d;
      },
      m);
  return std::sqrt(ss / count);
}

}  // namespace

std::vector<double> local_stds(std::span<const double> x, std::size_t before, std::size_t after) {
  if (after == 0) throw std::invalid_argument("local_stds: after must be at least 1");
  const std::size_t n = x.size();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > before ? i - before : 0;
    const std::size_t hi = std::min(i + after, n);
    out[i] = window_std(x.data() + lo, hi - lo);
  }
  return out;
}

std::vector<double> local_nanstds(std::span<const double> x, std::size_t before,
                                  std::size_t after) {
  if (after == 0) throw std::invalid_argument("local_nanstds: after must be at least 1");
  const std::size_t n = x.size();
  // missing[k]: the number of NaN among x[0 .. k)
  std::vector<std::size_t> missing(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) missing[k + 1] = missing[k] + (std::isnan(x[k]) ? 1 : 0);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > before ? i - before : 0;
    const std::size_t hi = std::min(i + after, n);
    const std::size_t m = hi - lo;
    const std::size_t gone = missing[hi] - missing[lo];
    if (gone == 0) {
      out[i] = window_std(x.data() + lo, m);
    } else if (gone == m) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
    } else {
      out[i] = window_nanstd(x.data() + lo, m, m - gone);
    }
  }
  return out;
}

}  // namespace quilta::stats
