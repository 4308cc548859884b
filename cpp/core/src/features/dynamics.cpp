/*
 * Computes features that depend on the order, spectrum or value distribution of a series:
 * autocorrelation, lag products, entropies, fractal dimensions, cosine and Haar transforms, and
 * symbolic bins. The functions keep no state between calls; they build on one another through
 * returned vectors. Spectral entropies run a density estimate and then the shared entropy sum,
 * permutation and SVD entropy start from the same delay embedding, and the Langevin fixed point
 * feeds a fitted polynomial to a root finder. Bad arguments generally throw, while a series that
 * leaves a result undefined mostly yields NaN.
 */
#include "quilta/features/dynamics.hpp"
#include "quilta/features/series_stats.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

#include "quilta/features/distribution.hpp"
#include "quilta/stats/fft.hpp"
#include "quilta/stats/linspace.hpp"
#include "quilta/stats/numpy_moments.hpp"
#include "quilta/stats/quantiles.hpp"
#include "quilta/linalg/decompositions.hpp"

namespace quilta::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Up to this length the cosine transform is summed directly; longer series go through the
// Fourier transform of the reordered series (O(n log n)).
constexpr std::size_t kDirectCosineLength = 128;

// Several callers test this before sorting or searching for extremes, because NaN compares false
// with everything and breaks the ordering those algorithms rely on.
bool has_nan(Series x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

// An empty series counts as equal, since the predicate, and with it x[0], is never evaluated. A
// leading NaN gives false because NaN differs from itself.
bool all_equal(Series x) {
  return std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; });
}

// Floored modulo: the result lies in 0 .. n-1.
std::size_t wrap_index(std::int64_t i, std::int64_t n) {
  // The remainder takes the sign of i in C++, so negative positions need the shift: -1 % 5 is -1
  // and becomes 4.
  const std::int64_t r = i % n;
  return static_cast<std::size_t>(r < 0 ? r + n : r);
}

// One-sided densities averaged over segments of `nperseg` values stepping by
// nperseg - noverlap, each mean-removed and multiplied by `win`.
std::vector<double> segment_density(Series x, double fs, const std::vector<double>& win,
                                    std::size_t noverlap) {
  // Needs 1 <= nperseg <= x.size() and noverlap < nperseg. The sizes are unsigned, so a longer
  // window would wrap the segment count, and a full overlap would divide by a zero step.
  const std::size_t nperseg = win.size();
  const std::size_t step = nperseg - noverlap;
  // Values at the end that do not fill a segment are left out. For 11 values, nperseg 4 and
  // noverlap 2 the step is 2 and 7 / 2 + 1 = 4 segments start at 0, 2, 4 and 6, so the last value
  // is unused.
  const std::size_t nseg = (x.size() - nperseg) / step + 1;
  const std::size_t bins = nperseg / 2 + 1;
  double wsq = 0.0;
  for (double w : win) wsq += w * w;
  // Dividing by the window's energy as well as fs keeps densities comparable between windows; with
  // a boxcar the energy is simply nperseg.
  const double scale = 1.0 / (fs * wsq);
  std::vector<double> acc(bins, 0.0);
  std::vector<double> seg(nperseg);
  std::vector<std::complex<double>> spectrum(bins);
  // One plan and one pair of buffers serve all segments; seg and spectrum are overwritten on each
  // pass.
  stats::FftPlan plan(nperseg);
  for (std::size_t s = 0; s < nseg; ++s) {
    const Series part = x.subspan(s * step, nperseg);
    const double mu = stats::numpy_mean(part);
    for (std::size_t i = 0; i < nperseg; ++i) seg[i] = (part[i] - mu) * win[i];
    plan.forward_real(seg, spectrum);
    for (std::size_t f = 0; f < bins; ++f) {
      double p = std::norm(spectrum[f]) * scale;
      // A one-sided density folds each negative frequency onto its positive twin, hence the
      // doubling. Bin 0 has no twin, nor has the last bin of an even length: nperseg 4 doubles
      // only bin 1 of 0..2, nperseg 5 doubles bins 1 and 2.
      const bool nyquist = nperseg % 2 == 0 && f == bins - 1;
      if (f > 0 && !nyquist) p *= 2.0;
      acc[f] += p;
    }
  }
  for (double& p : acc) p /= static_cast<double>(nseg);
  return acc;
}

}  // namespace

// ---------------------------------------------------------------- autocorrelation

double auto_correlation(Series x, std::int64_t lag) {
  if (lag < 0) throw std::invalid_argument("lag must be non-negative");
  const std::size_t n = x.size();
  const auto l = static_cast<std::size_t>(lag);
  // This test must precede the allocation below, where n - l would wrap for a lag beyond the
  // length.
  if (n < l || n == 0) return kNaN;
  const double mu = stats::numpy_mean(x);
  std::vector<double> products(n - l);
  for (std::size_t t = 0; t + l < n; ++t) products[t] = (x[t] - mu) * (x[t + l] - mu);
  const double sum_product = pairwise_sum(products);
  const double v = stats::numpy_var_about(x, mu);
  // The limit is absolute, not relative to the mean: a series whose standard deviation is 1e-4 or
  // less is treated as constant.
  if (std::abs(v) <= 1e-8) return kNaN;
  // Averages over the n - l pairs, not over n. For 1, 2, 3, 4 and lag 1 the products sum to 1.25
  // and the variance is 1.25, giving 1.25 / (3 * 1.25) = 1/3.
  return sum_product / (static_cast<double>(n - l) * v);
}

std::vector<double> autocovariance(Series x, bool adjusted) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (n == 0) return out;
  const double mu = stats::numpy_mean(x);
  std::vector<double> d(n);
  for (std::size_t t = 0; t < n; ++t) d[t] = x[t] - mu;
  for (std::size_t k = 0; k < n; ++k) {
    double s = 0.0;
    for (std::size_t t = 0; t + k < n; ++t) s += d[t] * d[t + k];
    out[k] = s / static_cast<double>(adjusted ? n - k : n);
  }
  return out;
}

