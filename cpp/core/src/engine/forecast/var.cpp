/*
 * Fits vector autoregressions with an intercept by least squares, chooses their order by AIC and
 * forecasts from the result. VarModel keeps the observed rows in one flat row-major buffer; an
 * update appends, trims to the history length and marks the fit stale. The next query that needs a
 * fit goes through ready, which runs refit: a bound on the order, the choice of the order on a
 * common sample, then a final fit on the kept rows. Forecasts and their errors read the
 * coefficients and residual covariance of that fit. A recursive mutex guards the state, because
 * public methods call one another while holding it.
 */
#include "quilta/engine/forecast/var.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/forecast/model_text.hpp"

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMaxDimension = 10000;
// The horizon messages in forecast and forecastErrors spell this limit out as text, so a change
// here has to be made there too.
constexpr int kMaxHorizon = 100000;
using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Uses the Cholesky factor L of s: the determinant is the squared product of L's diagonal, so
// summing logs avoids overflow or underflow of the product. For diag(4, 9) the diagonal of L is 2
// and 3, giving 2(ln 2 + ln 3) = ln 36. A matrix that is not positive definite yields minus
// infinity, the log of a zero determinant.
double log_det_symmetric(const Eigen::MatrixXd& s) {
  Eigen::LLT<Eigen::MatrixXd> llt(s);
  if (llt.info() != Eigen::Success) return -std::numeric_limits<double>::infinity();
  double ld = 0.0;
  for (Eigen::Index i = 0; i < s.rows(); ++i) ld += 2.0 * std::log(llt.matrixL()(i, i));
  return ld;
}
}  // namespace

// Regresses each row on an intercept and the p rows before it, after skipping offset leading rows.
// The coefficients are stored row-major with one column per equation: row 0 holds the intercepts,
// row 1 + (j - 1)k + l the effect of series l at lag j. forecast and forecastErrors index them by
// this layout.
VarFit fit_var(std::span<const double> y, std::size_t k, int p, std::size_t offset) {
  if (k == 0 || y.size() % k) throw std::invalid_argument("VAR: the data are not whole rows");
  if (p < 0) throw std::invalid_argument("VAR: the order must be >= 0");
  const std::size_t n = y.size() / k;
  // Testing offset first keeps the unsigned subtraction from wrapping. The second test leaves at
  // least one residual degree of freedom, so df below is positive: k = 2 and p = 1 need 5 rows,
  // which give 4 equations rows for 3 coefficients and df = 1.
  if (offset >= n || n - offset <= static_cast<std::size_t>(p) + k * static_cast<std::size_t>(p) + 1)
    throw std::invalid_argument("VAR: too few rows for order " + std::to_string(p));
  const std::size_t N = n - offset, P = static_cast<std::size_t>(p), nobs = N - P, cols = 1 + k * P;
  Eigen::Map<const RowMat> all(y.data() + offset * k, static_cast<Eigen::Index>(N), static_cast<Eigen::Index>(k));
  Eigen::MatrixXd Z(nobs, cols);
  for (std::size_t t = 0; t < nobs; ++t) {
    Z(t, 0) = 1.0;
    // Regressor row t explains data row t + P, so lag j is row t + P - j. With P = 2 and t = 0 the
    // target is row 2, lag 1 is row 1 and lag 2 is row 0.
    for (std::size_t j = 1; j <= P; ++j) Z.block(t, 1 + (j - 1) * k, 1, k) = all.row(static_cast<Eigen::Index>(t + P - j));
  }
  const Eigen::MatrixXd Y = all.bottomRows(static_cast<Eigen::Index>(nobs));
  // The pivoted QR works on Z itself rather than on Z'Z, whose condition number is the square of
  // Z's, and it copes with linearly dependent regressors.
  const Eigen::MatrixXd B = Z.colPivHouseholderQr().solve(Y);
  const Eigen::MatrixXd resid = Y - Z * B;
  const Eigen::MatrixXd sse = resid.transpose() * resid;
  VarFit f;
  f.p = p;
  f.k = k;
  f.nobs = nobs;
  f.params.resize(cols * k);
  for (std::size_t r = 0; r < cols; ++r)
    for (std::size_t c = 0; c < k; ++c) f.params[r * k + c] = B(r, c);
  // Two covariances come from the same sums: sigma_u divides by df and feeds the forecast errors,
  // while sigma_u_mle divides by nobs, the scaling the AIC below also uses.
  const double df = static_cast<double>(nobs) - static_cast<double>(k * P) - 1.0;
  f.sigma_u.resize(k * k);
  f.sigma_u_mle.resize(k * k);
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t c = 0; c < k; ++c) {
      f.sigma_u[r * k + c] = sse(r, c) / df;
      f.sigma_u_mle[r * k + c] = sse(r, c) / static_cast<double>(nobs);
    }
  // Counts the coefficients over the k equations: k = 2 and p = 1 give 4 lag coefficients plus 2
  // intercepts, 6 in total.
  const double free = static_cast<double>(P * k * k + k);
  f.aic = log_det_symmetric(sse / static_cast<double>(nobs)) + 2.0 / static_cast<double>(nobs) * free;
  return f;
}

