/*
 * Keeps a growing history of a target series and optional regressor columns, and turns it into
 * forecasts any number of steps ahead through five interchangeable models. HorizonAlgorithm holds
 * the shared frame: updateModel appends raw values, prepare fills gaps and differences them into
 * the target w_ and design matrix r_, fit estimates a model on those, and extended brings its
 * running state up to the last row. A forecast takes the opposite path: forecast_with builds the
 * future design rows, asks the model for differenced values and sums them back to the level of y.
 * Full fits happen as the history grows by an eighth; in between, new rows extend the existing
 * fit. Saving stores the raw history and the size of the last fit rather than coefficients, so
 * loading fits again.
 */
#include "quilta/engine/forecast/arimax.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/optimize.hpp"
#include "quilta/engine/forecast/period_picker.hpp"

namespace quilta::engine::forecast {

namespace {

// Stands for "no forecast": unfitted models, step counts below 1 and horizons that cannot be
// estimated all give this value instead of throwing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// updateModel and load_horizon_algorithm apply the same column and value limits, so a history that
// one accepts is within range for the other.
constexpr std::int64_t kMaxColumns = 10000;
constexpr std::int64_t kMaxValues = std::int64_t{1} << 27;
// Bounds the memory of a forecast, since forecast_with allocates one design row per step.
constexpr std::int64_t kMaxSteps = 1000000;

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Least squares of b on the columns of A (rows x cols, row-major); false when A is rank
// deficient or has too few rows.
bool ols(const std::vector<double>& A, std::size_t rows, std::size_t cols, const std::vector<double>& b,
         std::vector<double>& coef, double* ssr = nullptr) {
  // Fewer rows than columns cannot determine the coefficients, and an empty system is refused even
  // when there are no columns.
  if (rows < cols || rows == 0) return false;
  Eigen::Map<const Eigen::VectorXd> y(b.data(), static_cast<Eigen::Index>(rows));
  // With no columns the prediction is zero, so the residual sum is that of b itself. This lets the
  // empty lag set compete in two_stage and a model without regressors or constant be fitted.
  if (cols == 0) {
    coef.clear();
    if (ssr) *ssr = y.squaredNorm();
    return true;
  }
  Eigen::Map<const RowMatrix> M(A.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  // Column pivoting reveals the rank, so collinear regressors, such as a constant column beside
  // the intercept, are reported as failure rather than given arbitrary coefficients.
  Eigen::ColPivHouseholderQR<RowMatrix> qr(M);
  if (qr.rank() < static_cast<Eigen::Index>(cols)) return false;
  const Eigen::VectorXd c = qr.solve(y);
  if (!c.allFinite()) return false;
  coef.assign(c.data(), c.data() + c.size());
  if (ssr) *ssr = (y - M * c).squaredNorm();
  return true;
}

// Applies d first differences in place, each pass shortening the series by one. With d = 2, {1, 4,
// 9, 16} becomes {3, 5, 7} and then {2, 2}.
std::vector<double> difference(std::vector<double> v, int d) {
  for (int k = 0; k < d && !v.empty(); ++k) {
    // Going upwards is required: v[i + 1] must still hold its old value when v[i] is overwritten.
    for (std::size_t i = 0; i + 1 < v.size(); ++i) v[i] = v[i + 1] - v[i];
    v.pop_back();
  }
  return v;
}

// The number of differences (0..2) after which KPSS no longer rejects level stationarity.
int kpss_order(std::vector<double> s) {
  int d = 0;
  // Series shorter than 10 values are not tested, so they keep the order reached so far.
  while (d < 2 && s.size() >= 10) {
    const double stat = kpss_statistic(s, kpss_short_lags(s.size()));
    // Written as a negation so that a NaN statistic also stops the differencing.
    if (!(stat > kKpssCritical5)) break;
    s = difference(std::move(s), 1);
    ++d;
  }
  return d;
}

// Returns w - r * beta, where r is row-major with k values per row; row t starts at r[t * k].
std::vector<double> residuals(const std::vector<double>& w, const std::vector<double>& r, std::size_t k,
                              const std::vector<double>& beta) {
  std::vector<double> e(w);
  for (std::size_t t = 0; t < w.size(); ++t)
    for (std::size_t j = 0; j < k; ++j) e[t] -= r[t * k + j] * beta[j];
  return e;
}

double dot_row(const std::vector<double>& r, std::size_t row, std::size_t k, const std::vector<double>& beta) {
  double s = 0.0;
  for (std::size_t j = 0; j < k; ++j) s += r[row * k + j] * beta[j];
  return s;
}

// OLS of series[t] on series[t - l] (l in lags) over t = start .. n - 1, no constant.
bool fit_lags(const std::vector<double>& series, const std::vector<std::size_t>& lags, std::size_t start,
              std::vector<double>& coef, double& ssr) {
  // The caller must pass a start no smaller than the longest lag, otherwise t - lags[j] would wrap
  // below zero.
  const std::size_t n = series.size();
  if (start >= n) return false;
  const std::size_t rows = n - start, cols = lags.size();
  std::vector<double> A(rows * cols), b(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t t = start + i;
    b[i] = series[t];
    for (std::size_t j = 0; j < cols; ++j) A[i * cols + j] = series[t - lags[j]];
  }
  return ols(A, rows, cols, b, coef, &ssr);
}

void put(FitSummary& s, const char* key, double v) { s[key] = {v}; }

// The unconstrained reals that stationary_coefficients maps to `a` (step-down recursion);
// false when `a` is not strictly stationary.
bool unconstrained_of(const std::vector<double>& a, std::vector<double>& x) {
  // Each pass reads the last coefficient as the partial autocorrelation r of that order, then
  // removes it to get the model one order lower. For a = {0.5, 0.3}: r = 0.3, the lower model is
  // (0.5 + 0.3 * 0.5) / 0.91 = 0.714, and x = {atanh(0.714), atanh(0.3)}.
  std::vector<double> cur = a;
  x.assign(a.size(), 0.0);
  for (std::size_t j = a.size(); j-- > 0;) {
    const double r = cur[j];
    // Keeps atanh finite and the division by 1 - r * r well away from zero; the negated test
    // rejects NaN too.
    if (!(std::abs(r) < 0.9999)) return false;
    x[j] = std::atanh(r);
    std::vector<double> prev(j);
    for (std::size_t i = 0; i < j; ++i) prev[i] = (cur[i] + r * cur[j - 1 - i]) / (1.0 - r * r);
    cur = std::move(prev);
  }
  return true;
}

}  // namespace

// Durbin-Levinson recursion on the sample autocovariances. Element 0 of the result is lag 1, and
// at most n - 1 lags are returned, so the result can be shorter than the L asked for.
std::vector<double> partial_autocorrelations(std::span<const double> x, std::size_t L) {
  const std::size_t n = x.size();
  std::vector<double> out;
  if (n < 2 || L == 0) return out;
  L = std::min(L, n - 1);
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> acov(L + 1, 0.0);
  for (std::size_t k = 0; k <= L; ++k) {
    double s = 0.0;
    for (std::size_t t = k; t < n; ++t) s += (x[t] - mean) * (x[t - k] - mean);
    // Dividing by n rather than n - k keeps the autocovariance sequence positive semidefinite,
    // which holds the partial autocorrelations within -1 and 1 apart from rounding.
    acov[k] = s / static_cast<double>(n);
  }
  // A constant series has no variance to divide by; it is reported as having no autocorrelation. A
  // NaN variance takes the same way out.
  if (!(acov[0] > 0.0)) return std::vector<double>(L, 0.0);
  std::vector<double> phi(L + 1, 0.0), prev(L + 1, 0.0);
  // v is the variance left unexplained by the lags so far. It shrinks by 1 - a * a at each order
  // and is the divisor of the next.
  double v = acov[0];
  for (std::size_t k = 1; k <= L; ++k) {
    double num = acov[k];
    for (std::size_t j = 1; j < k; ++j) num -= prev[j] * acov[k - j];
    const double a = num / v;
    phi[k] = a;
    // Needs the coefficients of the previous order in full, which is why prev is a separate copy,
    // refreshed only after the whole row is done.
    for (std::size_t j = 1; j < k; ++j) phi[j] = prev[j] - a * prev[k - j];
    v *= (1.0 - a * a);
    out.push_back(a);
    prev = phi;
    // The series is already predicted exactly, so higher orders would divide by zero; they are set
    // to 0.
    if (!(v > 0.0)) {
      out.resize(L, 0.0);
      break;
    }
  }
  return out;
}

// ----------------------------------------------------------------------------- shared frame

void HorizonAlgorithm::updateModel(std::span<const double> y, std::span<const double> x, std::size_t cols) {
  const std::size_t rows = cols > 0 ? x.size() / cols : 0;
  const bool none = rows == 0;
  if (!none) {
    if (x.size() != rows * cols)
      throw std::invalid_argument("updateModel: the regressor values do not fill whole rows");
    if (rows != y.size())
      throw std::invalid_argument("updateModel: " + std::to_string(rows) + " regressor rows for " +
                                  std::to_string(y.size()) + " target values");
  }
  // A model trained without regressors records width 0, which differs from the -1 of a model that
  // has seen no data.
  const std::int64_t width = none ? 0 : static_cast<std::int64_t>(cols);
  if (width > kMaxColumns) throw std::invalid_argument("updateModel: too many regressor columns");
  // An empty update returns before the width is recorded, so it does not commit the model to a
  // number of columns.
  if (y.empty()) return;
  if (cols_ >= 0 && width != cols_)
    throw std::invalid_argument("updateModel: the model was trained with " + std::to_string(cols_) +
                                " regressor columns, got " + std::to_string(width));
  if (static_cast<std::int64_t>(y_.size() + y.size()) > kMaxValues)
    throw std::invalid_argument("updateModel: the history would exceed the size limit");
  // The checks above come before any member is changed, so a rejected update leaves the history
  // and the fit as they were.
  cols_ = width;
  const std::size_t before = y_.size();
  y_.insert(y_.end(), y.begin(), y.end());
  if (!none) x_.insert(x_.end(), x.begin(), x.end());
  // A fit is kept until the history has grown by an eighth since it was made.
  if (!fitted_ || y_.size() >= fit_size_ + std::max<std::size_t>(1, fit_size_ / 8)) {
    refit();
    return;
  }
  const std::size_t cols_n = static_cast<std::size_t>(std::max<std::int64_t>(cols_, 0));
  bool clean = true;
  for (std::size_t i = before; i < y_.size() && clean; ++i) clean = std::isfinite(y_[i]);
  for (std::size_t i = before * cols_n; i < x_.size() && clean; ++i) clean = std::isfinite(x_[i]);
  // With every value so far finite, the new rows are differenced on their own; a gap makes the
  // prepared data be rebuilt (its interpolation changes with the values that follow it).
  const std::size_t d = static_cast<std::size_t>(d_);
  // The size test confirms that w_ covers the history up to this update: d differences of `before`
  // values leave before - d rows.
  if (clean && prepared_clean_ && before == w_.size() + d) {
    const std::size_t from = w_.size(), add = y_.size() - before;
    // The d values before the new ones are needed to difference across the join. With d = 1 and 5
    // new values, 6 are taken and 5 differences come out.
    std::vector<double> t(y_.end() - static_cast<std::ptrdiff_t>(add + d), y_.end());
    const std::vector<double> wn = difference(std::move(t), d_);
    w_.insert(w_.end(), wn.begin(), wn.end());
    // Grows the matrix by whole rows of k_ values; the constant, when present, is column 0 and the
    // regressors follow, as in prepare.
    r_.resize(w_.size() * k_, 1.0);
    const std::size_t off = constant_ ? 1 : 0;
    for (std::size_t i = 0; i < add && off; ++i) r_[(from + i) * k_] = 1.0;
    for (std::size_t j = 0; j < cols_n; ++j) {
      std::vector<double> c(add + d);
      for (std::size_t i = 0; i < add + d; ++i) c[i] = x_[(y_.size() - add - d + i) * cols_n + j];
      // Undifferenced regressors drop their first d values instead, so that both variants line up
      // row by row with the differenced target.
      const std::vector<double> z =
          diff_x_ ? difference(std::move(c), d_) : std::vector<double>(c.begin() + d_, c.end());
      for (std::size_t i = 0; i < add; ++i) r_[(from + i) * k_ + j + off] = z[i];
    }
    extended(from);
    return;
  }
  // The differencing order stays as fitted, because the coefficients belong to it. Data that can
  // no longer be prepared that way gets a full refit.
  if (!prepare(y_.size(), false)) {
    refit();
    return;
  }
  extended(0);
}

// Builds w_ and r_ from the first n raw values. With choose_order the differencing order is tested
// anew, otherwise d_ is kept. On false w_ and r_ are empty and d_ is unchanged.
bool HorizonAlgorithm::prepare(std::size_t n, bool choose_order) {
  w_.clear();
  r_.clear();
  prepared_clean_ = false;
  const std::size_t cols = static_cast<std::size_t>(std::max<std::int64_t>(cols_, 0));
  if (n < 3) return false;
  std::vector<double> yf(y_.begin(), y_.begin() + static_cast<std::ptrdiff_t>(n));
  // Finiteness has to be recorded before fill_gaps runs, since afterwards the gaps can no longer
  // be seen.
  bool clean = true;
  for (double v : yf) clean = clean && std::isfinite(v);
  if (!fill_gaps(yf)) return false;
  std::vector<std::vector<double>> xc(cols, std::vector<double>(n));
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      xc[j][i] = x_[i * cols + j];
      clean = clean && std::isfinite(xc[j][i]);
    }
    if (!fill_gaps(xc[j])) return false;
  }
  int d = d_;
  if (choose_order) {
    d = 0;
    if (!flags_.disable_difference) {
      d = kpss_order(yf);
      // Target and regressors share one order here: the largest that any of them needs.
      if (flags_.difference_all_data)
        for (const auto& c : xc) d = std::max(d, kpss_order(c));
    }
  }
  // Leaves at least three rows after differencing.
  if (n <= static_cast<std::size_t>(d) + 2) return false;
  d_ = d;
  diff_x_ = d > 0 && (flags_.difference_all_data || flags_.diff_eta);
  // Differencing the whole equation cancels its constant, so with diff_eta and d > 0 the column is
  // left out. Without diff_eta the constant stays and acts as a drift on the differenced target.
  constant_ = !(flags_.diff_eta && d > 0);
  w_ = difference(yf, d);
  const std::size_t m = w_.size();
  k_ = cols + (constant_ ? 1 : 0);
  r_.assign(m * k_, 1.0);
  for (std::size_t j = 0; j < cols; ++j) {
    const std::vector<double> z = diff_x_ ? difference(xc[j], d) : std::vector<double>(xc[j].begin() + d, xc[j].end());
    for (std::size_t t = 0; t < m; ++t) r_[t * k_ + j + (constant_ ? 1 : 0)] = z[t];
  }
  prepared_clean_ = clean;
  return true;
}