std::vector<double> autocorrelation_function(Series x, std::size_t nlags) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  // Lags from n upwards have no pairs, so the result can be shorter than nlags + 1 and callers
  // must use its size.
  const std::size_t last = std::min(nlags, n - 1);
  const double mu = stats::numpy_mean(x);
  std::vector<double> d(n);
  for (std::size_t t = 0; t < n; ++t) d[t] = x[t] - mu;
  std::vector<double> gamma(last + 1);
  for (std::size_t k = 0; k <= last; ++k) {
    double s = 0.0;
    for (std::size_t t = 0; t + k < n; ++t) s += d[t] * d[t + k];
    gamma[k] = s / static_cast<double>(n);
  }
  std::vector<double> rho(last + 1);
  // rho[0] is 1 unless the variance is 0, when 0 / 0 turns it into NaN. agg_auto_correlation
  // handles constant series before coming here for that reason.
  for (std::size_t k = 0; k <= last; ++k) rho[k] = gamma[k] / gamma[0];
  return rho;
}

double partial_auto_correlation(Series x, std::int64_t lag) {
  if (lag < 0) throw std::invalid_argument("lag must be non-negative");
  const std::size_t n = x.size();
  const auto l = static_cast<std::size_t>(lag);
  // Tested before lag 0, so a single value gives NaN even there, while longer series have 1.0 at
  // lag 0.
  if (n <= 1 || l >= n) return kNaN;
  if (l == 0) return 1.0;
  // The adjusted form is used, so the lags have different divisors and results are not confined to
  // -1..1.
  const std::vector<double> c = autocovariance(x, true);
  // Levinson-Durbin: phi[k][j] for the order-k predictor, sig[k] its error variance.
  std::vector<double> prev(l + 1, 0.0), cur(l + 1, 0.0);
  cur[1] = c[1] / c[0];
  double sig = c[0] - cur[1] * c[1];
  for (std::size_t k = 2; k <= l; ++k) {
    // The update below reads prev[k - j] while overwriting cur[j], so the order k - 1 coefficients
    // need their own copy. For 1, 2, 3, 4 and lag 2: c is 1.25, 0.4167, -0.75, the first
    // coefficient is 1/3, sig is 1.1111 and the second is (-0.75 - 0.1389) / 1.1111 = -0.8.
    prev = cur;
    double dot = 0.0;
    for (std::size_t j = 1; j < k; ++j) dot += prev[j] * c[k - j];
    cur[k] = (c[k] - dot) / sig;
    for (std::size_t j = 1; j < k; ++j) cur[j] = prev[j] - cur[k] * prev[k - j];
    sig = sig * (1.0 - cur[k] * cur[k]);
  }
  return cur[l];
}

double agg_auto_correlation(Series x, std::int64_t lag, Aggregate agg) {
  if (lag < 0) throw std::invalid_argument("lag must be non-negative");
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  const auto l = static_cast<std::size_t>(lag);
  std::vector<double> list;
  const double v = stats::numpy_var_about(x, stats::numpy_mean(x));
  // Constant series get zeros instead of 0 / 0. all_equal is asked as well because rounding of the
  // mean can leave a constant series with a variance just above 0.
  if (v == 0.0 || n == 1 || all_equal(x)) {
    list.assign(std::min(n, l), 0.0);
  } else {
    const auto rho = autocorrelation_function(x, l);
    // Lag 0 is dropped, as it is 1 by construction and would pull the aggregate up. With lag 0
    // requested the list is empty and the result NaN.
    list.assign(rho.begin() + 1, rho.end());
  }
  const std::size_t k = list.size();
  if (k == 0) return kNaN;
  switch (agg) {
    case Aggregate::median:
      return stats::median_in_place(list);
    case Aggregate::mean:
      return stats::numpy_mean(list);
    case Aggregate::var:
      return stats::numpy_var_about(list, stats::numpy_mean(list));
    case Aggregate::std:
      return std::sqrt(stats::numpy_var_about(list, stats::numpy_mean(list)));
  }
  return kNaN;
}

// ---------------------------------------------------------------- lag products

namespace {

// Averages term(x[i], x[i + lag], x[i + 2 lag]) over the start positions. A non-negative lag uses
// only the starts whose three positions lie inside the series.
template <typename Term>
double lag_product_mean(Series x, std::int64_t lag, Term term) {
  const auto n = static_cast<std::int64_t>(x.size());
  if (n == 0) throw std::invalid_argument("series must not be empty");
  if (2 * lag >= n) throw std::invalid_argument("2 * lag must be below the series length");
  // A negative lag uses all n starts and wraps round the front: with n = 5 and lag -1, start 0
  // reads positions 0, 4 and 3.
  const std::int64_t count = lag >= 0 ? n - 2 * lag : n;
  double s = 0.0;
  for (std::int64_t i = 0; i < count; ++i) {
    const double a = x[static_cast<std::size_t>(i)];
    const double b = x[wrap_index(i + lag, n)];
    const double c = x[wrap_index(i + 2 * lag, n)];
    s += term(a, b, c);
  }
  return s / static_cast<double>(count);
}

}  // namespace

// Swapping the outer values flips the sign of the term, so a series that looks alike in both
// directions averages near 0. For 1, 2, 3, 4 and lag 1 the terms are 16 and 36, giving 26.
double time_reversal_asymmetry_statistic(Series x, std::int64_t lag) {
  return lag_product_mean(x, lag,
                          [](double a, double b, double c) { return c * c * b - b * a * a; });
}

// For 1, 2, 3, 4 and lag 1 this is (1*2*3 + 2*3*4) / 2 = 15.
double c3(Series x, std::int64_t lag) {
  return lag_product_mean(x, lag, [](double a, double b, double c) { return c * b * a; });
}

// Root of the summed squared steps: 1, 3, 2 has steps 2 and -1 and gives sqrt(5). A single value
// has no steps and gives 0 when not normalised.
double cid_ce(Series x, bool normalize) {
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  double mu = 0.0, s = 1.0;
  if (normalize) {
    mu = stats::numpy_mean(x);
    s = std::sqrt(stats::numpy_var_about(x, mu));
    // Without spread the scores cannot be formed; a flat series has no complexity, so 0 is
    // returned rather than NaN.
    if (s == 0.0) return 0.0;
  }
  double acc = 0.0;
  for (std::size_t t = 0; t + 1 < n; ++t) {
    const double d = normalize ? (x[t + 1] - mu) / s - (x[t] - mu) / s : x[t + 1] - x[t];
    acc += d * d;
  }
  return std::sqrt(acc);
}

// ---------------------------------------------------------------- energy and symmetry