// Takes the smaller of a rule growing with the fourth root of n and the largest order the row
// count can support; -1 means that not even order 0 is attempted. For n = 20 and k = 3 the rule
// gives 8 but (20 - 4) / 4 = 4 is estimable, so the result is 4.
int var_default_max_order(std::size_t n, std::size_t k) {
  if (k == 0 || n < k + 2) return -1;
  const auto estimable = static_cast<std::int64_t>((n - k - 1) / (1 + k));
  const auto rule = static_cast<std::int64_t>(std::nearbyint(12.0 * std::pow(static_cast<double>(n) / 100.0, 0.25)));
  return static_cast<int>(std::min(rule, estimable));
}

// Returns the order with the lowest AIC. AICs are comparable only over the same observations, so
// lower orders give up rows they could have used; refit therefore fits the winner again with
// fit_var on the full data.
int select_var_order(std::span<const double> y, std::size_t k, int max_order) {
  // Every order is fitted on the same rows max_order..n-1, so one Gram matrix of the regressors
  // of the largest order serves all: the order-p fit uses its leading 1 + k p block.
  if (k == 0 || y.size() % k) throw std::invalid_argument("VAR: the data are not whole rows");
  if (max_order < 0) throw std::invalid_argument("VAR: the largest order must be >= 0");
  const std::size_t n = y.size() / k, P = static_cast<std::size_t>(max_order);
  if (n <= P + k * P + 1) throw std::invalid_argument("VAR: too few rows for order " + std::to_string(max_order));
  const std::size_t nobs = n - P, cols = 1 + k * P;
  Eigen::Map<const RowMat> all(y.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
  Eigen::MatrixXd V(nobs, cols);
  for (std::size_t t = 0; t < nobs; ++t) {
    V(t, 0) = 1.0;
    for (std::size_t j = 1; j <= P; ++j) V.block(t, 1 + (j - 1) * k, 1, k) = all.row(static_cast<Eigen::Index>(t + P - j));
  }
  const Eigen::MatrixXd Y = all.bottomRows(static_cast<Eigen::Index>(nobs));
  Eigen::MatrixXd G = Eigen::MatrixXd::Zero(cols, cols);
  // rankUpdate writes the lower triangle alone; the next statement mirrors it so that G is a
  // complete matrix.
  G.selfadjointView<Eigen::Lower>().rankUpdate(V.transpose());
  G.triangularView<Eigen::StrictlyUpper>() = G.transpose();
  const Eigen::MatrixXd C = V.transpose() * Y;
  const Eigen::MatrixXd YY = Y.transpose() * Y;
  const double dn = static_cast<double>(nobs);
  int best = 0;
  double best_aic = std::numeric_limits<double>::infinity();
  for (int p = 0; p <= max_order; ++p) {
    const auto c = static_cast<Eigen::Index>(1 + k * static_cast<std::size_t>(p));
    const Eigen::MatrixXd Cp = C.topRows(c);
    const Eigen::MatrixXd B = G.topLeftCorner(c, c).ldlt().solve(Cp);
    // At the least-squares solution the residual products equal Y'Y - C'B, so no residuals are
    // formed per order. Rounding can leave the result slightly asymmetric, hence the averaging
    // with its transpose before the log determinant.
    const Eigen::MatrixXd sse = YY - Cp.transpose() * B;
    const double free = static_cast<double>(static_cast<std::size_t>(p) * k * k + k);
    const double aic = log_det_symmetric(0.5 * (sse + sse.transpose()) / dn) + 2.0 / dn * free;
    // The strict comparison keeps the lower order on a tie: AICs of 3.1, 2.4 and 2.4 select order
    // 1. A minus infinity at order 0, as for constant series, cannot be beaten.
    if (p == 0 || aic < best_aic) {  // the first minimum, as numpy's argmin
      best = p;
      best_aic = aic;
    }
  }
  return best;
}

// Zero and negative lengths both mean that the whole history is kept.
VarModel::VarModel(std::int64_t history_length) : history_(history_length < 0 ? 0 : history_length) {
  if (history_ == 1) throw std::invalid_argument("var: the history length must be at least 2 rows");
}

void VarModel::update(std::span<const double> row) { updateMany(row, row.size()); }

// Validation is complete before the first member changes, so a rejected block leaves the model as
// it was. The first non-empty block fixes the number of series until resetModel; an empty block
// returns before k_ is set.
void VarModel::updateMany(std::span<const double> rows, std::size_t k) {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  if (k == 0) throw std::invalid_argument("update: a row needs at least one value");
  if (static_cast<std::int64_t>(k) > kMaxDimension) throw std::invalid_argument("update: too many series in a row");
  if (k_ != 0 && k != k_)
    throw std::invalid_argument("update: rows hold " + std::to_string(k_) + " values, got " + std::to_string(k));
  if (rows.size() % k) throw std::invalid_argument("updateMany: the values are not whole rows");
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!std::isfinite(rows[i]))
      throw std::invalid_argument("update: value " + std::to_string(i % k) + " of row " + std::to_string(i / k) +
                                  " is not finite");
  if (rows.empty()) return;
  k_ = k;
  data_.insert(data_.end(), rows.begin(), rows.end());
  // Counts rows ever accepted; trim does not lower it, so it can exceed rows().
  total_ += static_cast<std::int64_t>(rows.size() / k);
  trim();
  stale_ = true;
}

