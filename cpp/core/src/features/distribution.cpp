#include "quilta/features/distribution.hpp"
#include "quilta/stats/linspace.hpp"
#include "quilta/stats/numpy_moments.hpp"
#include "quilta/stats/numpy_sum.hpp"
#include "quilta/stats/quantiles.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool any_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

// Python's repr of a float, as numpy prints it in its messages.
std::string repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Mean of the values of x for which keep(v) holds (numpy mean of a boolean selection).
template <typename Pred>
double selected_mean(std::span<const double> x, Pred keep) {
  std::vector<double> sel;
  for (double v : x) {
    if (keep(v)) sel.push_back(v);
  }
  return stats::numpy_mean(sel);
}

template <typename Pred>
double selected_sum(std::span<const double> x, Pred keep) {
  std::vector<double> sel;
  for (double v : x) {
    if (keep(v)) sel.push_back(v);
  }
  return pairwise_sum(sel);
}

std::vector<double> first_differences(std::span<const double> x) {
  std::vector<double> d;
  if (x.size() > 1) d.reserve(x.size() - 1);
  for (std::size_t i = 1; i < x.size(); ++i) d.push_back(x[i] - x[i - 1]);
  return d;
}

// Integer arithmetic wraps around as numpy's int64 does.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// ndtr as cephes computes it.
double ndtr(double a) {
  constexpr double kSqrtHalf = 0.70710678118654752440;
  const double x = a * kSqrtHalf;
  const double z = std::fabs(x);
  if (z < kSqrtHalf) return 0.5 + 0.5 * std::erf(x);
  const double y = 0.5 * std::erfc(z);
  return x > 0 ? 1.0 - y : y;
}

std::int64_t crossings(std::span<const double> x, double midline) {
  std::int64_t count = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const bool prev = x[i - 1] <= midline;
    const bool cur = x[i] <= midline;
    if (prev != cur) ++count;
  }
  return count;
}

template <typename Stat>
double tiled_variance(std::span<const double> x, std::int64_t width, Stat stat) {
  const auto w = static_cast<std::size_t>(width);
  const std::size_t windows = x.size() / w;
  std::vector<double> stats(windows);
  for (std::size_t k = 0; k < windows; ++k) stats[k] = stat(x.subspan(k * w, w));
  return variance(stats, 1);
}

template <typename Agg>
std::vector<double> piecewise(std::span<const double> x, std::int64_t segments, Agg agg) {
  std::vector<double> out;
  if (segments <= 0) return out;
  const auto k = static_cast<std::size_t>(segments);
  const std::size_t base = x.size() / k;
  const std::size_t extra = x.size() % k;
  out.reserve(k);
  std::size_t start = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t len = base + (i < extra ? 1 : 0);
    out.push_back(agg(x.subspan(start, len)));
    start += len;
  }
  return out;
}

void check_percent(double q_percent) {
  const double level = q_percent / 100.0;
  if (!(level >= 0.0 && level <= 1.0)) {
    throw std::invalid_argument("Percentiles must be in the range [0, 100]");
  }
}

// Values strictly between the linear percentiles lo_percent and hi_percent.
std::vector<double> trimmed_values(std::span<const double> x, double lo_percent,
                                   double hi_percent) {
  check_percent(lo_percent);
  check_percent(hi_percent);
  const SortedValues sv = sort_values(x);
  double lo = kNaN;
  double hi = kNaN;
  if (sv.nan_count == 0) {
    lo = stats::linear_percentile(sv.values, lo_percent);
    hi = stats::linear_percentile(sv.values, hi_percent);
  }
  std::vector<double> kept;
  for (double v : x) {
    if (v > lo && v < hi) kept.push_back(v);
  }
  return kept;
}