int symmetry_looking(Series x, double r) {
  if (x.empty() || has_nan(x)) return 0;
  const double mean_median = std::abs(stats::numpy_mean(x) - median(x));
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  // The comparison is strict, so a constant series yields 0. For 1, 2, 9 mean and median differ by
  // 2 and the range is 8: r = 0.3 gives 1, r = 0.25 gives 0.
  return mean_median < r * (*hi - *lo) ? 1 : 0;
}

double energy_ratio_by_chunks(Series x, std::int64_t num_segments, std::int64_t segment_focus) {
  if (num_segments <= 0 || segment_focus < 0 || segment_focus >= num_segments)
    throw std::invalid_argument("segment_focus must lie in 0 .. num_segments - 1");
  const std::size_t n = x.size();
  std::vector<double> sq(n);
  for (std::size_t i = 0; i < n; ++i) sq[i] = x[i] * x[i];
  const double full = pairwise_sum(sq);
  const auto k = static_cast<std::size_t>(num_segments);
  const auto f = static_cast<std::size_t>(segment_focus);
  // The first `extra` segments take one value more. Ten values in three segments have lengths 4,
  // 3, 3 and starts 0, 4, 7; min(f, extra) counts the longer segments before the focus. With more
  // segments than values the later ones are empty.
  const std::size_t size = n / k, extra = n % k;
  const std::size_t start = f * size + std::min(f, extra);
  const std::size_t len = size + (f < extra ? 1 : 0);
  return pairwise_sum(std::span<const double>(sq).subspan(start, len)) / full;
}

// Relative position at which the running sum of absolute values first reaches the share q. For 1,
// 1, 2 and q = 0.5 that is index 1, reported as 2/3. cum adds in the same order as s, so for
// finite input the last share is exactly 1 and q = 1 is reached.
double index_mass_quantile(Series x, double q) {
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  double s = 0.0;
  for (double v : x) s += std::abs(v);
  if (s == 0.0) return kNaN;
  double cum = 0.0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    cum += std::abs(x[i]);
    if (cum / s >= q) {
      first = i;
      break;
    }
  }
  return static_cast<double>(first + 1) / static_cast<double>(n);
}

// ---------------------------------------------------------------- Langevin drift

std::vector<double> friedrich_coefficients(Series x, int m, int r) {
  if (m < 1) throw std::invalid_argument("order of the polynomial must be at least 1");
  if (r < 1) throw std::invalid_argument("number of bins must be at least 1");
  // Each failure path returns this vector, so the result has m + 1 entries whether or not the fit
  // succeeds.
  const std::vector<double> failure(static_cast<std::size_t>(m) + 1, kNaN);
  const std::size_t n = x.size();
  if (n < 2) return failure;
  // The last value has no next step and so takes no part in the edges or the bins.
  const Series signal = x.first(n - 1);

  std::vector<double> sorted;
  for (double v : signal)
    if (!std::isnan(v)) sorted.push_back(v);
  if (sorted.empty()) return failure;
  std::sort(sorted.begin(), sorted.end());

  // Equal-frequency bin edges at the quantiles 0, 1/r, ..., 1; they must be distinct
  // (two edges, r == 1, may coincide).
  const auto n_edges = static_cast<std::size_t>(r) + 1;
  std::vector<double> edges(n_edges);
  for (std::size_t i = 0; i < n_edges; ++i)
    edges[i] =
        stats::linear_percentile(sorted, stats::linspace_at(0.0, 1.0, n_edges, i) * 100.0);
  if (std::any_of(edges.begin(), edges.end(), [](double e) { return !std::isfinite(e); }))
    return failure;
  // Repeated edges would leave bins of zero width, which happens when one value fills a large
  // share of the signal.
  if (n_edges != 2) {
    std::vector<double> distinct = edges;
    std::sort(distinct.begin(), distinct.end());
    if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) return failure;
  }

  // Per-bin means of the signal and of its next step; a bin is right-closed and the
  // lowest edge belongs to the first bin.
  const auto bins = static_cast<std::size_t>(r);
  std::vector<double> sum_x(bins, 0.0), sum_y(bins, 0.0);
  std::vector<std::size_t> cnt_x(bins, 0), cnt_y(bins, 0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double v = signal[i];
    if (std::isnan(v)) continue;
    std::size_t id = 0;
    while (id < n_edges && edges[id] < v) ++id;
    // The scan stops at index 0 for a value on the lowest edge, which would put it outside. For
    // the signal 1, 2, 3, 4 and r = 2 the edges are 1, 2.5, 4: 1 and 2 fall in the first bin, 3
    // and 4 in the second. It also keeps a single bin with coinciding edges filled.
    if (v == edges[0]) id = 1;
    if (id == 0 || id == n_edges) continue;
    const std::size_t b = id - 1;
    sum_x[b] += v;
    ++cnt_x[b];
    const double d = x[i + 1] - x[i];
    // A NaN successor removes only the step; the value itself still counts towards the bin's mean
    // position. Hence the two separate counters.
    if (!std::isnan(d)) {
      sum_y[b] += d;
      ++cnt_y[b];
    }
  }
  std::vector<double> xs, ys;
  for (std::size_t b = 0; b < bins; ++b) {
    if (cnt_x[b] == 0 || cnt_y[b] == 0) continue;
    xs.push_back(sum_x[b] / static_cast<double>(cnt_x[b]));
    ys.push_back(sum_y[b] / static_cast<double>(cnt_y[b]));
  }
  const std::size_t rows = xs.size();
  if (rows == 0) return failure;

  // Least squares on the column-scaled Vandermonde matrix with the singular-value cut-off
  // rows * eps, giving the minimum-norm solution when fewer bins than coefficients remain.
  const auto cols = static_cast<std::size_t>(m) + 1;
  // Powers fall from left to right, the last column being 1. The coefficients therefore come out
  // highest power first, the order max_real_root reads.
  Eigen::MatrixXd lhs(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    double p = 1.0;
    for (std::size_t j = 0; j < cols; ++j) {
      lhs(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(cols - 1 - j)) = p;
      p *= xs[i];
    }
  }
  // Scaling the columns to length 1 keeps high powers from dominating the singular-value cut-off.
  // A column of norm 0, as from a single bin with mean 0, cannot be scaled and counts as failure.
  // The scale is divided out of the solution at the end.
  Eigen::VectorXd scale = lhs.colwise().norm().transpose();
  for (Eigen::Index j = 0; j < scale.size(); ++j)
    if (!(scale(j) > 0.0) || !std::isfinite(scale(j))) return failure;
  for (Eigen::Index j = 0; j < lhs.cols(); ++j) lhs.col(j) /= scale(j);
  if (!lhs.allFinite()) return failure;
  Eigen::VectorXd rhs =
      Eigen::Map<const Eigen::VectorXd>(ys.data(), static_cast<Eigen::Index>(rows));
  if (!rhs.allFinite()) return failure;
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(lhs, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(static_cast<double>(rows) * std::numeric_limits<double>::epsilon());
  const Eigen::VectorXd c = svd.solve(rhs);
  std::vector<double> out(cols);
  for (std::size_t j = 0; j < cols; ++j)
    out[j] = c(static_cast<Eigen::Index>(j)) / scale(static_cast<Eigen::Index>(j));
  return out;
}

