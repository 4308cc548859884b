/*
 * Reduces one series of doubles to scalar or vector summaries: moments, order statistics,
 * histograms, entropy, spectra, autocorrelation and a straight-line fit. The functions share no
 * state; each reads a view and returns a fresh result. Floating-point totals go through the
 * numpy-order summation so that rounding follows it, while order-based results reject NaN first
 * and then work on a sorted copy. Invalid parameters throw std::invalid_argument, whereas a series
 * too short to give a scalar answer generally yields NaN.
 */
#include "quilta/engine/reduce/math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include <boost/math/distributions/students_t.hpp>

#include "quilta/engine/reduce/fft.hpp"
#include "quilta/stats/numpy_sum.hpp"
#include "quilta/stats/quantiles.hpp"

namespace quilta::engine::reduce {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Needed before sorting or taking extremes: NaN breaks the strict weak ordering those algorithms
// rely on.
bool any_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

// Sum of term(i) for i < n in numpy's order.
template <typename Term>
double np_sum(const Term& t, std::size_t n) {
  return stats::numpy_sum(t, n);
}

// Mean of (x - m)^k in numpy's order (scipy's central moments).
double central_moment(std::span<const double> x, double m, int k) {
  // x must not be empty, since the sum is divided by its size. Only k = 3 and k = 4 change the
  // power, so other values of k give the second moment; d = -2 yields 4, -8 and 16 for k = 2, 3
  // and 4.
  const double* a = x.data();
  return np_sum(
             [a, m, k](std::size_t i) {
               const double d = a[i] - m;
               double p = d * d;
               if (k == 3) p *= d;
               if (k == 4) p *= p;
               return p;
             },
             x.size()) /
         static_cast<double>(x.size());
}

// first and last hold the range after any widening, and edges has one entry more than there are
// bins.
struct Edges {
  double first, last;
  std::vector<double> edges;
};

// numpy.histogram_bin_edges for `bins` equal bins over [lo, hi] (numpy.linspace).
Edges equal_edges(double lo, double hi, std::int64_t bins) {
  if (bins < 1) throw std::invalid_argument("histogram: the number of divisions must be at least 1");
  // NaN fails this test too, so the comparisons below see finite bounds only.
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    throw std::invalid_argument("histogram: the range must be finite");
  }
  if (lo > hi) throw std::invalid_argument("histogram: max must be larger than min");
  // A zero-width range would give a zero step and a division by zero in bin_of; lo = hi = 3
  // becomes [2.5, 3.5].
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  Edges e{lo, hi, std::vector<double>(static_cast<std::size_t>(bins) + 1)};
  const double step = (hi - lo) / static_cast<double>(bins);
  for (std::int64_t i = 0; i <= bins; ++i) e.edges[static_cast<std::size_t>(i)] = static_cast<double>(i) * step + lo;
  // Rounding in i * step + lo can miss hi, so the last edge is pinned to it exactly.
  e.edges.back() = hi;
  return e;
}

// numpy.histogram's bin of one value inside [first, last] (index arithmetic then correction
// against the edges, as numpy does).
std::size_t bin_of(double v, const Edges& e) {
  // v must lie in [first, last]: a negative or NaN offset has no defined conversion to an unsigned
  // index.
  const std::size_t bins = e.edges.size() - 1;
  const double norm = static_cast<double>(bins) / (e.last - e.first);
  auto idx = static_cast<std::size_t>((v - e.first) * norm);
  // v equal to last computes idx = bins, so it is folded back and the last bin is closed on both
  // sides. With 5 bins over [0, 10], v = 4 gives bin 2 and v = 10 gives 5, then 4.
  if (idx >= bins) idx = bins - 1;
  // The scaled index can be off by one through rounding, and the edges decide. Bin 0 never steps
  // down because edges[0] equals first.
  if (v < e.edges[idx]) {
    --idx;
  } else if (v >= e.edges[idx + 1] && idx != bins - 1) {
    ++idx;
  }
  return idx;
}

std::vector<double> sorted_copy(std::span<const double> x) {
  std::vector<double> s(x.begin(), x.end());
  std::sort(s.begin(), s.end());
  return s;
}

// s must already be sorted ascending; q is on the 0 to 100 scale.
double percentile_sorted(const std::vector<double>& s, double q) { return stats::linear_percentile(s, q); }

void check_lengths(std::span<const std::int64_t> ticks, std::span<const double> x, const char* what) {
  if (ticks.size() != x.size()) {
    throw std::invalid_argument(std::string(what) + ": ticks and values differ in length");
  }
}

}  // namespace

double sum(std::span<const double> x) { return stats::numpy_sum(x); }

