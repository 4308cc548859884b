/*
 * Tests whether one variable at an earlier time is linearly related to another now, given the
 * recent past of the second and of chosen conditioning variables. A test picks columns of a lagged
 * table, reduces their covariance to a partial correlation and turns that into a two-sided Student
 * t p-value. Data without NaN goes through a covariance cached per lag, which tests at that lag
 * share; data with NaN is laid out as an explicit design whose incomplete rows are dropped. Both
 * routes rely on the same column order, with the tested pair first and the conditioning columns
 * after it.
 */
#include "quilta/causal/partial_correlation.hpp"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::causal {

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Sample covariance of the columns of a matrix whose rows are observations.
Eigen::MatrixXd covariance(const Eigen::Ref<const Eigen::MatrixXd>& m) {
  const auto n = m.rows();
  Eigen::MatrixXd centered = m.rowwise() - m.colwise().mean();
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(m.cols(), m.cols());
  // rankUpdate fills the lower triangle only, so the next statement has to mirror it before the
  // matrix is read as a full one.
  cov.selfadjointView<Eigen::Lower>().rankUpdate(centered.transpose());
  cov.triangularView<Eigen::StrictlyUpper>() = cov.transpose();
  // A single row divides by 1 instead of 0 and yields a zero matrix.
  return cov / static_cast<double>(n > 1 ? n - 1 : 1);
}

}  // namespace

// Columns 0 and 1 are the tested pair, the rest the conditioning set. What that set explains is
// subtracted from the pair's 2 x 2 block. With three columns of unit variance and all covariances
// 0.5, the block becomes 0.75 on the diagonal and 0.25 off it, so r = 1/3.
double partial_correlation_from_cov(const Eigen::Ref<const Eigen::MatrixXd>& cov) {
  const auto k = cov.rows();
  if (k < 2 || cov.cols() != k) throw std::invalid_argument("the design needs at least two columns");
  Eigen::Matrix2d s = cov.topLeftCorner(2, 2);
  if (k > 2) {
    const auto m = k - 2;
    Eigen::LLT<Eigen::MatrixXd> llt(cov.bottomRightCorner(m, m));
    if (llt.info() != Eigen::Success)
      throw std::invalid_argument("the conditioning columns are linearly dependent");
    // With the block factored as L L^T, w = L^-1 B, and w^T w equals B^T (L L^T)^-1 B without
    // forming an inverse.
    Eigen::MatrixXd w = llt.matrixL().solve(cov.bottomLeftCorner(m, 2));
    s.noalias() -= w.transpose() * w;
  }
  // A residual variance that vanishes against the raw one means the column is a linear function
  // of the conditioning columns: the partial correlation is undefined.
  const double tol = 1e-12;
  // Written as a negated comparison so that NaN is rejected too. Without conditioning columns it
  // still refuses a column of zero variance.
  if (!(s(0, 0) > tol * cov(0, 0)) || !(s(1, 1) > tol * cov(1, 1)))
    throw std::invalid_argument("a tested column is determined by the conditioning columns");
  const double r = s(0, 1) / std::sqrt(s(0, 0) * s(1, 1));
  // Rounding can push the ratio slightly past 1 in magnitude.
  return std::clamp(r, -1.0, 1.0);
}

double partial_correlation_pvalue(double r, std::size_t n, std::size_t m) {
  // Also protects the unsigned subtraction for df below from wrapping.
  if (n <= m + 2)
    throw std::invalid_argument("too few rows for the test: " + std::to_string(n) + " rows and " +
                                std::to_string(m) + " conditioning columns leave no degree of freedom");
  if (std::isnan(r)) return std::numeric_limits<double>::quiet_NaN();
  const double df = static_cast<double>(n - 2 - m);
  const double a = std::abs(r);
  // Here 1 - r * r would be 0 and the statistic infinite, so the limit is returned directly.
  if (a >= 1.0) return 0.0;
  const double t = a * std::sqrt(df / (1.0 - r * r));
  boost::math::students_t dist(df);
  // The complement gives the upper tail directly, keeping small p-values that 1 - cdf would round
  // away. For r = 0.5, n = 12 and m = 0, df is 10, t about 1.83 and the result about 0.098.
  return std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(dist, t)));
}