// Takes coefficients with the highest power first. Any non-finite coefficient gives NaN, which is
// how a failed fit passes through max_langevin_fixed_point.
double max_real_root(std::span<const double> coeffs) {
  if (std::any_of(coeffs.begin(), coeffs.end(), [](double c) { return !std::isfinite(c); }))
    return kNaN;
  std::size_t first = 0;
  while (first < coeffs.size() && coeffs[first] == 0.0) ++first;
  // Must come before the backward scan, which has no lower bound of its own and relies on a
  // non-zero coefficient to stop.
  if (first == coeffs.size()) return kNaN;
  std::size_t last = coeffs.size() - 1;
  while (coeffs[last] == 0.0) --last;
  // Trailing zeros mean a root at 0, which is factored out and remembered here. For 1, 1, 0 the
  // remaining root is -1 and best starts at 0, so the answer is 0.
  const bool zero_root = last + 1 < coeffs.size();
  const std::size_t degree = last - first;
  double best = zero_root ? 0.0 : -std::numeric_limits<double>::infinity();
  if (degree == 0) return zero_root ? 0.0 : kNaN;
  // Eigenvalues of the companion matrix, as numpy.roots computes them.
  const auto d = static_cast<Eigen::Index>(degree);
  // For 1, -3, 2 the first row is 3, -2 with a 1 below the diagonal; the eigenvalues 2 and 1 are
  // the roots and 2 is returned.
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(d, d);
  for (Eigen::Index j = 0; j < d; ++j)
    companion(0, j) = -coeffs[first + 1 + static_cast<std::size_t>(j)] / coeffs[first];
  for (Eigen::Index i = 1; i < d; ++i) companion(i, i - 1) = 1.0;
  Eigen::EigenSolver<Eigen::MatrixXd> solver(companion, false);
  if (solver.info() != Eigen::Success) return kNaN;
  const auto values = solver.eigenvalues();
  // Real parts of complex roots compete as well: 1, 0, 1 has the roots i and -i and yields about
  // 0, not NaN.
  for (Eigen::Index i = 0; i < values.size(); ++i) best = std::max(best, values(i).real());
  return best;
}

double max_langevin_fixed_point(Series x, int m, int r) {
  const auto c = friedrich_coefficients(x, m, r);
  return max_real_root(c);
}

// ---------------------------------------------------------------- entropies

double approximate_entropy(Series x, int m, double r) {
  if (m < 1) throw std::invalid_argument("template length m must be at least 1");
  const std::size_t n = x.size();
  const auto mm = static_cast<std::size_t>(m);
  // With n > m both template lists have at least one entry, so the divisions in phi are defined.
  if (n <= mm) return kNaN;
  // Templates of length m: i = 0 .. n-m; of length m+1: i = 0 .. n-m-1. Two templates match
  // when the first values are within r and no later value pair is more than r apart (a NaN
  // first difference never matches; later NaN differences are passed over). All pairs on
  // one diagonal (i, i + delta) are settled in one backward sweep.
  const std::size_t n1 = n - mm + 1, n2 = n - mm;
  std::vector<double> cnt1(n1, 0.0), cnt2(n2, 0.0);
  for (std::size_t delta = 0; delta < n1; ++delta) {
    std::size_t run = 0;  // consecutive not-too-far pairs starting at t + 1
    for (std::size_t t = n - delta; t-- > 0;) {
      const double diff = std::abs(x[t] - x[t + delta]);
      const bool within = diff <= r;
      // Position t matches at length m when its own pair is within r and at least m - 1 pairs
      // after it are not too far apart. The length m + 1 test below needs m such followers, so the
      // same run serves both.
      if (within && t + delta < n1 && run + 1 >= mm) {
        cnt1[t] += 1.0;
        // A match counts for both templates. At delta 0 the two are the same template, so it is
        // counted once; this self-match keeps the counts above 0 for non-NaN data with r >= 0, and
        // the logarithms finite.
        if (delta > 0) cnt1[t + delta] += 1.0;
      }
      if (within && t + delta < n2 && run >= mm) {
        cnt2[t] += 1.0;
        if (delta > 0) cnt2[t + delta] += 1.0;
      }
      // Updated after both tests, because run has to describe the pairs from t + 1 on while
      // position t is judged. Asking diff > r lets a NaN difference extend the run.
      run = diff > r ? 0 : run + 1;
    }
  }
  auto phi = [](const std::vector<double>& cnt) {
    const double total = static_cast<double>(cnt.size());
    double s = 0.0;
    for (double c : cnt) s += std::log(c / total);
    return (1.0 / total) * s;
  };
  return std::abs(phi(cnt2) - phi(cnt1));
}

// Weights need not sum to 1, so counts, densities and singular values can be passed directly. 1,
// 1, 2 becomes 0.25, 0.25, 0.5 and gives 1.5 bits. Weights that are all 0 give 0 / 0 and hence
// NaN.
double shannon_entropy_bits(std::span<const double> weights) {
  double total = 0.0;
  for (double w : weights) total += w;
  double s = 0.0;
  for (double w : weights) {
    const double p = w / total;
    // An empty bin adds nothing (p log p -> 0); NaN shares still propagate.
    if (p == 0.0) continue;
    s += p * std::log2(p);
  }
  return -s;
}

std::vector<double> periodogram_density(Series x, double fs) {
  if (x.empty()) return {};
  // A window of ones as long as the series makes segment_density take exactly one segment.
  const std::vector<double> boxcar(x.size(), 1.0);
  return segment_density(x, fs, boxcar, 0);
}

