/*
 * Computes features of a light curve given as paired magnitudes and times: steepest step, a
 * variability index, two statistics of the phase-folded curve and three structure function slopes.
 * Each public function first checks that the two spans match in length, directly or through the
 * folding helper. The folded features sort magnitudes by phase and then use only their order. The
 * structure function resamples the curve on an even time grid, averages powers of lagged
 * differences and fits lines between their logarithms. No state is kept between calls; unusable
 * sizes throw, while undefined arithmetic mostly surfaces as NaN.
 */
#include "quilta/features/paired.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/features/series_stats.hpp"
#include "quilta/stats/linspace.hpp"
#include "quilta/stats/numpy_moments.hpp"

namespace quilta::features {

namespace {

using stats::floor_mod;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require_same_length(std::span<const double> mag, std::span<const double> time) {
  if (mag.size() != time.size()) {
    throw std::invalid_argument("magnitudes and times differ in length (" +
                                std::to_string(mag.size()) + " and " + std::to_string(time.size()) +
                                ")");
  }
}

// Ascending order of `key` as a stable sort gives it, NaN keys last.
std::vector<std::size_t> stable_order(const std::vector<double>& key) {
  // Indices are sorted rather than keys, so that callers can apply the same order to the
  // magnitudes.
  std::vector<std::size_t> order(key.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&key](std::size_t a, std::size_t b) {
    const double ka = key[a];
    const double kb = key[b];
    // A plain < is not a valid ordering once NaN is present. The second clause ranks every number
    // before NaN and leaves two NaN keys equivalent, so they keep their input order.
    return ka < kb || (!std::isnan(ka) && std::isnan(kb));
  });
  return order;
}

// The magnitudes in ascending phase of the curve folded at twice the period 1 / frequency.
std::vector<double> fold_at_double_period(std::span<const double> mag, std::span<const double> time,
                                          double frequency) {
  require_same_length(mag, time);
  const double period = 1.0 / frequency;
  const double cycle = 2.0 * period;
  std::vector<double> phase(time.size());
  // Phase is the fraction of the doubled period. With frequency 0.5 the period is 2 and the cycle
  // 4, so time 5 leaves remainder 1 and gets phase 0.25.
  for (std::size_t i = 0; i < time.size(); ++i) phase[i] = floor_mod(time[i], cycle) / cycle;
  const auto order = stable_order(phase);
  std::vector<double> folded(mag.size());
  for (std::size_t i = 0; i < order.size(); ++i) folded[i] = mag[order[i]];
  return folded;
}

// Least-squares slope of y over x (NaN when undefined or when a point is not finite).
double line_slope(const std::vector<double>& x, const std::vector<double>& y) {
  // Lengths can differ because each structure function is trimmed on its own: a mean difference of
  // 1e-110 is non-zero, but its cube underflows to 0 and is cut off.
  if (x.size() != y.size() || x.size() < 2) return kNaN;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // An interior zero became -inf in the logarithm, and a single such point makes the whole slope
    // NaN.
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return kNaN;
  }
  const double mx = stats::mean(x);
  const double my = stats::mean(y);
  const double sxy = stats::pairwise_sum(
      [&](std::size_t i) { return (x[i] - mx) * (y[i] - my); }, 0, x.size());
  const double sxx = stats::sum_sq_dev(x, mx);
  if (sxx == 0.0) return kNaN;
  return sxy / sxx;
}

// log10 of the values between the first and the last non-zero one (numpy trim_zeros, then
// log10: interior zeros stay and give -inf).
std::vector<double> trimmed_log10(const std::vector<double>& sf) {
  // The kept range is [first, last). If every value is zero the two meet, the result is empty and
  // line_slope turns it into NaN.
  std::size_t first = 0;
  std::size_t last = sf.size();
  while (first < last && sf[first] == 0.0) ++first;
  while (last > first && sf[last - 1] == 0.0) --last;
  std::vector<double> out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) out.push_back(std::log10(sf[i]));
  return out;
}

// Linear interpolation as numpy.interp computes it, `xp` ascending.
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
  if (std::isnan(x)) return x;
  const std::size_t len = xp.size();
  // Beyond either end the nearest end value is held. Both tests read an element, so xp must not be
  // empty.
  if (x > xp[len - 1]) return fp[len - 1];
  if (x < xp[0]) return fp[0];
  // Last index j with xp[j] <= x.
  const std::size_t j =
      static_cast<std::size_t>(std::upper_bound(xp.begin(), xp.end(), x) - xp.begin()) - 1;
  // Returning here keeps xp[j + 1] inside the array. Among tied times the last one is used: for xp
  // = {0, 1, 1, 2} and x = 1, j is 2.
  if (j == len - 1 || xp[j] == x) return fp[j];
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  double r = slope * (x - xp[j]) + fp[j];
  // An infinite fp[j] can give inf - inf, so the line is evaluated again from the right end. If
  // both ends are the same infinity, that value is the answer.
  if (std::isnan(r)) {
    r = slope * (x - xp[j + 1]) + fp[j + 1];
    if (std::isnan(r) && fp[j] == fp[j + 1]) r = fp[j];
  }
  return r;
}

}  // namespace