void VarModel::trim() {
  if (history_ <= 0) return;
  const std::size_t keep = static_cast<std::size_t>(history_);
  // Drops from the front, keeping the newest rows. With a history of 3 and k = 2, five stored rows
  // are 10 values, of which the first 4 go.
  if (rows() > keep) data_.erase(data_.begin(), data_.end() - static_cast<std::ptrdiff_t>(keep * k_));
}

// Callers must hold the lock. The stale flag is cleared before the work, so after too few rows or
// an exception the fit is not tried again until new data arrives, and fitted_ stays false
// meanwhile.
void VarModel::refit() const {
  if (!stale_) return;
  stale_ = false;
  fitted_ = false;
  const int max = var_default_max_order(rows(), k_);
  if (max < 0) return;
  const int p = select_var_order(data_, k_, max);
  fit_ = fit_var(data_, k_, p, 0);
  fitted_ = true;
}

bool VarModel::ready() const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  refit();
  return fitted_;
}

// The reference is to the member fit_, whose contents change with a later refit or resetModel.
const VarFit& VarModel::model() const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  if (!ready()) throw std::invalid_argument("var: too few rows for a fit");
  return fit_;
}

int VarModel::getOrder() const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  return ready() ? fit_.p : -1;
}

// Iterates the one-step equation h times, feeding forecasts back as lags, and returns just the row
// for step h. Without a fit the result is k_ NaNs, which is an empty vector before the first row.
std::vector<double> VarModel::forecast(int h) const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  if (h < 1 || h > kMaxHorizon) throw std::invalid_argument("forecast: the horizon must lie in [1, 100000]");
  if (!ready()) return std::vector<double>(k_, kNaN);
  const std::size_t k = k_, P = static_cast<std::size_t>(fit_.p);
  // The last P rows, newest last, extended by the forecasts.
  std::vector<double> path(data_.end() - static_cast<std::ptrdiff_t>(P * k), data_.end());
  for (int s = 0; s < h; ++s) {
    // Index of the row being predicted, so lag j sits at row base - j. At order 0 path starts
    // empty and no lag is read, leaving the intercept.
    const std::size_t base = path.size() / k;
    std::vector<double> next(k);
    for (std::size_t i = 0; i < k; ++i) {
      double v = fit_.params[i];
      for (std::size_t j = 1; j <= P; ++j)
        for (std::size_t l = 0; l < k; ++l) v += fit_.params[(1 + (j - 1) * k + l) * k + i] * path[(base - j) * k + l];
      next[i] = v;
    }
    path.insert(path.end(), next.begin(), next.end());
  }
  return std::vector<double>(path.end() - static_cast<std::ptrdiff_t>(k), path.end());
}

