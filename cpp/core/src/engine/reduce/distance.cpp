/*
 * Builds warping bands and computes distances between two numeric series. A band holds, for each
 * row (element of the first series), a half-open column range [lo, hi) into the second, and
 * dtw_squared_euclidean restricts its alignment to such a band. The other distances hand the
 * lengths and an element callback to shared routines, except sbd, which works on the full
 * cross-correlation.
 */
#include "quilta/engine/reduce/distance.hpp"

#include "quilta/engine/reduce/fft.hpp"

namespace quilta::engine::reduce {

namespace {

// numpy.round(v, 2): half to even on the scaled value.
double round2(double v) { return std::nearbyint(v * 100.0) / 100.0; }

}  // namespace

WarpBand full_band(std::size_t n, std::size_t m) {
  return WarpBand{std::vector<std::size_t>(n, 0), std::vector<std::size_t>(n, m)};
}

// The length difference is added to the radius on one side only, so the last cell stays reachable.
// With n = 3, m = 5, radius 1 the width is 3: row 0 gets [0, 4) and row 2 gets [1, 5), which
// includes the end cell (2, 4).
WarpBand sakoe_chiba_band(std::size_t n, std::size_t m, std::int64_t radius) {
  if (radius < 0) throw std::invalid_argument("sakoe_chiba_dtw: the radius must not be negative");
  const auto r = static_cast<std::size_t>(radius);
  WarpBand b{std::vector<std::size_t>(n), std::vector<std::size_t>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    if (n <= m) {
      const std::size_t width = m - n + r;
      // Indices are unsigned, so the comparison has to come before the subtraction or early rows
      // would wrap around.
      b.lo[i] = i > r ? i - r : 0;
      b.hi[i] = std::min(m, i + width + 1);
    } else {
      const std::size_t width = n - m + r;
      b.lo[i] = i > width ? i - width : 0;
      b.hi[i] = std::min(m, i + r + 1);
    }
  }
  return b;
}

WarpBand itakura_band(std::size_t n, std::size_t m, double max_slope, double center_offset_percentage) {
  // The negated comparison also rejects NaN.
  if (!(max_slope >= 1.0) || !std::isfinite(max_slope)) {
    throw std::invalid_argument("itakura_parallelogram_dtw: the slope constraint must be a finite number >= 1");
  }
  if (!std::isfinite(center_offset_percentage)) {
    throw std::invalid_argument("itakura_parallelogram_dtw: the centre offset must be finite");
  }
  WarpBand b{std::vector<std::size_t>(n, 0), std::vector<std::size_t>(n, 0)};
  if (n == 0 || m == 0) return b;
  // Row range [lb[j], ub[j]) of every column j, as tslearn builds its mask.
  const double ratio = static_cast<double>(n) / static_cast<double>(m);
  const double smax = max_slope * ratio;
  const double smin = ratio / max_slope;
  const double last_row = static_cast<double>(n - 1);
  const double last_col = static_cast<double>(m - 1);
  std::vector<std::int64_t> lb(m), ub(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double dj = static_cast<double>(j);
    // Rounding to two decimals first keeps floating-point noise from pushing ceil or floor to the
    // next row. For n = m = 5 and slope 2, column 2 gives lower max(1, 0) = 1 and upper min(4, 3)
    // + 1 = 4, so it admits rows 1 to 3.
    const double lower = std::ceil(std::max(round2(smin * dj), round2(last_row - smax * last_col + smax * dj)));
    const double upper = std::floor(std::min(round2(smax * dj), round2(last_row - smin * last_col + smin * dj)) + 1.0);
    lb[j] = std::clamp<std::int64_t>(static_cast<std::int64_t>(lower), 0, static_cast<std::int64_t>(n));
    ub[j] = std::clamp<std::int64_t>(static_cast<std::int64_t>(upper), 0, static_cast<std::int64_t>(n));
  }
  // A positive offset moves the region towards later columns: with m = 200 and 10 percent the
  // shift is 20, and column 25 takes the bounds of column 5. Sources beyond either end repeat the
  // edge column.
  const auto shift = static_cast<std::int64_t>(std::llround(center_offset_percentage / 100.0 * static_cast<double>(m)));
  if (shift != 0) {
    std::vector<std::int64_t> slb(m), sub(m);
    for (std::size_t j = 0; j < m; ++j) {
      const std::int64_t src = std::clamp<std::int64_t>(static_cast<std::int64_t>(j) - shift, 0,
                                                        static_cast<std::int64_t>(m) - 1);
      slb[j] = lb[static_cast<std::size_t>(src)];
      sub[j] = ub[static_cast<std::size_t>(src)];
    }
    // The copied bounds could cut off the corners where a warping path starts and ends, so the
    // first lower and last upper bound are reopened.
    slb[0] = 0;
    sub[m - 1] = static_cast<std::int64_t>(n);
    lb.swap(slb);
    ub.swap(sub);
  }
  // Columns admitting row i: lb[j] <= i < ub[j]. Both bounds rise with j, so the columns form
  // one run; an empty run leaves the row closed.
  for (std::size_t i = 0; i < n; ++i) {
    const auto ii = static_cast<std::int64_t>(i);
    std::size_t lo = 0;
    while (lo < m && !(lb[lo] <= ii && ii < ub[lo])) ++lo;
    std::size_t hi = lo;
    while (hi < m && lb[hi] <= ii && ii < ub[hi]) ++hi;
    b.lo[i] = lo;
    b.hi[i] = hi;
  }
  return b;
}

double dtw_squared_euclidean(std::span<const double> x, std::span<const double> y, const WarpBand& band) {
  if (band.lo.size() != x.size()) throw std::invalid_argument("dtw: the band does not fit the first series");
  const double d = dtw(x.size(), y.size(), band, [&](std::size_t i, std::size_t j) {
    const double e = x[i] - y[j];
    return e * e;
  });
  // The root is taken once over the accumulated squared differences, not per step.
  return std::sqrt(d);
}

double manhattan(std::span<const double> x, std::span<const double> y) {
  return non_timewarped(x.size(), y.size(), [&](std::size_t i, std::size_t j) { return std::abs(x[i] - y[j]); });
}

double optimal_string_alignment(std::span<const double> x, std::span<const double> y) {
  // Elements match by plain ==, so NaN matches nothing here, not even another NaN.
  return optimal_string_alignment(x.size(), y.size(), [&](std::size_t i, std::size_t j) { return x[i] == y[j]; });
}

double jaro_winkler(std::span<const double> x, std::span<const double> y) {
  return jaro_winkler(x.size(), y.size(), [&](std::size_t i, std::size_t j) { return x[i] == y[j]; });
}

// One minus the largest normalized cross-correlation over all shifts. Scale drops out: {1, 2}
// against {2, 4} has peak 10 and norms sqrt(5) * sqrt(20) = 10, giving 0. The sign counts, so {1}
// against {-1} gives 2.
double sbd(std::span<const double> x, std::span<const double> y) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (x.empty() || y.empty()) return nan;
  double nx = 0.0, ny = 0.0;
  for (double v : x) nx += v * v;
  for (double v : y) ny += v * v;
  const double denom = std::sqrt(nx) * std::sqrt(ny);
  // Catches an all-zero series as well as a NaN norm.
  if (!(denom > 0.0)) return nan;
  const std::vector<double> cc = fft_correlate_full(x, y);
  double best = -std::numeric_limits<double>::infinity();
  for (double c : cc) {
    // std::max(best, c) would silently keep best when c is NaN, hence the explicit test.
    if (std::isnan(c)) return nan;
    best = std::max(best, c);
  }
  return 1.0 - best / denom;
}

}  // namespace quilta::engine::reduce