double design_pvalue(std::span<const double> design, std::size_t rows, std::size_t cols) {
  if (design.size() != rows * cols) throw std::invalid_argument("design size does not match its shape");
  // Keeps cols - 2 below from wrapping.
  if (cols < 2) throw std::invalid_argument("the design needs at least two columns");
  Eigen::Map<const RowMat> d(design.data(), static_cast<Eigen::Index>(rows),
                             static_cast<Eigen::Index>(cols));
  std::vector<Eigen::Index> keep;
  keep.reserve(rows);
  for (Eigen::Index i = 0; i < d.rows(); ++i)
    if (!d.row(i).hasNaN()) keep.push_back(i);
  Eigen::MatrixXd clean(static_cast<Eigen::Index>(keep.size()), d.cols());
  for (std::size_t i = 0; i < keep.size(); ++i) clean.row(static_cast<Eigen::Index>(i)) = d.row(keep[i]);
  const std::size_t n = keep.size();
  const std::size_t m = cols - 2;
  // Checked before the covariance is formed, so too few complete rows are reported as such and not
  // as linearly dependent columns.
  if (n <= m + 2) return partial_correlation_pvalue(0.0, n, m);  // throws
  return partial_correlation_pvalue(partial_correlation_from_cov(covariance(clean)), n, m);
}

// Keeps its own copy of the row-major data, so the caller's buffer need not outlive the object.
LaggedCorrelation::LaggedCorrelation(std::span<const double> data, std::size_t rows, std::size_t cols)
    : data_(data.begin(), data.end()), rows_(rows), cols_(cols), has_nan_(false) {
  if (data.size() != rows * cols) throw std::invalid_argument("data size does not match its shape");
  has_nan_ = std::any_of(data_.begin(), data_.end(), [](double v) { return std::isnan(v); });
}

void LaggedCorrelation::check(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z,
                              std::int64_t tau) const {
  const auto n = static_cast<std::int64_t>(cols_);
  auto in_range = [n](std::int64_t v) { return v >= 0 && v < n; };
  if (!in_range(x)) throw std::out_of_range("x is not a variable index: " + std::to_string(x));
  if (!in_range(y)) throw std::out_of_range("y is not a variable index: " + std::to_string(y));
  for (auto v : z)
    if (!in_range(v)) throw std::out_of_range("z holds a value that is not a variable index: " + std::to_string(v));
  if (tau < 1) throw std::invalid_argument("tau_max should be at least 1");
  // The cast is sound only because tau < 1 was refused just above. It also guarantees that rows_ -
  // tau is at least 1 wherever it is computed after this check.
  if (static_cast<std::uint64_t>(tau) >= rows_)
    throw std::invalid_argument("tau_max " + std::to_string(tau) + " leaves no rows of " +
                                std::to_string(rows_));
}

std::vector<std::size_t> LaggedCorrelation::columns(std::int64_t x, std::int64_t y,
                                                    std::span<const std::int64_t> z,
                                                    std::size_t tau) const {
  // Column l * N + v of the stacked lag matrix holds variable v at t - l.
  std::vector<std::size_t> c;
  c.reserve(2 + tau * (1 + z.size()));
  // Order: x at lag tau, y at lag 0, y at lags 1 to tau, then each z at lags 1 to tau. With 3
  // variables, x = 0, y = 1, z = {2} and tau = 2 this gives 6, 1, 4, 7, 5, 8. Putting y in z
  // repeats columns and makes the conditioning block singular.
  c.push_back(tau * cols_ + static_cast<std::size_t>(x));
  c.push_back(static_cast<std::size_t>(y));
  for (std::size_t l = 1; l <= tau; ++l) c.push_back(l * cols_ + static_cast<std::size_t>(y));
  for (auto v : z)
    for (std::size_t l = 1; l <= tau; ++l) c.push_back(l * cols_ + static_cast<std::size_t>(v));
  return c;
}