std::vector<double> welch_density(Series x, double fs, std::size_t nperseg) {
  if (x.empty()) return {};
  if (nperseg == 0) nperseg = 256;
  // Capping at the series length meets the precondition of segment_density. The half overlap below
  // is always smaller than the segment, so the step stays at least 1.
  nperseg = std::min(nperseg, x.size());
  // Periodic Hann window, computed as 0.5 + 0.5 cos(-pi + j * 2 pi / nperseg).
  std::vector<double> win(nperseg, 1.0);
  // For length 1 the formula would give the weight 0 and with it zero window energy, so the 1.0
  // stays. Length 4 gives 0, 0.5, 1, 0.5.
  if (nperseg > 1) {
    for (std::size_t j = 0; j < nperseg; ++j)
      win[j] =
          0.5 + 0.5 * std::cos(
                          stats::linspace_at(-std::numbers::pi, std::numbers::pi, nperseg + 1, j));
  }
  return segment_density(x, fs, win, nperseg / 2);
}

double fft_spectral_entropy(Series x, double fs, bool normalize) {
  // A constant series has no power once its mean is removed; rounding of that mean must not
  // leave noise densities behind.
  if (x.empty() || all_equal(x)) return kNaN;
  const auto p = periodogram_density(x, fs);
  const double h = shannon_entropy_bits(p);
  // The divisor is the entropy of a flat spectrum over all bins. Eight values have five bins, so h
  // is divided by log2(5).
  return normalize ? h / std::log2(static_cast<double>(p.size())) : h;
}

double welch_spectral_entropy(Series x, double fs, std::size_t nperseg, bool normalize) {
  // A constant series has no power once its mean is removed; rounding of that mean must not
  // leave noise densities behind.
  if (x.empty() || all_equal(x)) return kNaN;
  const auto p = welch_density(x, fs, nperseg);
  const double h = shannon_entropy_bits(p);
  return normalize ? h / std::log2(static_cast<double>(p.size())) : h;
}

// ---------------------------------------------------------------- delay embeddings

std::vector<double> time_delay_embed(Series x, std::int64_t order, std::int64_t delay) {
  const auto n = static_cast<std::int64_t>(x.size());
  if (order * delay > n)
    throw std::invalid_argument("Error: order * delay should be lower than len(x)");
  if (delay < 1) throw std::invalid_argument("Delay has to be at least 1.");
  if (order < 2) throw std::invalid_argument("Order has to be at least 2.");
  // order * delay <= n with delay >= 1 leaves at least one row, which lets callers use the matrix
  // without an empty check. Six values with order 3 and delay 2 give two rows: positions 0, 2, 4
  // and 1, 3, 5.
  const auto rows = static_cast<std::size_t>(n - (order - 1) * delay);
  const auto cols = static_cast<std::size_t>(order);
  const auto d = static_cast<std::size_t>(delay);
  std::vector<double> out(rows * cols);
  for (std::size_t j = 0; j < rows; ++j)
    for (std::size_t k = 0; k < cols; ++k) out[j * cols + k] = x[j + k * d];
  return out;
}

std::vector<double> reverse_time_delay_embed(std::span<const double> matrix, std::size_t rows,
                                             std::size_t cols, std::int64_t ts_len,
                                             std::int64_t order) {
  if (ts_len < 1) throw std::invalid_argument("Time series has to be positive integer.");
  if (matrix.size() != rows * cols)
    throw std::invalid_argument("matrix size does not match its shape");
  const auto len = static_cast<std::size_t>(ts_len);
  // An order of 0 or below visits no columns, so the whole result stays NaN.
  const std::size_t k_max = order > 0 ? static_cast<std::size_t>(order) : 0;
  std::vector<double> out(len, kNaN);
  for (std::size_t t = 0; t < len; ++t) {
    double s = 0.0;
    std::size_t count = 0;
    // Entry (row, k) of a delay-1 embedding came from position row + k, so each output averages
    // one anti-diagonal. For rows (1, 2), (2, 3), (3, 4), position 1 averages the 2 of row 1 and
    // the 2 of row 0.
    for (std::size_t k = 0; k < k_max && k <= t; ++k) {
      const std::size_t row = t - k;
      // Rows past the end are passed over before the column is checked, so the exception arises
      // only for a row that exists.
      if (row >= rows) continue;
      if (k >= cols)
        throw std::out_of_range("index " + std::to_string(k) +
                                " is out of bounds for axis 1 with size " + std::to_string(cols));
      s += matrix[row * cols + k];
      ++count;
    }
    if (count > 0) out[t] = s / static_cast<double>(count);
  }
  return out;
}

double perm_entropy(Series x, std::int64_t order, std::int64_t delay, bool normalize) {
  const auto e = time_delay_embed(x, order, delay);
  const auto cols = static_cast<std::size_t>(order);
  const std::size_t rows = e.size() / cols;
  // Ordinal pattern of each row: positions by ascending value, ties by position, NaN last.
  auto before = [](double a, double b) { return (!std::isnan(a) && std::isnan(b)) || a < b; };
  std::vector<std::int64_t> patterns(rows * cols);
  std::vector<std::int64_t> idx(cols);
  for (std::size_t j = 0; j < rows; ++j) {
    const double* row = &e[j * cols];
    // The positions are reset for each row, because a stable sort of the previous row's order
    // would break ties by that order.
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::int64_t a, std::int64_t b) { return before(row[a], row[b]); });
    std::copy(idx.begin(), idx.end(), patterns.begin() + static_cast<std::ptrdiff_t>(j * cols));
  }
  // Count distinct patterns in the order of their base-`order` codes (last position most
  // significant).
  std::vector<std::size_t> rank(rows);
  std::iota(rank.begin(), rank.end(), 0);
  // Equal patterns compare false both ways. After sorting, the first rank that compares greater
  // therefore ends a run of identical patterns.
  auto code_less = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = cols; k-- > 0;) {
      const auto pa = patterns[a * cols + k], pb = patterns[b * cols + k];
      if (pa != pb) return pa < pb;
    }
    return false;
  };
  std::sort(rank.begin(), rank.end(), code_less);
  std::vector<double> counts;
  for (std::size_t i = 0; i < rows;) {
    std::size_t j = i + 1;
    while (j < rows && !code_less(rank[i], rank[j])) ++j;
    counts.push_back(static_cast<double>(j - i));
    i = j;
  }
  // For 4, 7, 9, 10, 6, 11, 3 with order 3 and delay 1 the five rows hold three patterns with
  // counts 2, 2 and 1, about 1.522 bits. Normalising divides by log2(3!), giving about 0.589.
  double pe = shannon_entropy_bits(counts);
  if (normalize) {
    double factorial = 1.0;
    for (std::int64_t k = 2; k <= order; ++k) factorial *= static_cast<double>(k);
    pe /= std::log2(factorial);
  }
  return pe;
}

