#include "quilta/engine/reduce/pair.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quilta/engine/reduce/fft.hpp"
#include "quilta/engine/reduce/math.hpp"
#include "quilta/stats/numpy_sum.hpp"

namespace quilta::engine::reduce {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require_equal(std::span<const double> x, std::span<const double> y, const char* what) {
  if (x.size() != y.size()) {
    throw std::invalid_argument(std::string(what) + ": the two series differ in length (" +
                                std::to_string(x.size()) + " and " + std::to_string(y.size()) + ")");
  }
}

bool any_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

// Bin labels of numpy.histogram(x, bins) over [min, max].
std::vector<std::size_t> bin_labels(std::span<const double> x, std::size_t bins) {
  const auto [lo_it, hi_it] = std::minmax_element(x.begin(), x.end());
  double lo = *lo_it, hi = *hi_it;
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  std::vector<double> edges(bins + 1);
  const double step = (hi - lo) / static_cast<double>(bins);
  for (std::size_t i = 0; i <= bins; ++i) edges[i] = static_cast<double>(i) * step + lo;
  edges.back() = hi;
  const double norm = static_cast<double>(bins) / (hi - lo);
  std::vector<std::size_t> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double v = x[k];
    auto idx = static_cast<std::size_t>((v - lo) * norm);
    if (idx >= bins) idx = bins - 1;
    if (v < edges[idx]) {
      --idx;
    } else if (v >= edges[idx + 1] && idx != bins - 1) {
      ++idx;
    }
    out[k] = idx;
  }
  return out;
}

// Row sums a_i = sum_j |x_i - x_j| for every i, through one sort and prefix sums.
std::vector<double> abs_row_sums(std::span<const double> x, const std::vector<std::size_t>& order) {
  const std::size_t n = x.size();
  double total = 0.0;
  for (double v : x) total += v;
  std::vector<double> out(n);
  double prefix = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = x[order[k]];
    const double dk = static_cast<double>(k);
    out[order[k]] = (dk * v - prefix) + ((total - prefix - v) - (static_cast<double>(n) - dk - 1.0) * v);
    prefix += v;
  }
  return out;
}

// Sum over all ordered pairs of |x_i - x_j| |y_i - y_j| in O(n log n): in x order, each pair
// i > j contributes (x_i - x_j)(y_i - y_j) sign(y_i - y_j); the sums over earlier j with smaller
// and larger y come from a Fenwick tree over y ranks holding 1, y, x and x y.
double abs_product_sum(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  std::vector<std::size_t> ox(n), oy(n);
  for (std::size_t i = 0; i < n; ++i) ox[i] = oy[i] = i;
  std::stable_sort(ox.begin(), ox.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::stable_sort(oy.begin(), oy.end(), [&](std::size_t a, std::size_t b) { return y[a] < y[b]; });
  // Dense ranks of y, 1-based; equal values share a rank so ties count on neither side.
  std::vector<std::size_t> rank(n);
  std::size_t r = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || y[oy[k]] != y[oy[k - 1]]) ++r;
    rank[oy[k]] = r;
  }
  const std::size_t size = r;
  std::vector<std::array<double, 4>> tree(size + 1, {0.0, 0.0, 0.0, 0.0});
  auto add = [&](std::size_t pos, const std::array<double, 4>& v) {
    for (; pos <= size; pos += pos & (~pos + 1)) {
      for (int c = 0; c < 4; ++c) tree[pos][c] += v[c];
    }
  };
  auto prefix = [&](std::size_t pos) {
    std::array<double, 4> s{0.0, 0.0, 0.0, 0.0};
    for (; pos > 0; pos -= pos & (~pos + 1)) {
      for (int c = 0; c < 4; ++c) s[c] += tree[pos][c];
    }
    return s;
  };
  std::array<double, 4> all{0.0, 0.0, 0.0, 0.0};
  double total = 0.0;
  std::size_t k = 0;
  while (k < n) {
    // A run of equal x contributes nothing within itself: query the whole run first.
    std::size_t e = k;
    while (e < n && x[ox[e]] == x[ox[k]]) ++e;
    for (std::size_t q = k; q < e; ++q) {
      const std::size_t i = ox[q];
      const std::array<double, 4> below = prefix(rank[i] - 1);
      const std::array<double, 4> upto = prefix(rank[i]);
      std::array<double, 4> signed_sum;
      for (int c = 0; c < 4; ++c) signed_sum[c] = below[c] - (all[c] - upto[c]);
      // sum_j sign * (x_i y_i - x_i y_j - x_j y_i + x_j y_j)
      total += x[i] * y[i] * signed_sum[0] - x[i] * signed_sum[1] - y[i] * signed_sum[2] + signed_sum[3];
    }
    for (std::size_t q = k; q < e; ++q) {
      const std::size_t i = ox[q];
      const std::array<double, 4> v{1.0, y[i], x[i], x[i] * y[i]};
      add(rank[i], v);
      for (int c = 0; c < 4; ++c) all[c] += v[c];
    }
    k = e;
  }
  return 2.0 * total;
}