void HorizonAlgorithm::refit() { refit_on(y_.size()); }

// Chooses the order and fits on the first n values, then runs the model over whatever history
// follows them. On failure the model is left unfitted, and the next update that adds values tries
// again.
void HorizonAlgorithm::refit_on(std::size_t n) {
  fitted_ = false;
  fit_size_ = 0;
  clear_fit();
  if (!prepare(n, true)) {
    w_.clear();
    r_.clear();
    return;
  }
  fitted_ = fit(w_, r_, k_);
  if (!fitted_) {
    clear_fit();
    return;
  }
  fit_size_ = n;
  // fit sets the coefficients; this builds the running state, such as the filter or the
  // first-stage residuals, from row 0.
  extended(0);
  if (n < y_.size()) {
    // A restored model: its fit was made on the first n values, the rest extend it.
    if (!prepare(y_.size(), false)) {
      // This call ends the recursion, since n then equals the history size and the branch is not
      // entered again.
      refit_on(y_.size());
      return;
    }
    extended(0);
  }
}

// What forecast_with needs from the end of the history. It is independent of the horizon, so
// forecastAheadMany builds it once for all its steps.
struct HorizonAlgorithm::Tail {
  std::vector<double> held;                // last row of the filled regressors
  std::vector<std::vector<double>> tails;  // their last d values
  std::vector<double> last;                // last value of the j-th difference of the filled target
};