double svd_entropy(Series x, std::int64_t order, std::int64_t delay, bool normalize) {
  const auto e = time_delay_embed(x, order, delay);
  const auto cols = static_cast<Eigen::Index>(order);
  const auto rows = static_cast<Eigen::Index>(e.size()) / cols;
  // A view on e without a copy, so e has to stay alive and unresized while it is in use. Row-major
  // order matches how time_delay_embed lays out its rows.
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> m(
      e.data(), rows, cols);
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m);
  const Eigen::VectorXd w = svd.singularValues();
  double h = shannon_entropy_bits({w.data(), static_cast<std::size_t>(w.size())});
  // Uses log2(order) even when there are fewer rows than columns and so fewer singular values.
  if (normalize) h /= std::log2(static_cast<double>(order));
  return h;
}

// ---------------------------------------------------------------- fractal dimensions

double petrosian_fd(Series x) {
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  std::size_t n_delta = 0;
  // Pairs of consecutive differences (diff[i], diff[i+1]) for i = 0 .. n-4.
  for (std::size_t i = 0; i + 3 < n; ++i) {
    const double a = x[i + 1] - x[i];
    const double b = x[i + 2] - x[i + 1];
    // Only a strict change of sign counts; a flat step makes the product 0.
    if (b * a < 0.0) ++n_delta;
  }
  const double nn = static_cast<double>(n);
  const double ln = std::log10(nn);
  // Without sign changes the second logarithm is 0 and the result is 1 for n >= 2. For 1, 3, 2, 4,
  // 3 two changes give 0.699 / (0.699 - 0.0645), about 1.10.
  return ln / (ln + std::log10(nn / (nn + 0.4 * static_cast<double>(n_delta))));
}

double katz_fd(Series x) {
  const std::size_t n = x.size();
  if (n < 2) return kNaN;
  std::vector<double> dists(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) dists[i] = std::abs(x[i + 1] - x[i]);
  const double ll = pairwise_sum(dists);
  const double mean_step = ll / static_cast<double>(n - 1);
  const double ln = std::log10(ll / mean_step);
  double d = std::abs(x[1] - x[0]);
  // d is the largest distance from the first value. A NaN distance has to be taken explicitly,
  // since v > d would skip it, and it then ends the loop so that the result is NaN.
  for (std::size_t i = 2; i < n && !std::isnan(d); ++i) {
    const double v = std::abs(x[i] - x[0]);
    if (std::isnan(v) || v > d) d = v;
  }
  // ll / mean_step is the number of steps. A steady climb such as 0, 1, 2 has d equal to ll, so
  // the second logarithm vanishes and the dimension is 1.
  return ln / (ln + std::log10(d / ll));
}

// ---------------------------------------------------------------- spectrum moments

std::vector<double> rfft_abs(Series x) {
  if (x.empty()) throw std::invalid_argument("series must not be empty");
  return fft_coefficient_abs(x);
}

double spectrum_moment(std::span<const double> y, SpectrumMoment kind) {
  double total = 0.0;
  for (double v : y) total += v;
  // Moments are taken over bin numbers, not physical frequencies, with y scaled to sum 1. For y =
  // 1, 2, 1 the centroid is 1, the second moment 1.5 and the variance 0.5.
  auto moment = [&](int order) {
    double s = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) s += y[k] * std::pow(static_cast<double>(k), order);
    return s / total;
  };
  const double c = moment(1);
  if (kind == SpectrumMoment::centroid) return c;
  const double m2 = moment(2);
  const double v = m2 - c * c;
  if (kind == SpectrumMoment::variance) return v;
  // Skew and kurtosis divide by powers of the variance, so a narrow spectrum gives NaN. Centroid
  // and variance have already returned and are not affected. Exactly 0.5 passes: y = 1, 2, 1 has
  // skew 0 and kurtosis 2.
  if (v < 0.5) return kNaN;
  const double m3 = moment(3);
  if (kind == SpectrumMoment::skew) return (m3 - 3.0 * c * v - c * c * c) / std::pow(v, 1.5);
  const double m4 = moment(4);
  return (m4 - 4.0 * c * m3 + 6.0 * m2 * c * c - 3.0 * std::pow(c, 4)) / (v * v);
}

// ---------------------------------------------------------------- simple values

std::vector<double> z_score(Series x) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  // Tested first because rounding of the mean can give a constant series a tiny spread.
  if (n == 0 || all_equal(x)) return out;
  const double mu = stats::numpy_mean(x);
  const double s = std::sqrt(stats::numpy_var_about(x, mu));
  // A spread at rounding level of the mean is no spread: every entry is NaN.
  if (s <= std::abs(std::numeric_limits<double>::epsilon() * mu)) return out;
  for (std::size_t i = 0; i < n; ++i) out[i] = (x[i] - mu) / s;
  return out;
}

double geometric_mean(Series x) {
  if (x.empty()) return kNaN;
  std::vector<double> logs(x.size());
  // Averaging logarithms avoids overflow of a long product. A negative value gives NaN.
  for (std::size_t i = 0; i < x.size(); ++i) logs[i] = std::log(x[i]);
  return std::exp(stats::numpy_mean(logs));
}

double mode_abs_change(Series x) {
  if (x.size() < 2) return kNaN;
  std::vector<double> d(x.size() - 1);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) d[i] = std::abs(x[i + 1] - x[i]);
  if (has_nan(d)) return kNaN;
  std::sort(d.begin(), d.end());
  double best = d[0];
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < d.size();) {
    std::size_t j = i + 1;
    while (j < d.size() && d[j] == d[i]) ++j;
    // The strict comparison on ascending runs settles ties for the smallest step: 1, 2, 4, 5, 7
    // has steps 1, 2, 1, 2 and returns 1. Steps must be exactly equal to be counted together.
    if (j - i > best_count) {
      best_count = j - i;
      best = d[i];
    }
    i = j;
  }
  return best;
}