double band_share(std::span<const double> x, double mu, double sig, double p) {
  const double lo = mu - p * sig;
  const double hi = mu + p * sig;
  return selected_sum(x, [&](double v) { return v >= lo && v <= hi; }) /
         static_cast<double>(x.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared numerics
// ---------------------------------------------------------------------------------------

double pairwise_sum(std::span<const double> x) { return stats::numpy_sum(x); }

double mean(std::span<const double> x) { return stats::numpy_mean(x); }

double variance(std::span<const double> x, int ddof) { return stats::numpy_var(x, ddof); }

double std_dev(std::span<const double> x, int ddof) { return std::sqrt(variance(x, ddof)); }

// The middle values are averaged as a sum started at +0.0, as numpy's median does, so a zero
// median is +0.0 even when the middle value is -0.0 (what a division by it gives depends on it).
double median(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  std::vector<double> v(x.begin(), x.end());
  return stats::median_in_place(v);
}

SortedValues sort_values(std::span<const double> x) {
  SortedValues out;
  out.values.reserve(x.size());
  for (double v : x) {
    if (std::isnan(v)) {
      ++out.nan_count;
    } else {
      out.values.push_back(v);
    }
  }
  std::sort(out.values.begin(), out.values.end());
  return out;
}

// ---------------------------------------------------------------------------------------
// Percentile rules
// ---------------------------------------------------------------------------------------

double percentile_nearest(std::span<const double> sorted, double q_percent) {
  const std::size_t n = sorted.size();
  const double h = static_cast<double>(n - 1) * (q_percent / 100.0);
  // nearbyint rounds half to even under the default rounding mode, as numpy.around does.
  const double k = std::clamp(std::nearbyint(h), 0.0, static_cast<double>(n - 1));
  return sorted[static_cast<std::size_t>(k)];
}

double quantile_pandas(std::span<const double> sorted, double level) {
  return stats::linear_percentile(sorted, level * 100.0);
}

bool levels_valid(std::span<const double> levels) {
  return std::all_of(levels.begin(), levels.end(), [](double q) { return q >= 0.0 && q <= 1.0; });
}

// ---------------------------------------------------------------------------------------
// Basic statistics
// ---------------------------------------------------------------------------------------

double sum_values(std::span<const double> x) { return pairwise_sum(x); }

std::int64_t sum_values(std::span<const std::int64_t> x) {
  std::int64_t s = 0;
  for (auto v : x) s = wrap_add(s, v);
  return s;
}

double minimum(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  return *std::min_element(x.begin(), x.end());
}

std::int64_t minimum(std::span<const std::int64_t> x) {
  return *std::min_element(x.begin(), x.end());
}

double maximum(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  return *std::max_element(x.begin(), x.end());
}

std::int64_t maximum(std::span<const std::int64_t> x) {
  return *std::max_element(x.begin(), x.end());
}

double central_moment(std::span<const double> x, std::int64_t order) {
  if (x.empty()) return kNaN;
  if (order == 0) return 1.0;
  if (order == 1) return 0.0;
  // scipy's exponentiation by squaring, so that the powers round as scipy's do.
  std::vector<std::int64_t> chain{order};
  std::int64_t cur = order;
  while (cur > 2) {
    cur = (cur % 2) ? (cur - 1) / 2 : cur / 2;
    chain.push_back(cur);
  }
  const double m = mean(x);
  std::vector<double> s(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double a0 = x[i] - m;
    double p = chain.back() == 1 ? a0 : a0 * a0;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
      p = p * p;
      if (*it % 2) p *= a0;
    }
    s[i] = p;
  }
  return stats::numpy_mean(s);
}

double skewness(std::span<const double> x) {
  const double m = mean(x);
  const double m2 = central_moment(x, 2);
  const double m3 = central_moment(x, 3);
  const double eps = std::numeric_limits<double>::epsilon();
  if (m2 <= (eps * m) * (eps * m)) return kNaN;
  return m3 / std::pow(m2, 1.5);
}

double kurtosis(std::span<const double> x) {
  const double m = mean(x);
  const double m2 = central_moment(x, 2);
  const double m4 = central_moment(x, 4);
  const double eps = std::numeric_limits<double>::epsilon();
  if (m2 <= (eps * m) * (eps * m)) return kNaN;
  return m4 / std::pow(m2, 2.0) - 3.0;
}

std::vector<double> quantiles(std::span<const double> x, std::span<const double> levels) {
  std::vector<double> out(levels.size(), kNaN);
  const SortedValues sv = sort_values(x);
  if (sv.nan_count > 0 || sv.values.empty()) return out;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    out[i] = stats::linear_quantile(sv.values, levels[i]);
  }
  return out;
}

double quantile_range(std::span<const double> x) {
  const double levels[] = {0.75, 0.25};
  const auto q = quantiles(x, levels);
  return q[0] - q[1];
}