// y_ and x_ are stored with their gaps, so they are filled again here. It is called on fitted
// models, where prepare has ensured more than d_ + 2 values, enough for the tails.
HorizonAlgorithm::Tail HorizonAlgorithm::tail() const {
  const std::size_t cols = static_cast<std::size_t>(std::max<std::int64_t>(cols_, 0)), n = y_.size();
  Tail t;
  t.held.resize(cols);
  t.tails.resize(cols);
  for (std::size_t j = 0; j < cols; ++j) {
    std::vector<double> c(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = x_[i * cols + j];
    fill_gaps(c);
    t.held[j] = c.back();
    t.tails[j].assign(c.end() - d_, c.end());
  }
  if (d_ > 0) {
    std::vector<double> s = y_;
    fill_gaps(s);
    for (int j = 0; j < d_; ++j) {
      t.last.push_back(s.back());
      s = difference(std::move(s), 1);
    }
  }
  return t;
}

// Holds one regressor row constant over the whole horizon: the caller's x if given, else the last
// row of the history. Returns the value at the last step only.
double HorizonAlgorithm::forecast_with(const Tail& tl, std::int64_t steps, const double* x) const {
  const std::size_t cols = static_cast<std::size_t>(std::max<std::int64_t>(cols_, 0));
  const std::size_t H = static_cast<std::size_t>(steps);
  const std::size_t off = constant_ ? 1 : 0;
  std::vector<double> rf(H * k_, 1.0);
  for (std::size_t j = 0; j < cols; ++j) {
    const double held = x ? x[j] : tl.held[j];
    std::vector<double> z;
    if (diff_x_) {
      // Prepending the last d values makes the first differences show the jump to the held value.
      // With d = 1, last value 3, held value 5 and three steps, z is {2, 0, 0}.
      std::vector<double> path = tl.tails[j];
      path.insert(path.end(), H, held);
      z = difference(std::move(path), d_);
    } else {
      z.assign(H, held);
    }
    for (std::size_t i = 0; i < H; ++i) rf[i * k_ + j + off] = z[i];
  }
  const std::vector<double> wf = forecast(rf, H);
  if (wf.size() != H) return kNaN;
  if (d_ == 0) return wf[H - 1];
  // Undo the differences: last[j] is the last value of the j-th difference of y.
  std::vector<double> last = tl.last;
  double level = kNaN;
  for (std::size_t i = 0; i < H; ++i) {
    double cur = wf[i];
    // Works from the highest difference down to the level. With d = 2 and a series ending 5, 8,
    // 12, last is {12, 4}; a forecast second difference of 1 gives 5, then the level 17. All
    // earlier steps are therefore needed, and a NaN in one carries through to the result.
    for (int j = d_ - 1; j >= 0; --j) {
      last[static_cast<std::size_t>(j)] += cur;
      cur = last[static_cast<std::size_t>(j)];
    }
    level = cur;
  }
  return level;
}

double HorizonAlgorithm::forecastAhead(std::int64_t steps, const std::vector<double>* x) const {
  const std::size_t cols = static_cast<std::size_t>(std::max<std::int64_t>(cols_, 0));
  if (x && !x->empty() && x->size() != cols)
    throw std::invalid_argument("forecastAhead: the model has " + std::to_string(cols) + " regressor columns, got " +
                                std::to_string(x->size()) + " values");
  if (x && x->empty()) x = nullptr;  // no values: held at the last row, as without them
  if (steps > kMaxSteps) throw std::invalid_argument("forecastAhead: too many steps ahead");
  // Comes after the argument checks, so bad arguments throw on an unfitted model too.
  if (!fitted_ || steps < 1) return kNaN;
  return forecast_with(tail(), steps, x ? x->data() : nullptr);
}

// Row i of x, stored row after row, belongs to steps[i]: three steps with two regressors need six
// values. Steps below 1 leave NaN in their place without affecting the others.
std::vector<double> HorizonAlgorithm::forecastAheadMany(std::span<const std::int64_t> steps,
                                                        std::span<const double> x) const {
  const std::size_t cols = static_cast<std::size_t>(std::max<std::int64_t>(cols_, 0));
  const bool rows = !x.empty();
  if (rows && x.size() != steps.size() * cols)
    throw std::invalid_argument("forecastAheadMany: " + std::to_string(steps.size()) + " steps need as many rows of " +
                                std::to_string(cols) + " regressor values, got " + std::to_string(x.size()) +
                                " values");
  for (std::int64_t h : steps)
    if (h > kMaxSteps) throw std::invalid_argument("forecastAheadMany: too many steps ahead");
  std::vector<double> out(steps.size(), kNaN);
  if (!fitted_) return out;
  const Tail t = tail();
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i] >= 1) out[i] = forecast_with(t, steps[i], rows && cols > 0 ? x.data() + i * cols : nullptr);
  return out;
}