double mean(std::span<const double> x) {
  if (x.empty()) return kNaN;
  return stats::numpy_sum(x) / static_cast<double>(x.size());
}

double standard_deviation(std::span<const double> x) {
  if (x.empty()) return kNaN;
  // Divides by n, not n - 1: {1, 3} gives 1.
  return std::sqrt(central_moment(x, mean(x), 2));
}

double skewness(std::span<const double> x) {
  if (x.empty()) return kNaN;
  const double m = mean(x);
  const double m2 = central_moment(x, m, 2);
  const double m3 = central_moment(x, m, 3);
  const double eps = std::numeric_limits<double>::epsilon();
  // A variance within rounding noise of the mean counts as constant, where the ratio would be
  // meaningless. The comparison includes equality so that an all-zero series, with 0 on both
  // sides, is caught as well.
  if (m2 <= (eps * m) * (eps * m)) return kNaN;
  return m3 / std::pow(m2, 1.5);
}

double kurtosis(std::span<const double> x) {
  if (x.empty()) return kNaN;
  const double m = mean(x);
  const double m2 = central_moment(x, m, 2);
  const double m4 = central_moment(x, m, 4);
  const double eps = std::numeric_limits<double>::epsilon();
  if (m2 <= (eps * m) * (eps * m)) return kNaN;
  // Excess kurtosis, so a normal distribution scores 0; {-1, 1} has m2 = m4 = 1 and gives -2.
  return m4 / (m2 * m2) - 3.0;
}

double min(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  return *std::min_element(x.begin(), x.end());
}

double max(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  return *std::max_element(x.begin(), x.end());
}

double percentile(std::span<const double> x, double q) {
  // The negated form also rejects a NaN q. It runs before the empty check, so a bad q throws even
  // for an empty series.
  if (!(q >= 0.0 && q <= 100.0)) {
    throw std::invalid_argument("percentile: the quantile must lie in [0, 100], got " + std::to_string(q));
  }
  if (x.empty() || any_nan(x)) return kNaN;
  return percentile_sorted(sorted_copy(x), q);
}

double median(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  return stats::median_of_sorted(sorted_copy(x));
}

std::vector<double> histogram(std::span<const double> x, double lo, double hi,
                              std::int64_t num_divisions, bool normalize) {
  const Edges e = equal_edges(lo, hi, num_divisions);
  std::vector<double> counts(static_cast<std::size_t>(num_divisions), 0.0);
  double total = 0.0;
  for (double v : x) {
    // Written as a negation so that NaN is skipped along with out-of-range values. Skipped values
    // do not enter total either.
    if (!(v >= e.first && v <= e.last)) continue;
    counts[bin_of(v, e)] += 1.0;
    total += 1.0;
  }
  if (normalize) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // Density scaling: the entries times their bin widths add up to 1 over the counted values.
      // {1, 1, 3} in two bins over [0, 4] has counts 2 and 1, giving 1/3 and 1/6. If nothing was
      // counted, total is 0 and the entries become NaN.
      counts[i] = counts[i] / total / (e.edges[i + 1] - e.edges[i]);
    }
  }
  return counts;
}

std::vector<double> cdf(std::span<const double> x, double lo, double hi, std::int64_t num_divisions) {
  const Edges e = equal_edges(lo, hi, num_divisions);
  std::vector<double> out(static_cast<std::size_t>(num_divisions));
  if (x.empty() || any_nan(x)) {
    std::fill(out.begin(), out.end(), kNaN);
    return out;
  }
  const std::vector<double> s = sorted_copy(x);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Counts the values up to and including the bin's upper edge, even those below lo, as a share
    // of the whole series. {1, 2, 3, 9} over [0, 4] in two divisions gives 0.5 and 0.75; the last
    // entry stays below 1 when values exceed hi.
    const auto at_or_below = std::upper_bound(s.begin(), s.end(), e.edges[k + 1]) - s.begin();
    out[k] = static_cast<double>(at_or_below) / static_cast<double>(s.size());
  }
  return out;
}

double integral(std::span<const std::int64_t> ticks, std::span<const double> x) {
  check_lengths(ticks, x, "integral");
  // Also keeps the unsigned size() - 1 below from wrapping around.
  if (x.empty()) return kNaN;
  const double* a = x.data();
  const std::int64_t* t = ticks.data();
  return np_sum(
      [a, t](std::size_t i) {
        // Trapezoid rule. Ticks are subtracted as integers, so large ticks lose no digits before
        // the conversion; ticks 0, 10 with values 1, 3 add 20.
        return static_cast<double>(t[i + 1] - t[i]) * (a[i + 1] + a[i]) / 2.0;
      },
      x.size() - 1);
}