// ---------------------------------------------------------------------------------------
// Change and slope features
// ---------------------------------------------------------------------------------------

double sum_of_change(std::span<const double> x) { return pairwise_sum(first_differences(x)); }

std::int64_t sum_of_change(std::span<const std::int64_t> x) {
  std::int64_t s = 0;
  for (std::size_t i = 1; i < x.size(); ++i) s = wrap_add(s, wrap_sub(x[i], x[i - 1]));
  return s;
}

double absolute_sum_of_changes(std::span<const double> x) {
  auto d = first_differences(x);
  for (auto& v : d) v = std::fabs(v);
  return pairwise_sum(d);
}

std::int64_t absolute_sum_of_changes(std::span<const std::int64_t> x) {
  std::int64_t s = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const std::int64_t d = wrap_sub(x[i], x[i - 1]);
    s = wrap_add(s, d < 0 ? wrap_sub(0, d) : d);
  }
  return s;
}

double mean_change(std::span<const double> x) { return stats::numpy_mean(first_differences(x)); }

double mean_abs_change(std::span<const double> x) {
  auto d = first_differences(x);
  for (auto& v : d) v = std::fabs(v);
  return stats::numpy_mean(d);
}

double rate_of_change(std::span<const double> x) {
  return (x[x.size() - 1] - x[0]) / static_cast<double>(x.size());
}

double mean_second_derivative_central(std::span<const double> x) {
  std::vector<double> c;
  for (std::size_t i = 1; i + 1 < x.size(); ++i) {
    c.push_back((x[i - 1] - 2.0 * x[i] + x[i + 1]) / 2.0);
  }
  return stats::numpy_mean(c);
}

double abs_energy(std::span<const double> x) {
  double total = 0.0;
  for (double v : x) total += v * v;
  return total;
}

std::int64_t abs_energy(std::span<const std::int64_t> x) {
  std::int64_t total = 0;
  for (auto v : x) total = wrap_add(total, wrap_mul(v, v));
  return total;
}

double trend_slope(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 2) return kNaN;
  const double xm = static_cast<double>(n - 1) / 2.0;
  const double ym = mean(x);
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - xm;
    sxx += dx * dx;
    sxy += dx * (x[i] - ym);
  }
  return sxy / sxx;
}

// ---------------------------------------------------------------------------------------
// Mean-relative and run features
// ---------------------------------------------------------------------------------------

std::int64_t count_above_mean(std::span<const double> x) {
  const double m = mean(x);
  return std::count_if(x.begin(), x.end(), [m](double v) { return v > m; });
}

std::int64_t count_below_mean(std::span<const double> x) {
  const double m = mean(x);
  return std::count_if(x.begin(), x.end(), [m](double v) { return v < m; });
}

double mean_variance(std::span<const double> x) { return std_dev(x) / mean(x); }

bool large_standard_deviation(std::span<const double> x, double r) {
  return std_dev(x) > r * (maximum(x) - minimum(x));
}