void HorizonAlgorithm::resetModel() {
  y_.clear();
  x_.clear();
  // Forgets the regressor width, so the next update may bring a different number of columns. The
  // flags are kept.
  cols_ = -1;
  fitted_ = false;
  d_ = 0;
  fit_size_ = 0;
  prepared_clean_ = false;
  w_.clear();
  r_.clear();
  clear_fit();
}

FitSummary HorizonAlgorithm::summary() const {
  FitSummary s;
  put(s, "initialized", fitted_ ? 1.0 : 0.0);
  put(s, "n", static_cast<double>(y_.size()));
  // The remaining keys exist only for a fitted model, so readers must check "initialized" first.
  if (!fitted_) return s;
  put(s, "d", d_);
  put(s, "difference_regressors", diff_x_ ? 1.0 : 0.0);
  put(s, "constant", constant_ ? 1.0 : 0.0);
  summarise(s);
  return s;
}

std::string HorizonAlgorithm::describe() const {
  std::ostringstream o;
  o << name() << "(disable_difference=" << (flags_.disable_difference ? "true" : "false")
    << ", difference_all_data=" << (flags_.difference_all_data ? "true" : "false")
    << ", diff_eta=" << (flags_.diff_eta ? "true" : "false") << ", values=" << y_.size()
    << ", regressors=" << std::max<std::int64_t>(cols_, 0);
  if (fitted_) o << ", d=" << d_;
  o << ", initialized=" << (fitted_ ? "true" : "false") << ")";
  return o.str();
}

