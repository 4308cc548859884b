/*
 * Rescales, smooths, buckets, decomposes and perturbs numeric series. The functions are
 * independent of one another: arguments are checked first, the input span is only read, and the
 * result goes into freshly allocated storage. How NaN is treated differs: some functions answer
 * with NaN throughout, one keeps it in place, and the decomposition rejects it. The two noise
 * functions build a generator from seed and counter on each call, so no random state survives
 * between calls.
 */
#include "quilta/engine/reduce/transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "quilta/engine/reduce/math.hpp"
#include "quilta/engine/reduce/random.hpp"
#include "quilta/stats/numpy_sum.hpp"

namespace quilta::engine::reduce {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool any_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

std::vector<double> all_nan(std::size_t n) { return std::vector<double>(n, kNaN); }

}  // namespace

std::vector<double> min_max_scale(std::span<const double> x, double a, double b) {
  if (x.empty()) return {};
  // One NaN makes the whole result NaN, because minmax_element compares with < and would give a
  // minimum and maximum that depend on where the NaN stands.
  if (any_nan(x)) return all_nan(x.size());
  const auto [lo_it, hi_it] = std::minmax_element(x.begin(), x.end());
  const double lo = *lo_it;
  double range = *hi_it - lo;
  if (range == 0.0) range = 1.0;  // a constant series maps to `a`
  std::vector<double> y(x.size());
  // The minimum lands on a and the maximum on b: with a = 0 and b = 1, the series 2, 4, 6 becomes
  // 0, 0.5, 1.
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - lo) / range * (b - a) + a;
  return y;
}

ZScore zscore(std::span<const double> x) { return zscore(x, mean(x), standard_deviation(x)); }

// The m and sd that were used travel with the values, so a caller can undo the scaling as value *
// sd + m. An sd of zero is not special-cased: a value equal to m then gives 0 / 0, which is NaN.
ZScore zscore(std::span<const double> x, double m, double sd) {
  ZScore z{std::vector<double>(x.size()), m, sd};
  for (std::size_t i = 0; i < x.size(); ++i) z.values[i] = (x[i] - m) / sd;
  return z;
}

std::vector<double> difference(std::span<const double> x) {
  // The guard must come before the allocation, since x.size() - 1 is unsigned and would wrap
  // around for an empty series.
  if (x.size() < 2) return {};
  std::vector<double> y(x.size() - 1);
  for (std::size_t i = 1; i < x.size(); ++i) y[i - 1] = x[i] - x[i - 1];
  return y;
}

std::vector<double> ema(std::span<const double> x, double c) {
  // Written as a negated range test so that a NaN constant is rejected too.
  if (!(c >= 0.0 && c <= 1.0)) {
    throw std::invalid_argument("ema: the smoothing constant must lie in [0, 1], got " + std::to_string(c));
  }
  std::vector<double> y(x.size());
  if (x.empty()) return y;
  // c is the weight of the past and w that of the new value. With c = 0.75, the series 4, 8 gives
  // 4, then 4 + (8 - 4) * 0.25 = 5; c = 0 returns the input and c = 1 holds the first value.
  const double w = 1.0 - c;
  y[0] = x[0];
  for (std::size_t t = 1; t < x.size(); ++t) y[t] = y[t - 1] + (x[t] - y[t - 1]) * w;
  return y;
}

Buckets paa(std::span<const double> x, std::int64_t m) {
  const std::size_t n = x.size();
  if (m < 1) throw std::invalid_argument("paa: the number of buckets must be at least 1, got " + std::to_string(m));
  Buckets b;
  // An empty series gives empty buckets for any valid m; this has to precede the size comparison,
  // which would otherwise throw.
  if (n == 0) return b;
  if (static_cast<std::size_t>(m) > n) {
    throw std::invalid_argument("paa: " + std::to_string(m) + " buckets exceed the " + std::to_string(n) +
                                " values of the series");
  }
  const auto mm = static_cast<std::size_t>(m);
  b.starts.resize(mm);
  b.values.resize(mm);
  for (std::size_t j = 0; j < mm; ++j) {
    // Integer division spreads the remainder over the buckets and makes each end the next start.
    // For n = 10 and m = 4 the starts are 0, 2, 5, 7 and the sizes 2, 3, 2, 3. Because m <= n, no
    // bucket is empty.
    const std::size_t s = j * n / mm, e = (j + 1) * n / mm;
    b.starts[j] = s;
    b.values[j] = mean(x.subspan(s, e - s));
  }
  return b;
}