std::int64_t longest_strike_below_mean(std::span<const double> x) {
  if (x.size() < 2) return 0;
  const double m = mean(x);
  std::int64_t best = 0;
  std::int64_t run = 0;
  for (double v : x) {
    run = (v <= m) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

double outlier_segment_count(std::span<const double> x, std::int64_t consecutive) {
  const auto n = static_cast<std::int64_t>(x.size());
  const double windows = static_cast<double>(n - consecutive + 1);
  if (consecutive < 1) return 0.0 / windows;
  const double sigma = std_dev(x);
  const double mu = mean(x);
  const double upper = mu + 2 * sigma;
  const double lower = mu - 2 * sigma;
  std::int64_t count = 0;
  std::int64_t run = 0;
  for (double v : x) {
    run = (v > upper || v < lower) ? run + 1 : 0;
    if (run >= consecutive) ++count;
  }
  return static_cast<double>(count) / windows;
}

// ---------------------------------------------------------------------------------------
// Light-curve percentile features
// ---------------------------------------------------------------------------------------

double flux_percentile_ratio(std::span<const double> x, double lower, double upper) {
  const SortedValues sv = sort_values(x);
  if (sv.nan_count > 0) return kNaN;
  const auto& s = sv.values;
  const double num = percentile_nearest(s, upper) - percentile_nearest(s, lower);
  const double den = percentile_nearest(s, 95) - percentile_nearest(s, 5);
  return num / den;
}

double percent_difference_flux_percentile(std::span<const double> x) {
  const SortedValues sv = sort_values(x);
  if (sv.nan_count > 0) return kNaN;
  const double m = median(x);
  return (percentile_nearest(sv.values, 95) - percentile_nearest(sv.values, 5)) / m;
}

double percent_amplitude(std::span<const double> x) {
  const double m = median(x);
  if (std::isnan(m)) return kNaN;
  double d = 0.0;
  for (double v : x) {
    const double dev = std::fabs(v - m);
    if (std::isnan(dev)) return kNaN;  // inf - inf around an infinite median
    d = std::max(d, dev);
  }
  return d / m;
}

double median_buffer_range_percentage(std::span<const double> x) {
  const double m = median(x);
  const double a = (maximum(x) - minimum(x)) / 10;
  const auto c =
      std::count_if(x.begin(), x.end(), [&](double v) { return v > m - a && v < m + a; });
  return static_cast<double>(c) / static_cast<double>(x.size());
}

double g_skew(std::span<const double> x) {
  const SortedValues sv = sort_values(x);
  if (sv.nan_count > 0) return kNaN;
  const double m = median(x);
  const double p3 = stats::linear_percentile(sv.values, 3);
  const double p97 = stats::linear_percentile(sv.values, 97);
  std::vector<double> low;
  std::vector<double> high;
  for (double v : x) {
    if (v <= p3) low.push_back(v);
    if (v >= p97) high.push_back(v);
  }
  return (median(low) + median(high)) - (2 * m);
}

double log_ndtr(double a) {
  if (std::isnan(a)) return kNaN;
  if (a > 6) return -ndtr(-a);  // log(1 - p) ~ -p for tiny p
  if (a > -20) return std::log(ndtr(a));
  // Asymptotic series of the lower tail, as scipy evaluates it.
  const double log_lhs = -0.5 * a * a - std::log(-a) - 0.5 * std::log(2 * M_PI);
  double last_total = 0.0;
  double rhs = 1.0;
  double numerator = 1.0;
  double denom_factor = 1.0;
  const double denom_cons = 1.0 / (a * a);
  double sign = 1.0;
  int i = 0;
  while (std::fabs(last_total - rhs) > std::numeric_limits<double>::epsilon()) {
    i += 1;
    last_total = rhs;
    sign = -sign;
    denom_factor *= denom_cons;
    numerator *= 2 * i - 1;
    rhs += sign * numerator * denom_factor;
  }
  return log_lhs + std::log(rhs);
}

double anderson_darling_statistic(std::span<const double> x) {
  const std::size_t n = x.size();
  SortedValues sv = sort_values(x);
  std::vector<double> y = std::move(sv.values);
  y.resize(n, kNaN);  // NaN sorts last, as in numpy
  const double xbar = mean(x);
  const double s = std_dev(x, 1);
  const double dn = static_cast<double>(n);
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = (y[i] - xbar) / s;
  std::vector<double> terms(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double weight = (2.0 * static_cast<double>(i + 1) - 1.0) / dn;
    terms[i] = weight * (log_ndtr(w[i]) + log_ndtr(-w[n - 1 - i]));
  }
  return -dn - pairwise_sum(terms);
}

double anderson_darling_score(double a2) { return 1 / (1.0 + std::exp(-10 * (a2 - 0.3))); }

// ---------------------------------------------------------------------------------------
// Shape and dispersion features
// ---------------------------------------------------------------------------------------

double coefficient_variation(std::span<const double> x, double k) {
  return std::pow(std_dev(x), k) / std::pow(mean(x), k);
}

double mean_abs_dev(std::span<const double> x) {
  const double m = mean(x);
  std::vector<double> d(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) d[i] = std::fabs(x[i] - m);
  return stats::numpy_mean(d);
}

double trimmed_mean(std::span<const double> x, std::int64_t lowercut) {
  if (any_nan(x)) return kNaN;  // scipy propagates NaN before it looks at the cut
  const auto n = static_cast<std::int64_t>(x.size());
  const std::int64_t uppercut = n - lowercut;
  if (lowercut > uppercut) throw std::invalid_argument("Proportion too big.");
  if (lowercut < 0) {
    throw std::invalid_argument("kth(=" + std::to_string(uppercut - 1) + ") out of bounds (" +
                                std::to_string(n) + ")");
  }
  const std::vector<double> y = sort_values(x).values;
  return mean(std::span<const double>(y).subspan(static_cast<std::size_t>(lowercut),
                                                 static_cast<std::size_t>(uppercut - lowercut)));
}

double moments(std::span<const double> x, std::int64_t order) {
  return central_moment(x, order) / std_dev(x);
}

std::vector<double> histogram_edges_auto(std::span<const double> x, bool integer_data) {
  const double mn = minimum(x);
  const double mx = maximum(x);
  if (!(std::isfinite(mn) && std::isfinite(mx))) {
    throw std::invalid_argument("autodetected range of [" + repr(mn) + ", " + repr(mx) +
                                "] is not finite");
  }
  double first = mn;
  double last = mx;
  if (first == last) {
    first -= 0.5;
    last += 0.5;
  }
  const double n = static_cast<double>(x.size());
  const double ptp = mx - mn;
  const SortedValues sv = sort_values(x);
  const double iqr =
      stats::linear_percentile(sv.values, 75) - stats::linear_percentile(sv.values, 25);
  const double fd = 2.0 * iqr * std::pow(n, -1.0 / 3.0);
  const double sturges = ptp / (std::log2(n) + 1.0);
  const double sqrt_bw = ptp / std::sqrt(n);
  // Python's max / min keep the first argument unless the second is strictly beyond it.
  const double fd_corrected = (sqrt_bw / 2 > fd) ? sqrt_bw / 2 : fd;
  double width = (sturges < fd_corrected) ? sturges : fd_corrected;
  std::size_t bins = 1;
  if (width != 0.0) {
    if (integer_data && width < 1) width = 1;
    bins = static_cast<std::size_t>(std::ceil((last - first) / width));
  }
  auto edges = stats::linspace(first, last, bins + 1);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    if (edges[i] >= edges[i + 1]) {
      throw std::invalid_argument("Too many bins for data range. Cannot create " +
                                  std::to_string(bins) + " finite-sized bins.");
    }
  }
  return edges;
}

std::vector<std::int64_t> histogram_counts(std::span<const double> x,
                                           std::span<const double> edges) {
  const std::size_t bins = edges.size() - 1;
  std::vector<std::int64_t> counts(bins, 0);
  for (double v : x) {
    if (!(v >= edges.front() && v <= edges.back())) continue;
    auto k =
        static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()) -
        1;
    if (k >= bins) k = bins - 1;  // the last bin holds its right edge
    ++counts[k];
  }
  return counts;
}