double abs_energy(std::span<const double> x) {
  if (x.empty()) return kNaN;
  const double* a = x.data();
  return np_sum([a](std::size_t i) { return a[i] * a[i]; }, x.size());
}

double abs_sum_of_changes(std::span<const double> x) {
  if (x.empty()) return kNaN;
  const double* a = x.data();
  return np_sum([a](std::size_t i) { return std::abs(a[i + 1] - a[i]); }, x.size() - 1);
}

double c3(std::span<const double> x, std::int64_t lag) {
  if (lag < 0) throw std::invalid_argument("c3: lag must not be negative");
  if (x.empty()) return kNaN;
  const auto n = static_cast<std::int64_t>(x.size());
  // No triple fits in the series, and m below would not be positive. For n = 5, lag = 2 passes
  // with the single product a[4] * a[2] * a[0].
  if (2 * lag >= n) return 0.0;
  const double* a = x.data();
  const auto l = static_cast<std::size_t>(lag);
  const auto m = static_cast<std::size_t>(n - 2 * lag);
  return np_sum([a, l](std::size_t i) { return a[i + 2 * l] * a[i + l] * a[i]; }, m) /
         static_cast<double>(m);
}

double binned_entropy(std::span<const double> x, std::int64_t max_bins) {
  if (max_bins < 1) throw std::invalid_argument("entropy: the number of bins must be at least 1");
  if (x.empty() || any_nan(x)) return kNaN;
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  // The range is the data's own minimum and maximum, so each value is counted and dividing by
  // x.size() gives shares that sum to 1. An infinite value makes the range check throw.
  const std::vector<double> counts = histogram(x, *lo, *hi, max_bins, false);
  const double n = static_cast<double>(x.size());
  const double* c = counts.data();
  return -np_sum(
      [c, n](std::size_t i) {
        // An empty bin uses p = 1, whose term is 0, because 0 * log(0) would be NaN.
        const double p = c[i] == 0.0 ? 1.0 : c[i] / n;
        return p * std::log(p);
      },
      counts.size());
}

double energy_ratio(std::span<const double> x, double sum_squares) {
  if (x.empty()) return kNaN;
  return abs_energy(x) / sum_squares;
}

std::vector<double> fft_magnitude(std::span<const double> x) {
  const std::vector<cplx> f = rfft(x);
  std::vector<double> out(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) out[i] = std::abs(f[i]);
  return out;
}

std::vector<double> auto_correlation(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const double m = mean(x);
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = x[i] - m;
  const std::vector<double> full = fft_correlate_full(d, d);
  std::vector<double> out(n);
  const double c0 = full[n - 1];
  // Index n - 1 is read as lag 0 and later entries as rising lags. Sums are not rescaled for their
  // shrinking overlap: {1, 2, 3} gives 1, 0, -0.5.
  for (std::size_t k = 0; k < n; ++k) out[k] = full[n - 1 + k] / c0;
  return out;
}

std::vector<double> dct2(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  // Makhoul's reordering: v = even samples ascending, then odd samples descending; then
  // y[k] = 2 Re(exp(-i pi k / 2n) V[k]).
  std::vector<cplx> v(n);
  // Rounding up gives the extra sample of an odd n to the even half; n = 5 yields x0, x2, x4, x3,
  // x1, filling each slot once.
  for (std::size_t i = 0; i < (n + 1) / 2; ++i) v[i] = x[2 * i];
  for (std::size_t i = 0; i < n / 2; ++i) v[n - 1 - i] = x[2 * i + 1];
  dft(v, false);
  std::vector<double> y(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double ang = -std::numbers::pi * static_cast<double>(k) / (2.0 * static_cast<double>(n));
    y[k] = 2.0 * (v[k] * cplx(std::cos(ang), std::sin(ang))).real();
  }
  return y;
}