const Eigen::MatrixXd& LaggedCorrelation::lag_covariance(std::size_t tau) {
  // Held while the matrix is built as well, so concurrent callers do not compute the same lag
  // twice.
  std::lock_guard<std::mutex> lock(cov_mutex_);
  auto it = cov_.find(tau);
  if (it != cov_.end()) return it->second;
  // The first tau rows have no full history. With 5 rows and tau = 2, lag 0 takes rows 2 to 4 and
  // lag 2 takes rows 0 to 2, so each stacked row describes one time t.
  const std::size_t n = rows_ - tau;
  Eigen::Map<const RowMat> d(data_.data(), static_cast<Eigen::Index>(rows_),
                             static_cast<Eigen::Index>(cols_));
  Eigen::MatrixXd stacked(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(cols_ * (tau + 1)));
  for (std::size_t l = 0; l <= tau; ++l)
    stacked.middleCols(static_cast<Eigen::Index>(l * cols_), static_cast<Eigen::Index>(cols_)) =
        d.middleRows(static_cast<Eigen::Index>(tau - l), static_cast<Eigen::Index>(n));
  return cov_.emplace(tau, covariance(stacked)).first->second;
}

std::vector<double> LaggedCorrelation::design(std::int64_t x, std::int64_t y,
                                              std::span<const std::int64_t> z, std::int64_t tau) const {
  check(x, y, z, tau);
  const auto t = static_cast<std::size_t>(tau);
  const auto cols = columns(x, y, z, t);
  const std::size_t n = rows_ - t;
  std::vector<double> out(n * cols.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t row = i + t;
    for (std::size_t j = 0; j < cols.size(); ++j) {
      // Undoes the numbering of columns(): with 3 variables, column 7 is lag 2 of variable 1.
      const std::size_t lag = cols[j] / cols_, var = cols[j] % cols_;
      out[i * cols.size() + j] = data_[(row - lag) * cols_ + var];
    }
  }
  return out;
}

double LaggedCorrelation::partial_correlation(std::int64_t x, std::int64_t y,
                                              std::span<const std::int64_t> z, std::int64_t tau) {
  check(x, y, z, tau);
  const auto t = static_cast<std::size_t>(tau);
  const auto cols = columns(x, y, z, t);
  // Covers all variables and lags, so a test with other x, y or z at the same tau only picks
  // another submatrix. No rows are filtered for NaN here, which is why run_test takes the design
  // route for such data.
  const auto& cov = lag_covariance(t);
  const auto k = static_cast<Eigen::Index>(cols.size());
  Eigen::MatrixXd sub(k, k);
  for (Eigen::Index i = 0; i < k; ++i)
    for (Eigen::Index j = 0; j < k; ++j)
      sub(i, j) = cov(static_cast<Eigen::Index>(cols[static_cast<std::size_t>(i)]),
                      static_cast<Eigen::Index>(cols[static_cast<std::size_t>(j)]));
  return partial_correlation_from_cov(sub);
}

double LaggedCorrelation::run_test(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z,
                                   std::int64_t tau) {
  check(x, y, z, tau);
  const auto t = static_cast<std::size_t>(tau);
  // Must equal the number of conditioning columns that columns() emits: tau lags of y and of each
  // z.
  const std::size_t m = t * (1 + z.size());
  if (has_nan_) {
    // Rows are dropped by the NaN in the chosen columns alone, so gaps in variables outside the
    // test cost no observations.
    const auto d = design(x, y, z, tau);
    return design_pvalue(d, rows_ - t, m + 2);
  }
  const std::size_t n = rows_ - t;
  if (n <= m + 2) return partial_correlation_pvalue(0.0, n, m);  // throws
  return partial_correlation_pvalue(partial_correlation(x, y, z, tau), n, m);
}

}  // namespace quilta::causal