// Sums phi_i S phi_i' for i below h, where phi_0 is the identity and phi_i adds up phi_(i-j) A_j
// over the available lags. For one series with coefficient 0.5 and S = 1, the mean squared error
// is 1, 1.25 and 1.3125 at horizons 1, 2 and 3. Uncertainty in the coefficients is not included.
std::vector<double> VarModel::forecastErrors(int h) const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  if (h < 1 || h > kMaxHorizon) throw std::invalid_argument("forecastBounds: the horizon must lie in [1, 100000]");
  if (!ready()) return std::vector<double>(k_, kNaN);
  const auto k = static_cast<Eigen::Index>(k_);
  const int P = fit_.p;
  std::vector<Eigen::MatrixXd> A(static_cast<std::size_t>(P));
  // A_j(i, l) is the effect of series l on series i, the transpose of how params stores a lag
  // block.
  for (int j = 0; j < P; ++j) {
    A[static_cast<std::size_t>(j)].resize(k, k);
    for (Eigen::Index i = 0; i < k; ++i)
      for (Eigen::Index l = 0; l < k; ++l)
        A[static_cast<std::size_t>(j)](i, l) = fit_.params[static_cast<std::size_t>((1 + j * k + l) * k + i)];
  }
  const Eigen::Map<const RowMat> S(fit_.sigma_u.data(), k, k);
  std::vector<Eigen::MatrixXd> phi{Eigen::MatrixXd::Identity(k, k)};
  Eigen::MatrixXd mse = S;
  for (int i = 1; i < h; ++i) {
    Eigen::MatrixXd next = Eigen::MatrixXd::Zero(k, k);
    for (int j = 1; j <= std::min(i, P); ++j) next += phi[static_cast<std::size_t>(i - j)] * A[static_cast<std::size_t>(j - 1)];
    mse += next * S * next.transpose();
    phi.push_back(std::move(next));
  }
  std::vector<double> out(k_);
  for (Eigen::Index i = 0; i < k; ++i) out[static_cast<std::size_t>(i)] = std::sqrt(std::max(mse(i, i), 0.0));
  return out;
}

std::pair<std::vector<double>, std::vector<double>> VarModel::forecastBounds(int h, double confidence) const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  // Written as a negation so that NaN is rejected too.
  if (!(confidence > 0.0 && confidence < 1.0))
    throw std::invalid_argument("forecastBounds: the confidence must lie strictly between 0 and 1");
  const auto f = forecast(h);
  const auto e = forecastErrors(h);
  // Splits the excluded probability over both tails: a confidence of 0.95 asks for the 0.975
  // quantile, about 1.96.
  const double z = boost::math::quantile(boost::math::normal_distribution<double>(), 0.5 + confidence / 2.0);
  std::vector<double> lo(f.size()), hi(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    // Without a fit the forecasts are NaN, and the bounds open to minus and plus infinity.
    lo[i] = std::isfinite(f[i]) && std::isfinite(e[i]) ? f[i] - z * e[i] : -std::numeric_limits<double>::infinity();
    hi[i] = std::isfinite(f[i]) && std::isfinite(e[i]) ? f[i] + z * e[i] : std::numeric_limits<double>::infinity();
  }
  return {lo, hi};
}

void VarModel::resetModel() {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  k_ = 0;
  data_.clear();
  data_.shrink_to_fit();
  total_ = 0;
  stale_ = true;
  fitted_ = false;
  fit_ = VarFit{};
}

// getOrder may trigger a refit, so printing a model can cost a full order selection.
std::string VarModel::toString() const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  std::ostringstream o;
  o << "VAR(history=";
  if (history_ > 0) o << history_;
  else o << "all";
  o << ", series=" << k_ << ", rows=" << rows() << ", order=" << getOrder() << ")";
  return o.str();
}

// The fit is left out because it can be derived from the rows. load reads the integers in exactly
// this order.
ModelState VarModel::save() const {
  std::lock_guard<std::recursive_mutex> lock(guard_.m);
  ModelState s;
  s.kind = "var";
  s.version = 1;
  s.ints = {history_, static_cast<std::int64_t>(k_), static_cast<std::int64_t>(rows()), total_};
  s.reals = data_;
  return s;
}

VarModel VarModel::load(const ModelState& s) {
  StateCursor c(s, "var", 1);
  const std::int64_t history = c.integer_in(0, std::int64_t{1} << 40);
  if (history == 1) c.fail("history length 1");
  const std::int64_t k = c.integer_in(0, kMaxDimension);
  const std::int64_t n = c.integer_in(0, std::int64_t{1} << 40);
  const std::int64_t total = c.integer_in(n, std::int64_t{1} << 62);
  if ((k == 0) != (n == 0)) c.fail("rows without series");
  if (history > 0 && n > history) c.fail("more rows than the history length");
  // Checks the announced row count against the values present, by division, before n * k is used
  // as a size.
  if (k > 0 && static_cast<std::uint64_t>(n) > s.reals.size() / static_cast<std::uint64_t>(k))
    c.fail("fewer real fields than the counts announce");
  auto data = c.reals(static_cast<std::size_t>(n * k));
  for (double v : data)
    if (!std::isfinite(v)) c.fail("a kept value is not finite");
  c.end();
  VarModel m(history);
  m.k_ = static_cast<std::size_t>(k);
  m.data_ = std::move(data);
  m.total_ = total;
  return m;
}

std::string serialize_var(const VarModel& m) { return write_model_text(m.save()); }

VarModel deserialize_var(std::string_view text) { return VarModel::load(read_model_text(text)); }

}  // namespace quilta::engine::forecast