ModelState HorizonAlgorithm::save() const {
  ModelState s;
  s.kind = kind();
  // Version 2 adds the history size of the last full fit, so that a restored model refits on
  // the same values and extends that fit with the rest, as the original did.
  s.version = 2;
  // The order is part of the format: load_horizon_algorithm reads the values back one by one in
  // this sequence. A fit size of 0 marks a model that was not fitted.
  s.ints = {flags_.disable_difference ? 1 : 0, flags_.difference_all_data ? 1 : 0, flags_.diff_eta ? 1 : 0, cols_,
            static_cast<std::int64_t>(y_.size()), static_cast<std::int64_t>(fitted_ ? fit_size_ : 0)};
  s.reals = y_;
  s.reals.insert(s.reals.end(), x_.begin(), x_.end());
  return s;
}

std::unique_ptr<HorizonAlgorithm> load_horizon_algorithm(const ModelState& st) {
  std::unique_ptr<HorizonAlgorithm> a;
  const std::string& kind = st.kind;
  StateCursor c(st, kind, 2);
  ExogenousFlags f;
  f.disable_difference = c.flag();
  f.difference_all_data = c.flag();
  f.diff_eta = c.flag();
  const std::int64_t cols = c.integer_in(-1, kMaxColumns);
  const std::int64_t n = c.integer_in(0, kMaxValues);
  // Version 1 has no fit size, so such a model is fitted on its whole history.
  const std::int64_t fit_size = st.version >= 2 ? c.integer_in(0, n) : n;
  // A width of -1 means no data has been seen, which is valid only with an empty history.
  if (cols == -1 && n != 0) c.fail("values without a known regressor width");
  const std::size_t nx = static_cast<std::size_t>(n) * static_cast<std::size_t>(std::max<std::int64_t>(cols, 0));
  if (st.reals.size() != static_cast<std::size_t>(n) + nx) c.fail("the value counts do not match");
  if (kind == "arimax") a = std::make_unique<ARIMAXAlgorithm>(f);
  else if (kind == "arimax_palr") a = std::make_unique<ARIMAXPALRAlgorithm>(f);
  else if (kind == "arimax_rar") a = std::make_unique<ARIMAXRARAlgorithm>(f);
  else if (kind == "arimax_rsar") a = std::make_unique<ARIMAXRSARAlgorithm>(f);
  else if (kind == "arimax_dmlr") a = std::make_unique<DMLRAlgorithm>(f);
  else c.fail("unknown algorithm kind");
  // The target values come first and the regressors after them, as save writes them.
  a->y_ = c.reals(static_cast<std::size_t>(n));
  a->x_ = c.reals(nx);
  c.end();
  a->cols_ = cols;
  // Coefficients are not stored, so loading costs a full fit. It must come after the history and
  // the width are in place, as prepare reads both.
  a->refit_on(fit_size > 0 ? static_cast<std::size_t>(fit_size) : static_cast<std::size_t>(n));
  return a;
}

std::string serialize_horizon_algorithm(const HorizonAlgorithm& a) { return write_model_text(a.save()); }

std::unique_ptr<HorizonAlgorithm> deserialize_horizon_algorithm(std::string_view text) {
  return load_horizon_algorithm(read_model_text(text));
}

// ----------------------------------------------------------------------------- ARIMAX

