/*
 * Scores how far the dependence structure of two windows of data differs, one feature at a time,
 * and builds the covariances of windows sliding over a table. Both scores work from row i of two
 * precision matrices paired with covariances, evaluate the two windows in both roles, and keep the
 * larger result, so a difference seen from one side only still counts. The plural functions check
 * all shapes once and then call the single-feature version for each index. Nothing is shared
 * between calls, and NaN input to a score shows up as NaN rather than being hidden by the maximum.
 */
#include "quilta/anomaly/window_divergence.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilta::anomaly {

namespace {

// The larger of two values; not-a-number when either is.
double nan_max(double a, double b) {
  // Needed because a comparison with NaN is false: without this test a NaN in a would silently
  // yield b.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return a > b ? a : b;
}

// d(ref, other) of conditional_kl_divergence: C the reference's covariance, l_* the diagonal
// precisions, L_* the precisions' rows i; column i of the rows is skipped (it is not in S).
double directed(const MatRef& C, const MatRef& prec_ref, const MatRef& prec_other,
                Eigen::Index i, Eigen::Index p) {
  // Both diagonals should be positive: they are divided by, and a negative ratio makes the
  // logarithm below NaN.
  const double l_r = prec_ref(i, i);
  const double l_o = prec_other(i, i);
  double cross = 0.0;
  for (Eigen::Index k = 0; k < p; ++k) {
    if (k != i) cross += C(i, k) * (prec_other(i, k) - prec_ref(i, k));
  }
  // (v.C[S,S]).v for both rows, the row vector times the block first: u[c] sums v[r] C[r,c]
  // over r in ascending order, walked row by row through the row-major block.
  std::vector<double> u_o(static_cast<std::size_t>(p), 0.0), u_r(static_cast<std::size_t>(p), 0.0);
  for (Eigen::Index r = 0; r < p; ++r) {
    if (r == i) continue;
    const double v_o = prec_other(i, r), v_r = prec_ref(i, r);
    // Column i is accumulated here too but never read, since the loop that forms the quadratic
    // terms skips it.
    for (Eigen::Index c = 0; c < p; ++c) {
      const double m = C(r, c);
      u_o[static_cast<std::size_t>(c)] += v_o * m;
      u_r[static_cast<std::size_t>(c)] += v_r * m;
    }
  }
  double quad_o = 0.0, quad_r = 0.0;
  for (Eigen::Index c = 0; c < p; ++c) {
    if (c == i) continue;
    quad_o += u_o[static_cast<std::size_t>(c)] * prec_other(i, c);
    quad_r += u_r[static_cast<std::size_t>(c)] * prec_ref(i, c);
  }
  // Equal precision matrices give 0: cross vanishes, the quadratic terms cancel and the log is 0.
  // With p = 1, C = 1, l_r = 1 and l_o = 2 the result is log(0.5)/2 + 1/2, about 0.153. The
  // brackets fix the order of the floating-point additions, so regrouping can change the last
  // digits.
  return (((cross + quad_o / (2.0 * l_o)) - quad_r / (2.0 * l_r)) + std::log(l_r / l_o) / 2.0) +
         C(i, i) * (l_o - l_r) / 2.0;
}

// w_X . v for the thresholded weights of row i of prec.
double weight(double v, double threshold) {
  // The outcome is 0 or 1 and the sign is lost: at threshold 0.1, -0.4 becomes 1 and 0.05 becomes
  // 0. With a positive threshold, a value zeroed here cannot pass the second test. NaN fails both
  // tests and is returned as it came.
  if (std::abs(v) < threshold) v = 0.0;
  if (std::abs(v) >= threshold) v = 1.0;
  return v;
}

// Larger matrices pass; only their leading p x p part is then read.
void require_at_least(const MatRef& a, Eigen::Index p, const char* name) {
  if (a.rows() < p || a.cols() < p)
    throw std::invalid_argument(std::string(name) + " is smaller than the train covariance");
}

void require_index(Eigen::Index i, Eigen::Index p) {
  if (i < 0 || i >= p) throw std::out_of_range("the feature index is out of range");
}

}  // namespace

double conditional_kl_divergence(const MatRef& cov_a, const MatRef& prec_a, const MatRef& cov_b,
                                 const MatRef& prec_b, Eigen::Index i) {
  // The row count of cov_a sets p for everything else, so checking cov_a against it amounts to
  // requiring at least as many columns as rows.
  const Eigen::Index p = cov_a.rows();
  require_at_least(cov_a, p, "the train covariance");
  require_at_least(prec_a, p, "the train precision");
  require_at_least(cov_b, p, "the test covariance");
  require_at_least(prec_b, p, "the test precision");
  require_index(i, p);
  // The second call swaps the roles of the windows, which makes the result symmetric in a and b.
  return nan_max(directed(cov_a, prec_a, prec_b, i, p), directed(cov_b, prec_b, prec_a, i, p));
}

std::vector<double> conditional_kl_divergences(const MatRef& cov_a, const MatRef& prec_a,
                                               const MatRef& cov_b, const MatRef& prec_b) {
  require_square(cov_a, "train covariance");
  const Eigen::Index p = cov_a.rows();
  require_square(prec_a, "train precision", p);
  require_square(cov_b, "test covariance", p);
  require_square(prec_b, "test precision", p);
  std::vector<double> out(static_cast<std::size_t>(p));
  for (Eigen::Index i = 0; i < p; ++i)
    out[static_cast<std::size_t>(i)] = conditional_kl_divergence(cov_a, prec_a, cov_b, prec_b, i);
  return out;
}