double histogram_mode(std::span<const double> x, std::span<const double> edges) {
  const auto counts = histogram_counts(x, edges);
  const std::int64_t top = *std::max_element(counts.begin(), counts.end());
  std::vector<double> centres;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == top) centres.push_back((edges[k] + edges[k + 1]) / 2);
  }
  return stats::numpy_mean(centres);
}

double bowley_skewness(std::span<const double> x) {
  const double levels[] = {0.25, 0.5, 0.75};
  const auto q = quantiles(x, levels);
  return (q[2] + q[0] - 2 * q[1]) / (q[2] - q[0]);
}

double pearson_skewness(std::span<const double> x) {
  return 3 * (mean(x) - median(x)) / std_dev(x);
}

double burstiness(std::span<const double> x) {
  const double r = std_dev(x) / mean(x);
  return (r - 1) / (r + 1);
}

double improved_burstiness(std::span<const double> x) {
  const double n = static_cast<double>(x.size());
  const double r = std_dev(x) / mean(x);
  const double up = std::sqrt(n + 1);
  const double down = std::sqrt(n - 1);
  return (up * r - down) / ((up - 2) * r + down);
}

std::array<double, 2> mle_gaussian(std::span<const double> x) {
  if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
    throw std::invalid_argument("The data contains non-finite values.");
  }
  return {mean(x), std_dev(x)};
}

// ---------------------------------------------------------------------------------------
// Proportion and outlier-test features
// ---------------------------------------------------------------------------------------

double proportion_values_zero(std::span<const double> x) {
  const auto c = std::count(x.begin(), x.end(), 0.0);
  return static_cast<double>(c) / static_cast<double>(x.size());
}