bool fit_regression_arma(const std::vector<double>& w, const std::vector<double>& r, std::size_t k, int p, int q,
                         RegArmaFit& out) {
  const std::size_t m = w.size();
  // Counts the regression and ARMA parameters. Requiring m > np + 2 keeps the AICc denominator, m
  // - np - 2, positive.
  const std::size_t np = k + static_cast<std::size_t>(p + q);
  if (p < 0 || q < 0 || m <= np + 2) return false;
  std::vector<double> beta0;
  if (!ols(r, m, k, w, beta0)) return false;
  const std::vector<double> e0 = residuals(w, r, k, beta0);
  double s = 0.0;
  for (double v : e0) s += v * v;
  s = std::sqrt(s / static_cast<double>(m));
  // A perfect regression leaves no residual spread; a unit scale then still lets the coefficients
  // move.
  if (!(s > 0.0)) s = 1.0;
  // Regression coefficients move in units of their rough standard errors.
  std::vector<double> scale(k);
  for (std::size_t j = 0; j < k; ++j) {
    double mean = 0.0, var = 0.0;
    for (std::size_t t = 0; t < m; ++t) mean += r[t * k + j];
    mean /= static_cast<double>(m);
    for (std::size_t t = 0; t < m; ++t) var += (r[t * k + j] - mean) * (r[t * k + j] - mean);
    var /= static_cast<double>(m);
    // A column without variation, such as the constant, has no spread to divide by and takes the
    // standard error of a mean: s = 2 with 100 rows gives 0.2.
    scale[j] = var > 1e-300 ? s / std::sqrt(var * static_cast<double>(m)) : s / std::sqrt(static_cast<double>(m));
  }
  // The search vector holds k offsets from the OLS coefficients, then p and q unconstrained reals.
  // Every point maps to a stationary AR part and an invertible MA part, so the optimiser needs no
  // bounds.
  auto unpack = [&](const std::vector<double>& x, std::vector<double>& beta, std::vector<double>& phi,
                    std::vector<double>& theta) {
    beta.resize(k);
    for (std::size_t j = 0; j < k; ++j) beta[j] = beta0[j] + x[j] * scale[j];
    phi = stationary_coefficients(std::span<const double>(x.data() + k, static_cast<std::size_t>(p)));
    theta = stationary_coefficients(std::span<const double>(x.data() + k + p, static_cast<std::size_t>(q)));
    // The MA polynomial has plus signs where the AR one has minus signs, so the stationary mapping
    // yields -theta. The second start negates theta in the same way before inverting the mapping.
    for (double& t : theta) t = -t;
  };
  auto objective = [&](const std::vector<double>& x) {
    std::vector<double> beta, phi, theta;
    unpack(x, beta, phi, theta);
    const std::vector<double> e = residuals(w, r, k, beta);
    double s2;
    const double ll = arma_loglik(e, 0.0, phi, theta, -1.0, &s2);
    // Dividing by m keeps the objective of similar size for short and long series, so one set of
    // tolerances serves both.
    return -ll / static_cast<double>(m);
  };
  // Starts: white-noise errors, and the ARMA fit of the OLS residuals.
  std::vector<std::vector<double>> starts{std::vector<double>(np, 0.0)};
  ArimaFit start;
  if (p + q > 0 && fit_arma(e0, p, q, false, start)) {
    std::vector<double> xa, xm, neg(start.theta.size());
    for (std::size_t i = 0; i < neg.size(); ++i) neg[i] = -start.theta[i];
    // A fit too close to the stationarity limit cannot be expressed in the search space; the
    // white-noise start is then used alone.
    if (unconstrained_of(start.phi, xa) && unconstrained_of(neg, xm)) {
      std::vector<double> x(k, 0.0);
      x.insert(x.end(), xa.begin(), xa.end());
      x.insert(x.end(), xm.begin(), xm.end());
      starts.push_back(std::move(x));
    }
  }
  MinimizeResult res;
  res.value = std::numeric_limits<double>::infinity();
  for (const auto& x0 : starts) {
    MinimizeResult r1 = bfgs(objective, x0, 1e-8, 400);
    if (!std::isfinite(r1.value)) continue;
    // Starting again from the point reached discards the built-up curvature estimate, which can
    // free a stalled search. The second result is taken only if it is finite and no worse.
    const MinimizeResult again = bfgs(objective, r1.x, 1e-9, 200);
    if (std::isfinite(again.value) && again.value <= r1.value) r1 = again;
    if (r1.value < res.value) res = std::move(r1);
  }
  if (!std::isfinite(res.value)) return false;
  RegArmaFit f;
  f.p = p;
  f.q = q;
  unpack(res.x, f.beta, f.phi, f.theta);
  const std::vector<double> e = residuals(w, r, k, f.beta);
  double s2 = kNaN;
  f.loglik = arma_loglik(e, 0.0, f.phi, f.theta, -1.0, &s2);
  if (!std::isfinite(f.loglik)) return false;
  f.sigma2 = s2;
  // The innovation variance counts as one more parameter. With k = p = q = 1 and 50 rows, kk is 4
  // and the penalty is 8 + 40 / 45 = 8.89.
  const double kk = static_cast<double>(np) + 1.0, dn = static_cast<double>(m);
  f.aicc = -2.0 * f.loglik + 2.0 * kk +
           (dn - kk - 1.0 > 0.0 ? 2.0 * kk * (kk + 1.0) / (dn - kk - 1.0) : std::numeric_limits<double>::infinity());
  out = std::move(f);
  return true;
}

// Tries all nine orders on the same rows, which makes their AICc values comparable. The strict
// comparison lets the order tried first win a tie.
bool ARIMAXAlgorithm::fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) {
  RegArmaFit best;
  bool any = false;
  for (int p = 0; p <= 2; ++p)
    for (int q = 0; q <= 2; ++q) {
      RegArmaFit f;
      if (fit_regression_arma(w, r, k, p, q, f) && (!any || f.aicc < best.aicc)) {
        best = std::move(f);
        any = true;
      }
    }
  if (any) fit_ = std::move(best);
  return any;
}

// Feeds the filter the regression errors it has not seen yet, strictly in time order; filtered_
// counts the rows consumed.
void ARIMAXAlgorithm::advance() {
  const std::size_t m = w_.size();
  for (; filtered_ < m; ++filtered_) {
    double innov, f;
    kf_.step(w_[filtered_] - dot_row(r_, filtered_, k_, fit_.beta), innov, f);
  }
}

void ARIMAXAlgorithm::extended(std::size_t from) {
  // The filter can continue only if it stands exactly at the first new row. Anything else,
  // including an earlier failed start, begins again from row 0 with the fitted coefficients.
  if (from == 0 || from != filtered_) {
    kf_ = ArmaKalman(fit_.phi, fit_.theta);
    filtered_ = 0;
    if (!kf_.initialise()) return;  // no stationary start: forecasts stay NaN
  }
  advance();
}

std::vector<double> ARIMAXAlgorithm::forecast(const std::vector<double>& rf, std::size_t H) const {
  // The Kalman state has filtered every residual of the prepared data.
  if (filtered_ != w_.size()) return {};
  std::vector<double> out(H);
  // Gives the expected regression errors for the H steps, to which the regression part is added.
  kf_.predict_path(out);
  for (std::size_t i = 0; i < H; ++i) out[i] += dot_row(rf, i, k_, fit_.beta);
  return out;
}

void ARIMAXAlgorithm::summarise(FitSummary& s) const {
  put(s, "p", fit_.p);
  put(s, "q", fit_.q);
  s["beta"] = fit_.beta;
  s["phi"] = fit_.phi;
  s["theta"] = fit_.theta;
  put(s, "sigma2", fit_.sigma2);
  put(s, "loglik", fit_.loglik);
  put(s, "aicc", fit_.aicc);
}