// Zeros are left out, as their logarithm would make the sum minus infinity. Negative values and
// NaN are kept and make it NaN.
double sum_log_values(Series x) {
  std::vector<double> logs;
  for (double v : x)
    if (v != 0.0) logs.push_back(std::log(v));
  return pairwise_sum(logs);
}

std::size_t count_nan(Series x) {
  return static_cast<std::size_t>(
      std::count_if(x.begin(), x.end(), [](double v) { return std::isnan(v); }));
}

double normalised_count_below_mean(Series x) {
  if (x.empty()) return kNaN;
  const double mu = stats::numpy_mean(x);
  // Strict here and in the counterpart below, so values equal to the mean count for neither: 1, 2,
  // 3 gives 1/3 for both.
  const auto c = std::count_if(x.begin(), x.end(), [&](double v) { return v < mu; });
  return static_cast<double>(c) / static_cast<double>(x.size());
}

double normalised_count_above_mean(Series x) {
  if (x.empty()) return kNaN;
  const double mu = stats::numpy_mean(x);
  const auto c = std::count_if(x.begin(), x.end(), [&](double v) { return v > mu; });
  return static_cast<double>(c) / static_cast<double>(x.size());
}

std::vector<double> discrete_cosine(Series x) {
  const std::size_t n = x.size();
  std::vector<double> out(n, 0.0);
  if (n == 0) return out;
  if (n <= kDirectCosineLength) {
    // y_k = 2 sum_i x_i cos(pi k (2i + 1) / (2n)); the angle index k (2i + 1) is taken
    // modulo 4n into one table of cosines.
    const std::size_t period = 4 * n;
    // The cosine repeats after 4n index steps, so 4n table entries replace n * n cosine calls.
    std::vector<double> table(period);
    for (std::size_t j = 0; j < period; ++j)
      table[j] = std::cos(std::numbers::pi * static_cast<double>(j) / static_cast<double>(2 * n));
    for (std::size_t k = 0; k < n; ++k) {
      double s = 0.0;
      for (std::size_t i = 0; i < n; ++i) s += x[i] * table[(k * (2 * i + 1)) % period];
      out[k] = 2.0 * s;
    }
    return out;
  }
  // Makhoul's reordering: v holds the even-indexed values in order, then the odd-indexed ones
  // reversed; with V its Fourier transform, y_k = 2 Re(exp(-i pi k / (2n)) V_k), and V of the
  // real v is the half spectrum and its conjugate mirror.
  std::vector<double> v(n);
  // Five values are reordered to x0, x2, x4, x3, x1.
  for (std::size_t j = 0; 2 * j < n; ++j) v[j] = x[2 * j];
  for (std::size_t j = 0; 2 * j + 1 < n; ++j) v[n - 1 - j] = x[2 * j + 1];
  const auto half = stats::rfft(v);
  for (std::size_t k = 0; k < n; ++k) {
    // half ends at bin n / 2; higher bins of a real input are conjugates of bin n - k.
    const std::complex<double> vk = k < half.size() ? half[k] : std::conj(half[n - k]);
    const double angle = std::numbers::pi * static_cast<double>(k) / static_cast<double>(2 * n);
    out[k] = 2.0 * (vk.real() * std::cos(angle) + vk.imag() * std::sin(angle));
  }
  return out;
}

int has_duplicate(Series x) {
  std::vector<double> v(x.begin(), x.end());
  // NaN is ordered last so that the comparison stays a valid ordering and NaN entries end up side
  // by side. Two of them count as a duplicate, unlike in the minimum and maximum variants below,
  // where any NaN gives 0.
  std::sort(v.begin(), v.end(),
            [](double a, double b) { return (!std::isnan(a) && std::isnan(b)) || a < b; });
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == v[i - 1] || (std::isnan(v[i]) && std::isnan(v[i - 1]))) return 1;
  }
  return 0;
}

int has_duplicate_min(Series x) {
  if (x.empty() || has_nan(x)) return 0;
  const double lo = *std::min_element(x.begin(), x.end());
  return std::count(x.begin(), x.end(), lo) >= 2 ? 1 : 0;
}

int has_duplicate_max(Series x) {
  if (x.empty() || has_nan(x)) return 0;
  const double hi = *std::max_element(x.begin(), x.end());
  return std::count(x.begin(), x.end(), hi) >= 2 ? 1 : 0;
}

int variance_larger_than_standard_deviation(Series x) {
  if (x.empty()) return 0;
  const double v = stats::numpy_var_about(x, stats::numpy_mean(x));
  // Amounts to a variance above 1; a NaN variance gives 0.
  return v > std::sqrt(v) ? 1 : 0;
}

std::vector<double> mle_uniform(Series x) {
  if (x.empty()) return {kNaN, kNaN};
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  // The pair is start and width, not the two bounds: 2, 5, 9 gives 2 and 7.
  return {*lo, *hi - *lo};
}

// ---------------------------------------------------------------- Haar bands