// The V-statistic of the squared distance covariance: with a_ij = |x_i - x_j|, row sums a_i and
// total a, (sum a_ij b_ij) / n^2 - 2 (sum a_i b_i) / n^3 + a b / n^4, the sum of the products of
// the double-centred matrices without forming them. Small inputs take the direct double loop,
// larger ones the O(n log n) sort-based sums; both are centred first so the cancellation of the
// three terms works on small numbers.
double dcov_sqr(std::span<const double> x_in, std::span<const double> y_in) {
  const std::size_t n = x_in.size();
  const double mx = mean(x_in), my = mean(y_in);
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = x_in[i] - mx;
    ys[i] = y_in[i] - my;
  }
  const std::span<const double> x(xs), y(ys);
  std::vector<double> ra, rb;
  double cross = 0.0;
  if (n <= 64) {
    ra.assign(n, 0.0);
    rb.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const double a = std::abs(x[i] - x[j]);
        const double b = std::abs(y[i] - y[j]);
        ra[i] += a;
        rb[i] += b;
        cross += a * b;
      }
    }
  } else {
    std::vector<std::size_t> ox(n), oy(n);
    for (std::size_t i = 0; i < n; ++i) ox[i] = oy[i] = i;
    std::sort(ox.begin(), ox.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::sort(oy.begin(), oy.end(), [&](std::size_t a, std::size_t b) { return y[a] < y[b]; });
    ra = abs_row_sums(x, ox);
    rb = abs_row_sums(y, oy);
    cross = abs_product_sum(x, y);
  }
  double sa = 0.0, sb = 0.0, rr = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sa += ra[i];
    sb += rb[i];
    rr += ra[i] * rb[i];
  }
  const double dn = static_cast<double>(n);
  const double v = (cross - 2.0 * rr / dn + sa * sb / (dn * dn)) / (dn * dn);
  // Rounding can leave a tiny negative value where the exact one is 0.
  return std::max(v, 0.0);
}

}  // namespace

double correlation(std::span<const double> x, std::span<const double> y) {
  require_equal(x, y, "correlation");
  if (x.size() < 2) return kNaN;
  const double mx = mean(x), my = mean(y);
  const std::size_t n = x.size();
  const double* a = x.data();
  const double* b = y.data();
  const double sxx = stats::numpy_sum([&](std::size_t i) { return (a[i] - mx) * (a[i] - mx); }, n);
  const double syy = stats::numpy_sum([&](std::size_t i) { return (b[i] - my) * (b[i] - my); }, n);
  const double sxy = stats::numpy_sum([&](std::size_t i) { return (a[i] - mx) * (b[i] - my); }, n);
  if (sxx == 0.0 || syy == 0.0) return kNaN;
  return std::clamp(sxy / std::sqrt(sxx) / std::sqrt(syy), -1.0, 1.0);
}

std::vector<double> cross_correlation(std::span<const double> x, std::span<const double> y) {
  if (x.empty() || y.empty()) return {};
  const double mx = mean(x), sx = standard_deviation(x);
  const double my = mean(y), sy = standard_deviation(y);
  std::vector<double> a(x.size()), b(y.size());
  const double da = sx * static_cast<double>(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) a[i] = (x[i] - mx) / da;
  for (std::size_t i = 0; i < y.size(); ++i) b[i] = (y[i] - my) / sy;
  std::vector<double> out = fft_correlate_full(a, b);
  if (sx == 0.0 || sy == 0.0 || std::isnan(sx) || std::isnan(sy)) {
    std::fill(out.begin(), out.end(), kNaN);
  }
  return out;
}

std::vector<double> convolve(std::span<const double> x, std::span<const double> y) {
  return fft_convolve_full(x, y);
}

std::size_t mutual_information_bins(std::size_t n) {
  const auto b = static_cast<std::size_t>(std::floor(std::sqrt(static_cast<double>(n) / 5.0)));
  return std::max<std::size_t>(b, 1);
}

double mutual_information(std::span<const double> x, std::span<const double> y) {
  require_equal(x, y, "mutual_information");
  const std::size_t n = x.size();
  if (n == 0 || any_nan(x) || any_nan(y)) return kNaN;
  const std::size_t bins = mutual_information_bins(n);
  const std::vector<std::size_t> lx = bin_labels(x, bins), ly = bin_labels(y, bins);
  std::vector<double> joint(bins * bins, 0.0), px(bins, 0.0), py(bins, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    joint[lx[i] * bins + ly[i]] += 1.0;
    px[lx[i]] += 1.0;
    py[ly[i]] += 1.0;
  }
  const double dn = static_cast<double>(n);
  double mi = 0.0;
  for (std::size_t i = 0; i < bins; ++i) {
    for (std::size_t j = 0; j < bins; ++j) {
      const double c = joint[i * bins + j];
      if (c == 0.0) continue;
      mi += c / dn * (std::log(c * dn) - std::log(px[i] * py[j]));
    }
  }
  return std::max(mi, 0.0);
}

double distance_covariance(std::span<const double> x, std::span<const double> y) {
  require_equal(x, y, "distance_covariance");
  if (x.empty()) return kNaN;
  if (any_nan(x) || any_nan(y)) return kNaN;
  return std::sqrt(dcov_sqr(x, y));
}

double distance_variance(std::span<const double> x) { return distance_covariance(x, x); }

double distance_correlation(std::span<const double> x, std::span<const double> y) {
  require_equal(x, y, "distance_correlation");
  if (x.empty() || any_nan(x) || any_nan(y)) return kNaN;
  const double vx = dcov_sqr(x, x), vy = dcov_sqr(y, y);
  if (vx == 0.0 || vy == 0.0) return 0.0;
  return std::sqrt(std::clamp(dcov_sqr(x, y) / std::sqrt(vx * vy), 0.0, 1.0));
}

}  // namespace quilta::engine::reduce