// ----------------------------------------------------------------------------- lagged regressions

void LaggedRegression::extended(std::size_t from) {
  // Lags on the target itself are read straight from w_, which already holds the new rows, so
  // there is no state to update.
  if (on_target_) return;
  // The first-stage residuals of the new rows, with the fitted coefficients.
  if (from == 0 || from != resid_.size()) resid_ = residuals(w_, r_, k_, beta_);
  else
    for (std::size_t t = from; t < w_.size(); ++t) resid_.push_back(w_[t] - dot_row(r_, t, k_, beta_));
}

std::vector<double> LaggedRegression::forecast(const std::vector<double>& rf, std::size_t H) const {
  // Only the last values that the lags reach.
  const std::vector<double>& full = on_target_ ? w_ : resid_;
  // Lags {1, 3} need three past values: the first step reads hist[2] and hist[0], and the value
  // pushed after it serves the next step as lag 1.
  const std::size_t reach = std::min(full.size(), lags_.empty() ? std::size_t{0} : *std::max_element(lags_.begin(), lags_.end()));
  std::vector<double> hist(full.end() - static_cast<std::ptrdiff_t>(reach), full.end());
  std::vector<double> out(H);
  for (std::size_t i = 0; i < H; ++i) {
    double ar = 0.0;
    for (std::size_t j = 0; j < lags_.size(); ++j) ar += ar_[j] * hist[hist.size() - lags_[j]];
    const double reg = dot_row(rf, i, k_, beta_);
    // Forecasts are fed back in the units the lags were fitted on: the full value for target lags,
    // the error part alone for residual lags.
    hist.push_back(on_target_ ? reg + ar : ar);
    out[i] = reg + ar;
  }
  return out;
}

void LaggedRegression::summarise(FitSummary& s) const {
  s["beta"] = beta_;
  s["ar"] = ar_;
  s["lags"] = std::vector<double>(lags_.begin(), lags_.end());
}

// Picks lags from the partial autocorrelations of the OLS residuals, then estimates regressors and
// lags of w jointly in one regression. The first-stage coefficients b0 are discarded.
bool ARIMAXPALRAlgorithm::fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) {
  const std::size_t m = w.size();
  std::vector<double> b0;
  if (!ols(r, m, k, w, b0)) return false;
  const std::vector<double> e = residuals(w, r, k, b0);
  const std::size_t L = std::min<std::size_t>(10, m / 5);
  const std::vector<double> pacf = partial_autocorrelations(e, L);
  // The usual 95% band for white noise; 100 rows give 0.196. Lags inside it are dropped, so the
  // chosen set may have holes or be empty.
  const double bound = 1.96 / std::sqrt(static_cast<double>(m));
  lags_.clear();
  for (std::size_t l = 0; l < pacf.size(); ++l)
    if (std::abs(pacf[l]) > bound) lags_.push_back(l + 1);
  // The lags were added in rising order, so the last one is the longest and fixes the first usable
  // row.
  const std::size_t start = lags_.empty() ? 0 : lags_.back();
  if (m <= start) return false;
  const std::size_t rows = m - start, cols = k + lags_.size();
  if (rows <= cols + 1) return false;
  std::vector<double> A(rows * cols), b(rows), coef;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t t = start + i;
    b[i] = w[t];
    for (std::size_t j = 0; j < k; ++j) A[i * cols + j] = r[t * k + j];
    for (std::size_t j = 0; j < lags_.size(); ++j) A[i * cols + k + j] = w[t - lags_[j]];
  }
  if (!ols(A, rows, cols, b, coef)) return false;
  beta_.assign(coef.begin(), coef.begin() + static_cast<std::ptrdiff_t>(k));
  ar_.assign(coef.begin() + static_cast<std::ptrdiff_t>(k), coef.end());
  return true;
}

namespace {

// Two stages: OLS of w on r, then OLS of the residuals on their own lags; the lag set is the
// AIC-best of `candidates` compared on the rows after the longest candidate lag.
bool two_stage(const std::vector<double>& w, const std::vector<double>& r, std::size_t k,
               const std::vector<std::vector<std::size_t>>& candidates, std::vector<double>& beta,
               std::vector<double>& resid, std::vector<std::size_t>& lags, std::vector<double>& ar) {
  const std::size_t m = w.size();
  if (!ols(r, m, k, w, beta)) return false;
  resid = residuals(w, r, k, beta);
  // All candidates skip the same leading rows; otherwise a short lag set would be scored on more
  // rows and the AIC values could not be compared.
  std::size_t common = 0;
  for (const auto& c : candidates)
    for (std::size_t l : c) common = std::max(common, l);
  if (m <= common + 2) return false;
  double best = std::numeric_limits<double>::infinity();
  const std::vector<std::size_t>* chosen = nullptr;
  for (const auto& c : candidates) {
    std::vector<double> coef;
    double ssr;
    if (!fit_lags(resid, c, common, coef, ssr)) continue;
    const double rows = static_cast<double>(m - common);
    // The floor on the sum of squares avoids the logarithm of zero when the residuals are fitted
    // exactly.
    const double aic = rows * std::log(std::max(ssr, 1e-300) / rows) + 2.0 * static_cast<double>(c.size());
    if (aic < best) {
      best = aic;
      chosen = &c;
    }
  }
  if (!chosen) return false;
  lags = *chosen;
  // Once chosen, the set is estimated again from its own longest lag, which regains the rows
  // skipped for the comparison.
  const std::size_t start = lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
  double ssr;
  return fit_lags(resid, lags, start, ar, ssr);
}

}  // namespace