double proportion_values_positive(std::span<const double> x) {
  return selected_sum(x, [](double v) { return v > 0; }) / static_cast<double>(x.size());
}

double proportion_within_std_mean(std::span<const double> x, double p) {
  return band_share(x, mean(x), std_dev(x), p);
}

double proportion_within_std_median(std::span<const double> x, double p) {
  // The spread is the interquartile range of the values without NaN.
  const SortedValues sv = sort_values(x);
  double sig = kNaN;
  if (!sv.values.empty()) {
    sig = 1.35 *
          (stats::linear_quantile(sv.values, 0.75) - stats::linear_quantile(sv.values, 0.25));
  }
  return band_share(x, median(x), sig, p);
}

double unique_prop(std::span<const double> x) {
  const SortedValues sv = sort_values(x);
  const auto& s = sv.values;
  std::size_t distinct = sv.nan_count > 0 ? 1 : 0;  // numpy.unique folds NaN into one
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 0 || s[i] != s[i - 1]) ++distinct;
  }
  return static_cast<double>(distinct) / static_cast<double>(x.size());
}

double p_left(std::span<const double> x, double level) {
  const double m = mean(x);
  std::vector<double> d(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) d[i] = std::fabs(x[i] - m);
  const SortedValues sv = sort_values(d);
  if (sv.values.empty()) return kNaN;
  if (!(level >= 0.0 && level <= 1.0)) {
    throw std::invalid_argument("Quantiles must be in the range [0, 1]");
  }
  return stats::linear_quantile(sv.values, level) / std_dev(x);
}

double high_low_mu(std::span<const double> x) {
  const double mu = mean(x);
  const double mhi = selected_mean(x, [mu](double v) { return v > mu; });
  const double mlo = selected_mean(x, [mu](double v) { return v < mu; });
  return (mhi - mu) / (mu - mlo);
}

double std_outlier_test(std::span<const double> x, double lo_percent, double hi_percent) {
  const auto kept = trimmed_values(x, lo_percent, hi_percent);
  return std_dev(kept) / std_dev(x);
}

double mean_outlier_test(std::span<const double> x, double lo_percent, double hi_percent) {
  return mean(trimmed_values(x, lo_percent, hi_percent));
}

// ---------------------------------------------------------------------------------------
// Value transforms
// ---------------------------------------------------------------------------------------

std::vector<double> fisher(std::span<const double> x) {
  constexpr double margin = 1e-8;
  const double lo = margin - 1;
  const double hi = 1 - margin;
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = x[i];
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    out[i] = std::atanh(v);
  }
  return out;
}

std::vector<double> ans_combe(std::span<const double> x) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = 2 * std::sqrt(x[i] + 0.375);
  return out;
}

std::vector<double> logit(std::span<const double> x) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double p = x[i];
    if (p < 0.3 || p > 0.65) {
      out[i] = std::log(p / (1 - p));
    } else {
      // Near one half the ratio form loses precision; scipy switches to log1p there.
      const double s = 2 * (p - 0.5);
      out[i] = std::log1p(s) - std::log1p(-s);
    }
  }
  return out;
}

std::vector<double> differencing(std::span<const double> x) { return first_differences(x); }

std::vector<std::int64_t> differencing(std::span<const std::int64_t> x) {
  std::vector<std::int64_t> d;
  for (std::size_t i = 1; i < x.size(); ++i) d.push_back(wrap_sub(x[i], x[i - 1]));
  return d;
}

std::vector<double> relative_differencing(std::span<const double> x, double floor) {
  const std::size_t n = x.size();
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = std::fabs(x[i]) > floor ? x[i] : floor;
  std::vector<double> r(n);
  for (std::size_t i = 1; i < n; ++i) {
    const double v = (s[i] - s[i - 1]) / s[i - 1];
    r[i] = std::isnan(v) ? v : std::clamp(v, -1e8, 1e8);
  }
  if (n > 0) r[0] = 0.0;
  return r;
}

std::vector<double> box_cox(std::span<const double> x, double lambda, double floor, bool log_only) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x[i];
    const double l = std::log(floor > v ? floor : v);
    out[i] = log_only ? l : (std::exp(l * lambda) - 1) / lambda;
  }
  return out;
}