Regression regression(std::span<const std::int64_t> ticks, std::span<const double> x,
                      bool approximate_intercept) {
  check_lengths(ticks, x, "regression");
  const std::size_t n = x.size();
  Regression r{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  if (n < 2) return r;
  // Ticks are shifted by the first one before squaring: epoch-sized ticks would lose every
  // significant digit otherwise; the slope is unchanged and the intercept shifted back.
  std::vector<double> t(n);
  // The subtraction happens in integers, before the conversion to double can round an epoch-sized
  // tick.
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(ticks[i] - ticks[0]);
  const double t0 = static_cast<double>(ticks[0]);
  const double* tp = t.data();
  const double* xp = x.data();
  const double dn = static_cast<double>(n);
  if (approximate_intercept) {
    const double tm = np_sum([tp](std::size_t i) { return tp[i]; }, n) / dn;
    const double xm = np_sum([xp](std::size_t i) { return xp[i]; }, n) / dn;
    const double sxx = np_sum([&](std::size_t i) { return (tp[i] - tm) * (tp[i] - tm); }, n) / dn;
    const double syy = np_sum([&](std::size_t i) { return (xp[i] - xm) * (xp[i] - xm); }, n) / dn;
    const double sxy = np_sum([&](std::size_t i) { return (tp[i] - tm) * (xp[i] - xm); }, n) / dn;
    if (sxx == 0.0) {
      throw std::invalid_argument("regression: all ticks are identical, the slope is undefined");
    }
    // A flat series would give 0 / 0 here, so its correlation is set to 0.
    double rv = (syy == 0.0) ? 0.0 : sxy / std::sqrt(sxx * syy);
    // Rounding past 1 in magnitude would put a negative number under the square root for std_err.
    rv = std::clamp(rv, -1.0, 1.0);
    r.slope = sxy / sxx;
    // The fitted line passes through the means, and tm + t0 is the mean original tick. Ticks 100,
    // 101, 102 with values 1, 3, 5 give slope 2 and intercept 3 - 2 * 101 = -199.
    r.intercept = xm - r.slope * (tm + t0);
    r.r_value = rv;
    // Two points fix the line exactly and leave zero degrees of freedom, which the formulas below
    // would divide by.
    if (n == 2) {
      r.p_value = 0.0;
      r.std_err = 0.0;
      r.intercept_stderr = 0.0;
      return r;
    }
    const double df = dn - 2.0;
    // (1 - r^2) * syy is the residual sum of squares over n; sxx carries the same 1/n, so the two
    // cancel.
    r.std_err = std::sqrt((1.0 - rv * rv) * syy / sxx / df);
    // The intercept's standard error refers to the unshifted ticks.
    const double ssq = np_sum([&](std::size_t i) { return (tp[i] + t0) * (tp[i] + t0); }, n) / dn;
    r.intercept_stderr = r.std_err * std::sqrt(ssq);
    // The t statistic from r as scipy forms it (with its tiny guard at |r| = 1).
    constexpr double kTiny = 1.0e-20;
    const double tstat = rv * std::sqrt(df / ((1.0 - rv + kTiny) * (1.0 + rv + kTiny)));
    boost::math::students_t dist(df);
    // Two-sided p-value; the complement keeps small tails accurate where 1 - cdf would cancel.
    r.p_value = 2.0 * boost::math::cdf(boost::math::complement(dist, std::abs(tstat)));
    return r;
  }
  // Through the origin of the original ticks.
  std::vector<double> ta(n);
  // This model is anchored at tick 0, so the shifted ticks cannot be used: they would move the
  // origin.
  for (std::size_t i = 0; i < n; ++i) ta[i] = static_cast<double>(ticks[i]);
  const double* a = ta.data();
  const double sxx = np_sum([&](std::size_t i) { return a[i] * a[i]; }, n);
  const double sxy = np_sum([&](std::size_t i) { return a[i] * xp[i]; }, n);
  const double syy = np_sum([&](std::size_t i) { return xp[i] * xp[i]; }, n);
  if (sxx == 0.0) throw std::invalid_argument("regression: all ticks are zero, the slope is undefined");
  r.slope = sxy / sxx;
  r.intercept = 0.0;
  r.intercept_stderr = 0.0;
  r.r_value = (syy == 0.0) ? 0.0 : std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
  const double b = r.slope;
  const double ssr = np_sum([&](std::size_t i) { return (xp[i] - b * a[i]) * (xp[i] - b * a[i]); }, n);
  // Only the slope is estimated, so one degree of freedom is lost rather than two.
  const double df = dn - 1.0;
  r.std_err = std::sqrt(ssr / df / sxx);
  // An exact fit would divide by zero in the t statistic. A non-zero slope then gets p = 0, a zero
  // slope p = 1.
  if (r.std_err == 0.0) {
    r.p_value = (b == 0.0) ? 1.0 : 0.0;
  } else {
    boost::math::students_t dist(df);
    r.p_value = 2.0 * boost::math::cdf(boost::math::complement(dist, std::abs(b / r.std_err)));
  }
  return r;
}

Summary describe(std::span<const double> x) {
  Summary s{x.size(), kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  if (x.empty()) return s;
  s.mean = mean(x);
  s.std = standard_deviation(x);
  // Must precede the sort; the order statistics keep their initial NaN.
  if (any_nan(x)) return s;
  // One sort serves the extremes and all three quartiles.
  const std::vector<double> v = sorted_copy(x);
  s.min = v.front();
  s.max = v.back();
  s.q25 = percentile_sorted(v, 25.0);
  s.median = percentile_sorted(v, 50.0);
  s.q75 = percentile_sorted(v, 75.0);
  return s;
}

}  // namespace quilta::engine::reduce