bool ARIMAXRARAlgorithm::fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) {
  const std::size_t P = std::min<std::size_t>(10, w.size() / 10);
  std::vector<std::vector<std::size_t>> candidates;
  // The candidates are nested, from no lags up to 1..P. With 45 rows P is 4, giving five sets.
  for (std::size_t p = 0; p <= P; ++p) {
    std::vector<std::size_t> c;
    for (std::size_t l = 1; l <= p; ++l) c.push_back(l);
    candidates.push_back(std::move(c));
  }
  return two_stage(w, r, k, candidates, beta_, resid_, lags_, ar_);
}

bool ARIMAXRSARAlgorithm::fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) {
  const std::size_t m = w.size();
  std::vector<double> b0;
  if (!ols(r, m, k, w, b0)) return false;
  const std::vector<double> e = residuals(w, r, k, b0);
  const std::int64_t season = RegularFFTPeriodPicker().season_length(e);
  // A season is used only if the data cover it at least three times; 0 means none and fails the s
  // > p test below.
  const std::size_t s = season >= 2 && static_cast<std::size_t>(season) * 3 <= m ? static_cast<std::size_t>(season) : 0;
  const std::size_t P = std::min<std::size_t>(10, m / 10);
  std::vector<std::vector<std::size_t>> candidates;
  for (std::size_t p = 0; p <= P; ++p) {
    std::vector<std::size_t> c;
    for (std::size_t l = 1; l <= p; ++l) c.push_back(l);
    // Adds the seasonal lag unless 1..p already contains it, since a repeated lag would make the
    // columns collinear. With 48 rows and season 12 the sets run from {12} to {1, 2, 3, 4, 12}.
    if (s > p) c.push_back(s);
    candidates.push_back(std::move(c));
  }
  return two_stage(w, r, k, candidates, beta_, resid_, lags_, ar_);
}

// ----------------------------------------------------------------------------- DMLR

std::vector<double> DMLRAlgorithm::direct_coefficients(std::size_t h) const {
  const std::size_t m = w_.size(), p = p_, k = k_;
  if (p == 0 || h == 0 || m < p + h) return {};
  // t runs from p - 1 to m - h - 1: with 20 rows, p = 3 and h = 2 that is 2 to 17, or 16 rows.
  // Longer horizons leave fewer.
  const std::size_t rows = m - h - (p - 1), cols = k + p;
  if (rows <= cols) return {};
  std::vector<double> A(rows * cols), b(rows), coef;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t t = p - 1 + i;
    b[i] = w_[t + h];
    for (std::size_t j = 0; j < k; ++j) A[i * cols + j] = r_[(t + h) * k + j];
    for (std::size_t l = 0; l < p; ++l) A[i * cols + k + l] = w_[t - l];
  }
  if (!ols(A, rows, cols, b, coef)) return {};
  return coef;
}

bool DMLRAlgorithm::fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) {
  const std::size_t m = w.size();
  const std::size_t P = std::max<std::size_t>(1, std::min<std::size_t>(5, m / 10));
  if (m < P + 2) return false;
  // The lag count by AIC of the one-step regression, compared on common rows.
  double best = std::numeric_limits<double>::infinity();
  std::size_t chosen = 0;
  for (std::size_t p = 1; p <= P; ++p) {
    // Uses the longest lag P rather than p, so every lag count is scored on the same m - P rows.
    const std::size_t rows = m - 1 - (P - 1), cols = k + p;
    // Columns only increase with p, so larger counts would fail as well.
    if (rows <= cols + 1) break;
    std::vector<double> A(rows * cols), b(rows), coef;
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t t = P - 1 + i;
      b[i] = w[t + 1];
      for (std::size_t j = 0; j < k; ++j) A[i * cols + j] = r[(t + 1) * k + j];
      for (std::size_t l = 0; l < p; ++l) A[i * cols + k + l] = w[t - l];
    }
    double ssr;
    if (!ols(A, rows, cols, b, coef, &ssr)) continue;
    const double dr = static_cast<double>(rows);
    const double aic = dr * std::log(std::max(ssr, 1e-300) / dr) + 2.0 * static_cast<double>(cols);
    if (aic < best) {
      best = aic;
      chosen = p;
    }
  }
  p_ = chosen;
  // direct_coefficients reads the members instead of the arguments, which works because refit_on
  // passes w_, r_ and k_ themselves. It also needs p_ to be set first.
  return p_ > 0 && !direct_coefficients(1).empty();
}

// Each horizon has its own regression on observed values, so no forecast is fed into another. A
// horizon that cannot be estimated stays NaN.
std::vector<double> DMLRAlgorithm::forecast(const std::vector<double>& rf, std::size_t H) const {
  std::vector<double> out(H, kNaN);
  const std::size_t m = w_.size();
  // Without differences only the last horizon is needed.
  for (std::size_t h = order() == 0 ? H : 1; h <= H; ++h) {
    const std::vector<double> c = direct_coefficients(h);
    if (c.empty()) continue;
    double v = 0.0;
    for (std::size_t j = 0; j < k_; ++j) v += rf[(h - 1) * k_ + j] * c[j];
    for (std::size_t l = 0; l < p_; ++l) v += c[k_ + l] * w_[m - 1 - l];
    out[h - 1] = v;
  }
  return out;
}

void DMLRAlgorithm::summarise(FitSummary& s) const {
  // Reports the one-step coefficients, regressors first and then the lags; other horizons have
  // different ones.
  put(s, "p", static_cast<double>(p_));
  s["coef"] = direct_coefficients(1);
}

}  // namespace quilta::engine::forecast