double max_slope(std::span<const double> mag, std::span<const double> time) {
  require_same_length(mag, time);
  if (mag.size() < 2) {
    throw std::invalid_argument("the largest slope needs at least two observations");
  }
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < mag.size(); ++i) {
    // Only the magnitude step is made absolute. Equal times give infinity if the magnitudes
    // differ, and 0 / 0 = NaN if they do not.
    const double slope = std::fabs(mag[i + 1] - mag[i]) / (time[i + 1] - time[i]);
    // std::max(best, NaN) would keep best and hide the NaN, hence the explicit return.
    if (std::isnan(slope)) return kNaN;
    best = std::max(best, slope);
  }
  return best;
}

double eta_e(std::span<const double> mag, std::span<const double> time) {
  require_same_length(mag, time);
  const std::size_t n = time.size();
  // Must come before the n - 1 below, which would wrap around for an unsigned zero.
  if (n == 0) throw std::out_of_range("the variability index needs at least one observation");
  std::vector<double> w(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double dt = time[i + 1] - time[i];
    // Weights are inverse squared time steps. Times 0, 1, 3 with magnitudes 1, 2, 4 give weights 1
    // and 0.25, so s1 = 1 + 1 = 2 and s2 = 1.25. Two equal neighbouring times give an infinite
    // weight, and the result is NaN.
    w[i] = 1.0 / (dt * dt);
  }
  const double w_mean = stats::mean(w);
  const double variance = stats::var(mag);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double dm = mag[i + 1] - mag[i];
    s1 += w[i] * (dm * dm);
    s2 += w[i];
  }
  const double span = time[n - 1] - time[0];
  const double nn = static_cast<double>(n) * static_cast<double>(n);
  return w_mean * (span * span) * s1 / (variance * s2 * nn);
}

double psi_cs(std::span<const double> mag, std::span<const double> time, double frequency) {
  const std::vector<double> folded = fold_at_double_period(mag, time, frequency);
  if (folded.empty()) throw std::invalid_argument("the folded cumulative sum needs observations");
  // The range of the scaled cumulative sum of the folded magnitudes.
  return rate_of_cumulative_sum(folded);
}

double psi_eta(std::span<const double> mag, std::span<const double> time, double frequency) {
  const std::vector<double> folded = fold_at_double_period(mag, time, frequency);
  const std::size_t n = folded.size();
  if (n == 0) throw std::invalid_argument("the folded von Neumann ratio needs observations");
  const double variance = stats::var(folded);
  const double steps = stats::pairwise_sum(
      [&folded](std::size_t i) {
        const double d = folded[i + 1] - folded[i];
        return d * d;
      },
      0, n - 1);
  // The reciprocal is formed first and then multiplied; dividing steps directly could round
  // differently in the last bit.
  return (1.0 / (static_cast<double>(n - 1) * variance)) * steps;
}

std::array<double, 3> structure_function_indices(std::span<const double> mag,
                                                 std::span<const double> time) {
  require_same_length(mag, time);
  const std::size_t n = time.size();
  if (n == 0) throw std::invalid_argument("the structure function needs observations");
  constexpr std::size_t kGrid = 100;

  // The interpolant: magnitudes over times in ascending time order (stable for ties).
  const std::vector<double> times(time.begin(), time.end());
  const auto order = stable_order(times);
  std::vector<double> xp(n);
  std::vector<double> fp(n);
  for (std::size_t i = 0; i < n; ++i) {
    xp[i] = times[order[i]];
    fp[i] = mag[order[i]];
  }

  // numpy.linspace(min, max, 100) with numpy's NaN-propagating min and max.
  bool any_nan = false;
  // Sorting puts NaN last, so xp.front() could still be a number; the scan makes one NaN time turn
  // the entire grid, and so all three slopes, into NaN.
  for (const double v : times) any_nan = any_nan || std::isnan(v);
  const double tmin = any_nan ? kNaN : xp.front();
  const double tmax = any_nan ? kNaN : xp.back();
  std::vector<double> mag_int(kGrid);
  for (std::size_t j = 0; j < kGrid; ++j) {
    mag_int[j] = interp(stats::linspace_at(tmin, tmax, kGrid, j), xp, fp);
  }

  // Lags 1 to 99 fill slots 0 to 98. The last slot stays 0 and is trimmed before the logarithm.
  std::vector<double> sf1(kGrid, 0.0), sf2(kGrid, 0.0), sf3(kGrid, 0.0);
  std::vector<double> d(kGrid);
  for (std::size_t lag = 1; lag < kGrid; ++lag) {
    const std::size_t count = kGrid - lag;
    // The buffer is reused and only its first count entries belong to this lag: 99 at lag 1, a
    // single one at lag 99.
    for (std::size_t j = 0; j < count; ++j) d[j] = std::fabs(mag_int[j] - mag_int[j + lag]);
    const double c = static_cast<double>(count);
    sf1[lag - 1] = stats::pairwise_sum([&d](std::size_t i) { return d[i]; }, 0, count) / c;
    sf2[lag - 1] = stats::pairwise_sum([&d](std::size_t i) { return std::pow(d[i], 2.0); },
                                                0, count) /
                   c;
    sf3[lag - 1] = stats::pairwise_sum([&d](std::size_t i) { return std::pow(d[i], 3.0); },
                                                0, count) /
                   c;
  }
  const auto l1 = trimmed_log10(sf1);
  const auto l2 = trimmed_log10(sf2);
  const auto l3 = trimmed_log10(sf3);
  // For a straight-line curve the mean difference grows as the lag, its square as lag^2 and its
  // cube as lag^3, so the slopes are 2, 3 and 1.5. A constant curve gives three NaN.
  return {line_slope(l1, l2), line_slope(l1, l3), line_slope(l2, l3)};
}

}  // namespace quilta::features