std::vector<double> band_statistics(Series band) {
  const std::size_t n = band.size();
  std::vector<double> values;
  values.reserve(n);
  std::size_t nan_count = 0;
  for (double v : band) {
    if (std::isnan(v))
      ++nan_count;
    else
      values.push_back(v);
  }
  std::sort(values.begin(), values.end());

  // Relative frequencies of the distinct values (each NaN is a value of its own), scaled to
  // sum 1, and their entropy in nats.
  std::vector<double> p;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) ++j;
    p.push_back(static_cast<double>(j - i) / static_cast<double>(n));
    i = j;
  }
  // The band NaN, NaN, 1 has three shares of 1/3 and the entropy log 3.
  p.insert(p.end(), nan_count, 1.0 / static_cast<double>(n));
  double total = 0.0;
  for (double w : p) total += w;
  double entropy = 0.0;
  for (double w : p) {
    const double q = w / total;
    if (q > 0.0) entropy -= q * std::log(q);
  }

  // NaN-ignoring moments as numpy computes them: NaN entries replaced by 0 in place, sums
  // over the band in its order, divided by the count of non-NaN entries.
  const std::size_t m = values.size();
  double mean = kNaN, var = kNaN, rms = kNaN;
  if (m > 0) {
    const auto count = static_cast<double>(m);
    std::vector<double> filled(n), sq(n), mag(n);
    for (std::size_t i = 0; i < n; ++i) filled[i] = std::isnan(band[i]) ? 0.0 : band[i];
    mean = pairwise_sum(filled) / count;
    for (std::size_t i = 0; i < n; ++i) {
      // A NaN entry must add no deviation; taking its filled 0 minus the mean would inflate the
      // variance.
      const double d = std::isnan(band[i]) ? 0.0 : filled[i] - mean;
      sq[i] = d * d;
      mag[i] = std::sqrt(filled[i] * filled[i]);
    }
    var = pairwise_sum(sq) / count;
    rms = pairwise_sum(mag) / count;
  }
  // Counts neighbours on different sides of the threshold. A value equal to it, or NaN, counts as
  // not above, so 1, 0, 1 crosses 0 twice. With only NaN entries the mean is NaN and no crossing
  // is found.
  auto crossings = [&](double threshold) {
    std::size_t c = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
      if ((band[i] > threshold) != (band[i + 1] > threshold)) ++c;
    return static_cast<double>(c);
  };
  return {entropy,
          crossings(0.0),
          crossings(mean),
          stats::linear_percentile(values, 5.0),
          stats::linear_percentile(values, 25.0),
          stats::linear_percentile(values, 75.0),
          stats::linear_percentile(values, 95.0),
          stats::linear_percentile(values, 50.0),
          mean,
          std::sqrt(var),
          var,
          rms};
}

std::vector<double> packed_band_statistics(Series values, std::span<const std::int64_t> offsets) {
  std::vector<double> out;
  // Also keeps size() - 1 below from wrapping.
  if (offsets.empty()) return out;
  out.reserve(12 * (offsets.size() - 1));
  for (std::size_t b = 0; b + 1 < offsets.size(); ++b) {
    // Neighbouring offsets delimit a band, the upper one exclusive: 0, 4, 6 describes bands of
    // four and two values and gives 24 numbers.
    const std::int64_t lo = offsets[b], hi = offsets[b + 1];
    // The sign is checked before the cast to unsigned, where a negative offset would become huge.
    if (lo < 0 || hi < lo || static_cast<std::size_t>(hi) > values.size())
      throw std::out_of_range("band offsets out of range");
    const auto stats = band_statistics(
        values.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)));
    out.insert(out.end(), stats.begin(), stats.end());
  }
  return out;
}

std::vector<std::vector<double>> haar_wavedec(Series x) {
  const std::size_t n = x.size();
  if (n == 0) return {{}};
  // Counts the halvings, log2(n) rounded down: five values get two levels, with approximations of
  // length 3 and 2. A single value gets none and comes back as the only band.
  std::size_t levels = 0;
  while ((std::size_t{2} << levels) <= n) ++levels;
  // Orthonormal Haar filters; an odd-length level repeats its last sample.
  constexpr double c = 0.7071067811865476;
  std::vector<double> approx(x.begin(), x.end());
  std::vector<std::vector<double>> details;
  for (std::size_t level = 0; level < levels; ++level) {
    const std::size_t len = approx.size(), half = (len + 1) / 2;
    std::vector<double> a(half), d(half);
    for (std::size_t k = 0; k < half; ++k) {
      const double s0 = approx[2 * k];
      const double s1 = 2 * k + 1 < len ? approx[2 * k + 1] : s0;
      // The pair 1, 3 gives about 2.828 here and -1.414 as detail; the squares still sum to 10.
      a[k] = c * s1 + c * s0;
      d[k] = c * s0 - c * s1;
    }
    details.push_back(std::move(d));
    approx = std::move(a);
  }
  std::vector<std::vector<double>> bands;
  bands.push_back(std::move(approx));
  // Details were collected finest first, so reading them backwards puts the coarsest right after
  // the approximation.
  for (auto it = details.rbegin(); it != details.rend(); ++it) bands.push_back(std::move(*it));
  return bands;
}

std::vector<double> haar_band_statistics(Series x) {
  std::vector<double> out;
  // Eight values produce four bands and so 48 numbers.
  for (const auto& band : haar_wavedec(x)) {
    const auto stats = band_statistics(band);
    out.insert(out.end(), stats.begin(), stats.end());
  }
  return out;
}

// ---------------------------------------------------------------- symbolic aggregation

std::vector<double> quantile_bin_symbols(Series x, int n_bins) {
  if (n_bins < 2) throw std::invalid_argument("n_bins must be at least 2");
  if (has_nan(x)) throw std::invalid_argument("series must not hold NaN");
  const std::size_t n = x.size();
  std::vector<double> out(n, 0.0);
  if (n == 0) return out;
  std::vector<double> sorted(x.begin(), x.end());
  std::sort(sorted.begin(), sorted.end());
  // A constant series has no distinct edges to bin by; all symbols stay 0.
  if (sorted.front() == sorted.back()) return out;
  const auto n_edges = static_cast<std::size_t>(n_bins) + 1;
  std::vector<double> edges(n_edges);
  for (std::size_t i = 0; i < n_edges; ++i)
    edges[i] = stats::linear_percentile(sorted, stats::linspace_at(0.0, 100.0, n_edges, i));
  // Keep the first edge and every edge more than 1e-8 above its predecessor.
  std::vector<double> kept{edges[0]};
  // The gap is measured to the preceding edge, kept or not. Dropped edges reduce the number of
  // symbols below n_bins.
  for (std::size_t i = 1; i < n_edges; ++i)
    if (edges[i] - edges[i - 1] > 1e-8) kept.push_back(edges[i]);
  // The outer edges are left out so that the maximum stays in the last bin. With two edges or
  // fewer everything falls into bin 0.
  const std::span<const double> inner =
      kept.size() > 2 ? std::span<const double>(kept).subspan(1, kept.size() - 2)
                      : std::span<const double>{};
  // The symbol is the number of inner edges at or below the value, so a value on an edge goes to
  // the upper bin. For 1, 2, 3 and two bins the inner edge is 2 and the symbols are 0, 1, 1.
  for (std::size_t i = 0; i < n; ++i)
    out[i] =
        static_cast<double>(std::upper_bound(inner.begin(), inner.end(), x[i]) - inner.begin());
  return out;
}

}  // namespace quilta::features