double stochastic_closest_point(const MatRef& prec_a, const MatRef& prec_b,
                                const MatRef& sample_cov_a, const MatRef& sample_cov_b,
                                double threshold, Eigen::Index i) {
  // Row i of each precision is paired with column i of each sample covariance, so p is the length
  // of those two, and the index is checked against the opposite dimensions.
  const Eigen::Index p = prec_a.cols();
  if (prec_b.cols() != p || sample_cov_a.rows() != p || sample_cov_b.rows() != p)
    throw std::invalid_argument("the precision rows and sample covariance columns differ in length");
  if (i < 0 || i >= prec_a.rows() || i >= prec_b.rows() || i >= sample_cov_a.cols() ||
      i >= sample_cov_b.cols())
    throw std::out_of_range("the feature index is out of range");
  double d[2];
  const MatRef* precs[2] = {&prec_a, &prec_b};
  // Each pass takes its weights from one precision matrix but applies them to both sample
  // covariances.
  for (int x = 0; x < 2; ++x) {
    double diff = 0.0, on_a = 0.0, on_b = 0.0;
    for (Eigen::Index k = 0; k < p; ++k) {
      const double w = weight((*precs[x])(i, k), threshold);
      const double s_a = sample_cov_a(k, i), s_b = sample_cov_b(k, i);
      diff += w * (s_a - s_b);
      on_a += w * s_a;
      on_b += w * s_b;
    }
    // With a single weight of 1, s_a = 0.5 and s_b = 0.2, this is 0.3 / (1.5 * 1.2), about 0.167.
    d[x] = std::abs(diff) / std::abs((1.0 + on_a) * (1.0 + on_b));
  }
  return nan_max(d[0], d[1]);
}

std::vector<double> stochastic_closest_points(const MatRef& prec_a, const MatRef& prec_b,
                                              const MatRef& sample_cov_a,
                                              const MatRef& sample_cov_b, double threshold) {
  require_square(prec_a, "train precision");
  const Eigen::Index p = prec_a.rows();
  require_square(prec_b, "test precision", p);
  require_square(sample_cov_a, "train sample covariance", p);
  require_square(sample_cov_b, "test sample covariance", p);
  std::vector<double> out(static_cast<std::size_t>(p));
  for (Eigen::Index i = 0; i < p; ++i)
    out[static_cast<std::size_t>(i)] =
        stochastic_closest_point(prec_a, prec_b, sample_cov_a, sample_cov_b, threshold, i);
  return out;
}

WindowCovariances sliding_window_covariances(std::span<const double> X, std::size_t n,
                                             std::size_t p, std::size_t length) {
  if (X.size() != n * p) throw std::invalid_argument("sliding_window_covariances: X is not n x p");
  // Must come before the window count, whose unsigned subtraction would wrap for a length above n.
  if (length < 1 || length > n)
    throw std::invalid_argument("sliding_window_covariances: the window must hold 1 to n rows");
  // Five rows and a length of 3 give 3 windows, starting at rows 0, 1 and 2.
  const std::size_t windows = n - length + 1;
  WindowCovariances out;
  out.values.assign(windows * p * p, 0.0);
  out.rows.assign(windows, 0);
  // Rows without NaN, found once.
  std::vector<char> complete(n, 1);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t j = 0; j < p; ++j) {
      if (std::isnan(X[r * p + j])) {
        complete[r] = 0;
        break;
      }
    }
  }
  // Both buffers are reused across windows; clear() keeps the reserved capacity, so the inserts do
  // not reallocate.
  std::vector<double> mean(p);
  std::vector<double> centred;
  centred.reserve(length * p);
  for (std::size_t w = 0; w < windows; ++w) {
    centred.clear();
    std::fill(mean.begin(), mean.end(), 0.0);
    std::size_t m = 0;
    for (std::size_t r = w; r < w + length; ++r) {
      // A row with a NaN in one column is dropped for all columns, so every entry of a window's
      // matrix rests on the same m rows.
      if (!complete[r]) continue;
      for (std::size_t j = 0; j < p; ++j) mean[j] += X[r * p + j];
      // Raw values are copied first, as the mean is known only after the whole window has been
      // read.
      centred.insert(centred.end(), X.begin() + static_cast<std::ptrdiff_t>(r * p),
                     X.begin() + static_cast<std::ptrdiff_t>((r + 1) * p));
      ++m;
    }
    out.rows[w] = static_cast<std::int64_t>(m);
    double* cov = out.values.data() + w * p * p;
    // A window with no complete row is marked by a count of 0 and an all-NaN matrix, leaving the
    // other windows in place.
    if (m == 0) {
      std::fill(cov, cov + p * p, std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    for (std::size_t j = 0; j < p; ++j) mean[j] /= static_cast<double>(m);
    for (std::size_t k = 0; k < m; ++k) {
      for (std::size_t j = 0; j < p; ++j) centred[k * p + j] -= mean[j];
    }
    // With one complete row the divisor is 0 and the centred values of finite data are 0, so the
    // entries come out as NaN from 0/0.
    const double divisor = static_cast<double>(m) - 1.0;
    for (std::size_t a = 0; a < p; ++a) {
      // Only the upper triangle is computed; each value is written to both places, so the matrix
      // is exactly symmetric.
      for (std::size_t b = a; b < p; ++b) {
        double s = 0.0;
        for (std::size_t k = 0; k < m; ++k) s += centred[k * p + a] * centred[k * p + b];
        cov[a * p + b] = cov[b * p + a] = s / divisor;
      }
    }
  }
  return out;
}

}  // namespace quilta::anomaly