std::vector<double> sax(std::span<const double> x, double lo, double hi, std::int64_t num_bins) {
  if (num_bins < 1) throw std::invalid_argument("sax: the number of bins must be at least 1");
  if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) {
    throw std::invalid_argument("sax: the lower bound must be finite and below the finite upper bound");
  }
  const double width = (hi - lo) / static_cast<double>(num_bins);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) {
      y[i] = kNaN;
      continue;
    }
    const double k = std::floor((x[i] - lo) / width);
    // Values outside the bounds go to the edge bins, as does hi itself. With bounds 0 and 10 and 5
    // bins the width is 2: 7 falls in bin 3, 10 gives 5 and is clamped to 4, and -1 is clamped to
    // 0.
    y[i] = std::clamp(k, 0.0, static_cast<double>(num_bins - 1));
  }
  return y;
}

std::vector<double> fit_regression(std::span<const std::int64_t> ticks, std::span<const double> x,
                                   double periodicity) {
  if (ticks.size() != x.size()) throw std::invalid_argument("fit_regression: ticks and values differ in length");
  if (!(periodicity > 0.0) || !std::isfinite(periodicity)) {
    throw std::invalid_argument("fit_regression: the periodicity must be a positive number");
  }
  const std::size_t n = x.size();
  if (n == 0) return {};
  if (any_nan(x)) return all_nan(n);
  Eigen::MatrixXd X(static_cast<Eigen::Index>(n), 4);
  Eigen::VectorXd y(static_cast<Eigen::Index>(n));
  const double w = 2.0 * std::numbers::pi / periodicity;
  for (std::size_t i = 0; i < n; ++i) {
    // Time is counted from the first tick: large 64-bit ticks would lose precision as doubles,
    // while their differences are usually small. The periodicity is therefore in tick units.
    const double t = static_cast<double>(ticks[i] - ticks[0]);
    const auto r = static_cast<Eigen::Index>(i);
    X(r, 0) = 1.0;
    X(r, 1) = t;
    X(r, 2) = std::sin(w * t);
    X(r, 3) = std::cos(w * t);
    y(r) = x[i];
  }
  // This decomposition also copes with a rank-deficient matrix, as with fewer than four
  // observations or repeated ticks, and then gives the least-squares solution of smallest norm.
  const Eigen::VectorXd beta = X.completeOrthogonalDecomposition().solve(y);
  const Eigen::VectorXd fit = X * beta;
  return std::vector<double>(fit.data(), fit.data() + n);
}

Decomposition decompose(std::span<const double> x, std::int64_t samples_per_season, bool multiplicative) {
  if (samples_per_season < 2) {
    throw std::invalid_argument("decompose: samples_per_season must be at least 2, got " +
                                std::to_string(samples_per_season));
  }
  const std::size_t n = x.size();
  const auto p = static_cast<std::size_t>(samples_per_season);
  if (n < 2 * p) {
    throw std::invalid_argument("decompose: two complete seasons need " + std::to_string(2 * p) +
                                " observations, the series has " + std::to_string(n));
  }
  for (double v : x) {
    if (!std::isfinite(v)) throw std::invalid_argument("decompose: the series holds NaN or infinite values");
    if (multiplicative && v <= 0.0) {
      throw std::invalid_argument("decompose: the multiplicative decomposition needs positive values");
    }
  }
  // Centred moving average: p + 1 weights with halves at both ends for an even season, p equal
  // weights for an odd one.
  std::vector<double> filt;
  if (p % 2 == 0) {
    filt.assign(p + 1, 1.0 / static_cast<double>(p));
    // For p = 4 the weights are 0.125, 0.25, 0.25, 0.25, 0.125: they sum to 1, and the two half
    // weights fall on the same phase, so each phase counts equally.
    filt.front() = filt.back() = 0.5 / static_cast<double>(p);
  } else {
    filt.assign(p, 1.0 / static_cast<double>(p));
  }
  const std::size_t half = filt.size() / 2;
  Decomposition d{all_nan(n), std::vector<double>(n), all_nan(n)};
  // Only positions with a full window get a trend; the first and last `half` entries stay NaN, and
  // so do their detrended values and residuals.
  for (std::size_t i = half; i + half < n; ++i) {
    double s = 0.0;
    for (std::size_t k = 0; k < filt.size(); ++k) s += filt[k] * x[i + k - half];
    d.trend[i] = s;
  }
  std::vector<double> detrended(n);
  for (std::size_t i = 0; i < n; ++i) detrended[i] = multiplicative ? x[i] / d.trend[i] : x[i] - d.trend[i];
  std::vector<double> phase(p);
  for (std::size_t j = 0; j < p; ++j) {
    double s = 0.0;
    std::size_t c = 0;
    for (std::size_t i = j; i < n; i += p) {
      // The NaN edges are skipped. Since n >= 2p, at least p consecutive positions have a trend,
      // so each phase finds a value and c is never zero.
      if (std::isnan(detrended[i])) continue;
      s += detrended[i];
      ++c;
    }
    phase[j] = s / static_cast<double>(c);
  }
  const double centre = mean(phase);
  // Normalising moves the level out of the seasonal part: the phases average 0 in the additive
  // case and 1 in the multiplicative one.
  for (double& v : phase) v = multiplicative ? v / centre : v - centre;
  for (std::size_t i = 0; i < n; ++i) {
    d.seasonal[i] = phase[i % p];
    d.residual[i] = multiplicative ? detrended[i] / d.seasonal[i] : detrended[i] - d.seasonal[i];
  }
  return d;
}