std::vector<double> cumsum(std::span<const double> x) {
  std::vector<double> out(x.size());
  double acc = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    acc = (i == 0) ? x[0] : acc + x[i];
    out[i] = acc;
  }
  return out;
}

std::vector<std::int64_t> cumsum(std::span<const std::int64_t> x) {
  std::vector<std::int64_t> out(x.size());
  std::int64_t acc = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    acc = wrap_add(acc, x[i]);
    out[i] = acc;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Quantization, tiled windows, crossings, flat spots, pair slopes, piecewise aggregates
// ---------------------------------------------------------------------------------------

std::vector<std::int64_t> quantize(std::span<const double> x, std::int64_t levels) {
  const SortedValues sv = sort_values(x);
  const auto q = static_cast<std::size_t>(levels);
  std::vector<double> curve(q, kNaN);
  if (!sv.values.empty()) {
    for (std::size_t i = 0; i < q; ++i) {
      curve[i] = quantile_pandas(sv.values, static_cast<double>(i) / static_cast<double>(q));
    }
  }
  std::vector<std::int64_t> out(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double z = x[j];
    std::size_t best = 0;
    double best_d = std::fabs(curve[0] - z);
    for (std::size_t k = 1; k < q; ++k) {
      const double d = std::fabs(curve[k] - z);
      if (d < best_d) {
        best_d = d;
        best = k;
      }
    }
    out[j] = static_cast<std::int64_t>(best);
  }
  return out;
}

double stability(std::span<const double> x, std::int64_t width) {
  return tiled_variance(x, width, [](std::span<const double> w) { return mean(w); });
}

double lumpiness(std::span<const double> x, std::int64_t width) {
  return tiled_variance(x, width, [](std::span<const double> w) { return variance(w, 1); });
}

std::int64_t median_crossing_points(std::span<const double> x) { return crossings(x, median(x)); }

std::int64_t mean_crossing_points(std::span<const double> x) { return crossings(x, mean(x)); }

double flat_spots(std::span<const double> x) {
  constexpr std::size_t kBins = 10;
  double mn = kInf;
  double mx = -kInf;
  bool any = false;
  for (double v : x) {
    if (std::isnan(v)) continue;
    if (std::isinf(v)) return kNaN;
    any = true;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  if (!any) return kNaN;
  std::vector<double> edges;
  if (mn == mx) {
    mn -= mn != 0 ? 0.001 * std::fabs(mn) : 0.001;
    mx += mx != 0 ? 0.001 * std::fabs(mx) : 0.001;
    edges = stats::linspace(mn, mx, kBins + 1);
  } else {
    edges = stats::linspace(mn, mx, kBins + 1);
    edges[0] -= (mx - mn) * 0.001;
  }
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    if (edges[i] == edges[i + 1]) return kNaN;  // pandas refuses repeated bin edges
  }
  // Bin index of each value as pandas.cut gives it (right-closed, lowest included); -1 for
  // a value without bin, which equals no other value.
  auto label = [&](double v) -> std::int64_t {
    if (std::isnan(v)) return -1;
    auto id = std::lower_bound(edges.begin(), edges.end(), v) - edges.begin();
    if (v == edges[0]) id = 1;
    if (id == 0 || id == static_cast<std::ptrdiff_t>(edges.size())) return -1;
    return id - 1;
  };
  std::int64_t best = 0;
  std::int64_t run = 0;
  std::int64_t prev = -1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::int64_t cur = label(x[i]);
    run = (i > 0 && cur >= 0 && cur == prev) ? run + 1 : 1;
    prev = cur;
    best = std::max(best, run);
  }
  return static_cast<double>(best);
}

double pair_slope_trend(std::span<const double> tail, double divisor) {
  std::int64_t up = 0;
  std::int64_t down = 0;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const double d = tail[i] - tail[i - 1];
    if (d > 0) ++up;
    if (d <= 0) ++down;
  }
  return static_cast<double>(up - down) / divisor;
}

std::vector<double> piecewise_aggregate_mean(std::span<const double> x, std::int64_t segments) {
  return piecewise(x, segments, [](std::span<const double> s) { return mean(s); });
}

std::vector<double> piecewise_aggregate_median(std::span<const double> x, std::int64_t segments) {
  return piecewise(x, segments, [](std::span<const double> s) { return median(s); });
}

}  // namespace quilta::features