std::vector<double> awgn(std::span<const double> x, double m, double sd, std::uint64_t seed,
                         std::uint64_t counter) {
  // NaN for m or sd stands for the series' own mean or standard deviation.
  if (std::isnan(m)) m = mean(x);
  if (std::isnan(sd)) sd = standard_deviation(x);
  if (sd < 0.0) throw std::invalid_argument("awgn: the standard deviation must not be negative");
  Xoshiro256 rng(seed, counter);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = x[i] + m + sd * rng.normal();
  return y;
}

std::vector<double> mwgn(std::span<const double> x, double sd, std::uint64_t seed, std::uint64_t counter) {
  if (std::isnan(sd)) sd = standard_deviation(x);
  if (sd < 0.0) throw std::invalid_argument("mwgn: the standard deviation must not be negative");
  Xoshiro256 rng(seed, counter);
  std::vector<double> y(x.size());
  // The noise scales with the value: a zero stays zero, and sd is relative to x, not absolute.
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = x[i] * (1.0 + sd * rng.normal());
  return y;
}

std::vector<double> moving_avg_peak_trough(std::span<const double> x, std::int64_t window, double threshold,
                                           double influence, Peaks kind) {
  if (window < 1) throw std::invalid_argument("moving_avg_peak_trough: window must be at least 1");
  const std::size_t n = x.size();
  const auto w = static_cast<std::size_t>(window);
  std::vector<double> signal(n, 0.0);
  // The first w values only form the baseline and are never flagged, so a series no longer than
  // the window yields all zeros.
  if (n <= w) return signal;
  std::vector<double> filtered(x.begin(), x.end());
  double avg = mean(x.subspan(0, w));
  double sd = standard_deviation(x.subspan(0, w));
  for (std::size_t i = w; i < n; ++i) {
    if (std::abs(x[i] - avg) > threshold * sd) {
      const double s = x[i] > avg ? 1.0 : -1.0;
      const bool keep = kind == Peaks::PeakAndTrough || (kind == Peaks::Peak && s > 0) ||
                        (kind == Peaks::Trough && s < 0);
      signal[i] = keep ? s : 0.0;
      // The damped value is stored even when `kind` suppresses the signal, so the baseline does
      // not depend on `kind`. An influence of 0 repeats the previous filtered value, and 1 keeps
      // the raw one.
      filtered[i] = influence * x[i] + (1.0 - influence) * filtered[i - 1];
    }
    // The window ends at i and serves the test of i + 1. With w = 3 and i = 3 it covers entries 1
    // to 3. Updating it before the test would let a value influence its own threshold.
    const std::span<const double> win(filtered.data() + i + 1 - w, w);
    avg = mean(win);
    sd = standard_deviation(win);
  }
  return signal;
}

}  // namespace quilta::engine::reduce
