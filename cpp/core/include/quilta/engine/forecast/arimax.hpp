// Forecasting algorithms with exogenous inputs: a target series learnt together with regressor
// columns and forecast h steps ahead with the regressors held at given (or the last seen) values.
//
// Updates: the model structure and its estimates are refitted on the whole history once it has
// grown by an eighth since the last fit (and at every update while no fit exists); in between,
// the new values extend the prepared data with the fitted structure and estimates kept: ARIMAX
// advances its Kalman state, RAR and RSAR their residuals, PALR and DMLR read the new values as
// lags (DMLR re-solves its direct regressions per forecast). Gaps in the history make the
// prepared data be rebuilt from the whole history (the interpolation of a gap changes when a
// later value arrives).
//
// Differencing, shared by all five models:
// - `disable_difference`: d = 0.
// - otherwise d (0..2) is the KPSS order of the target; with `difference_all_data` it is the
//   largest KPSS order of the target and of every regressor column.
// - the regressors enter differenced d times when `difference_all_data` or `diff_eta` is set,
//   else in levels (the differenced target on the regressors' levels).
// - `diff_eta` keeps the unit root in the error: y = x b + eta with eta integrated, so the
//   differenced equation has no constant when d > 0; otherwise the differenced equation has a
//   constant (a drift when d > 0).
// The models of the differenced target w on the regressors z (plus the constant, if any):
// - ARIMAX: w = z b + eta, eta ARMA(p, q) (p, q <= 2 by AICc), exact Kalman likelihood.
// - PALR: w_t = z_t b + sum over L of a_l w_{t-l}; L = the lags up to min(10, n / 5) at which
//   the partial autocorrelation of the OLS residuals of w on z exceeds 1.96 / sqrt(n).
// - RAR: two stages: OLS of w on z, then an AR(p) of its residuals by OLS (p by AIC).
// - RSAR: as RAR with the residual lags 1..p and the residuals' season length (period picker);
//   without a season of at most a third of the data it is RAR.
// - DMLR: direct OLS per horizon h: w_{t+h} = z_{t+h} b_h + sum_{l<p} a_{h,l} w_{t-l}.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"
#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/entry_lock.hpp"

namespace quilta::engine::forecast {

struct ExogenousFlags {
  bool disable_difference = false;
  bool difference_all_data = true;
  bool diff_eta = true;
};

// The numbers of a fit, by name, for inspection and reference checks.
using FitSummary = std::map<std::string, std::vector<double>>;

class HorizonAlgorithm {
 public:
  explicit HorizonAlgorithm(ExogenousFlags flags) : flags_(flags) {}
  virtual ~HorizonAlgorithm() = default;
  virtual std::unique_ptr<HorizonAlgorithm> clone() const = 0;
  virtual std::string kind() const = 0;
  virtual std::string name() const = 0;

  // Appends values of the target and, when cols > 0, the matching rows of the regressors
  // (row-major, rows == y.size()), then refits on the whole history. A regressor width that
  // differs from the first one, or a row count that differs from y's, throws
  // std::invalid_argument before anything changes. cols == 0 means no regressors.
  void updateModel(std::span<const double> y, std::span<const double> x, std::size_t cols);
  // The forecast `steps` ahead (NaN when not initialised or steps < 1); the regressors are held
  // at `x` (cols values) or, without it (or with no values), at their last row.
  double forecastAhead(std::int64_t steps, const std::vector<double>* x) const;
  // forecastAhead for each entry of `steps`, with the regressors held at row i of `x` (row-major,
  // steps.size() rows of the model's width) or, with `x` empty, at their last row; one pass over
  // the history for all of them.
  std::vector<double> forecastAheadMany(std::span<const std::int64_t> steps, std::span<const double> x) const;
  // The history size of the last full fit (0: none).
  std::size_t fitSize() const { return fit_size_; }
  bool isInitialized() const { return fitted_; }
  void resetModel();

  const ExogenousFlags& flags() const { return flags_; }
  FitSummary summary() const;
  std::string describe() const;
  ModelState save() const;

  // Taken by the bindings around every entry (see entry_lock.hpp).
  EntryLock entry_lock;

 protected:
  // Fits the differenced target w (m values) on the regressors r (m x k, row-major; the first
  // column is the constant when there is one). False when no fit exists.
  virtual bool fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) = 0;
  // Forecasts of w for steps 1..H from the future regressor rows rf (H x k).
  virtual std::vector<double> forecast(const std::vector<double>& rf, std::size_t H) const = 0;
  virtual void summarise(FitSummary& s) const = 0;
  virtual void clear_fit() = 0;
  // The prepared data grew from row `from` on (0: rebuilt) with the fit kept.
  virtual void extended(std::size_t /*from*/) {}

  int order() const { return d_; }
  // The prepared data of the last fit.
  std::vector<double> w_, r_;
  std::size_t k_ = 0;  // regressor columns including the constant

 private:
  friend std::unique_ptr<HorizonAlgorithm> load_horizon_algorithm(const ModelState& s);
  struct Tail;  // what a forecast needs of the history
  Tail tail() const;
  double forecast_with(const Tail& t, std::int64_t steps, const double* x) const;
  void refit();
  void refit_on(std::size_t n);
  bool prepare(std::size_t n, bool choose_order);
  ExogenousFlags flags_;
  std::vector<double> y_, x_;  // history; x_ row-major with cols_ columns
  std::int64_t cols_ = -1;     // -1: not known yet
  bool fitted_ = false;
  int d_ = 0;
  bool diff_x_ = false, constant_ = true;
  std::size_t fit_size_ = 0;     // history size of the last full fit
  bool prepared_clean_ = false;  // the prepared data came from finite values only
};

std::unique_ptr<HorizonAlgorithm> load_horizon_algorithm(const ModelState& s);
std::string serialize_horizon_algorithm(const HorizonAlgorithm& a);
std::unique_ptr<HorizonAlgorithm> deserialize_horizon_algorithm(std::string_view text);

struct RegArmaFit {
  int p = 0, q = 0;
  std::vector<double> beta, phi, theta;
  double sigma2 = 0.0, loglik = 0.0, aicc = 0.0;
};
// Regression with ARMA(p, q) errors by exact likelihood (sigma2 concentrated), started from OLS.
bool fit_regression_arma(const std::vector<double>& w, const std::vector<double>& r, std::size_t k, int p, int q,
                         RegArmaFit& out);

class ARIMAXAlgorithm : public HorizonAlgorithm {
 public:
  using HorizonAlgorithm::HorizonAlgorithm;
  std::unique_ptr<HorizonAlgorithm> clone() const override { return std::make_unique<ARIMAXAlgorithm>(*this); }
  std::string kind() const override { return "arimax"; }
  std::string name() const override { return "ARIMAXAlgorithm"; }

 protected:
  bool fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) override;
  std::vector<double> forecast(const std::vector<double>& rf, std::size_t H) const override;
  void summarise(FitSummary& s) const override;
  void clear_fit() override {
    fit_ = RegArmaFit{};
    filtered_ = 0;
  }
  void extended(std::size_t from) override;

 private:
  void advance();  // steps the Kalman state over the residuals not yet filtered
  RegArmaFit fit_;
  ArmaKalman kf_;
  std::size_t filtered_ = 0;
};

// OLS of w on r plus an AR part with the given lags, on the target (PALR) or on the residuals
// of the first-stage regression (RAR, RSAR).
class LaggedRegression : public HorizonAlgorithm {
 public:
  using HorizonAlgorithm::HorizonAlgorithm;

 protected:
  std::vector<double> forecast(const std::vector<double>& rf, std::size_t H) const override;
  void summarise(FitSummary& s) const override;
  void extended(std::size_t from) override;
  void clear_fit() override {
    beta_.clear();
    ar_.clear();
    lags_.clear();
  }
  bool on_target_ = false;        // AR on w itself (PALR) or on the residuals
  std::vector<double> beta_, ar_;  // regression and AR coefficients
  std::vector<std::size_t> lags_;
  std::vector<double> resid_;     // first-stage residuals (two-stage models)
};

class ARIMAXPALRAlgorithm : public LaggedRegression {
 public:
  explicit ARIMAXPALRAlgorithm(ExogenousFlags f) : LaggedRegression(f) { on_target_ = true; }
  std::unique_ptr<HorizonAlgorithm> clone() const override { return std::make_unique<ARIMAXPALRAlgorithm>(*this); }
  std::string kind() const override { return "arimax_palr"; }
  std::string name() const override { return "ARIMAXPALRAlgorithm"; }

 protected:
  bool fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) override;
};

class ARIMAXRARAlgorithm : public LaggedRegression {
 public:
  using LaggedRegression::LaggedRegression;
  std::unique_ptr<HorizonAlgorithm> clone() const override { return std::make_unique<ARIMAXRARAlgorithm>(*this); }
  std::string kind() const override { return "arimax_rar"; }
  std::string name() const override { return "ARIMAXRARAlgorithm"; }

 protected:
  bool fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) override;
};

class ARIMAXRSARAlgorithm : public LaggedRegression {
 public:
  using LaggedRegression::LaggedRegression;
  std::unique_ptr<HorizonAlgorithm> clone() const override { return std::make_unique<ARIMAXRSARAlgorithm>(*this); }
  std::string kind() const override { return "arimax_rsar"; }
  std::string name() const override { return "ARIMAXRSARAlgorithm"; }

 protected:
  bool fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) override;
};

class DMLRAlgorithm : public HorizonAlgorithm {
 public:
  using HorizonAlgorithm::HorizonAlgorithm;
  std::unique_ptr<HorizonAlgorithm> clone() const override { return std::make_unique<DMLRAlgorithm>(*this); }
  std::string kind() const override { return "arimax_dmlr"; }
  std::string name() const override { return "DMLRAlgorithm"; }
  // The direct coefficients for horizon h (regressors at t + h, then w_t .. w_{t-p+1}); empty
  // when there are too few rows.
  std::vector<double> direct_coefficients(std::size_t h) const;

 protected:
  bool fit(const std::vector<double>& w, const std::vector<double>& r, std::size_t k) override;
  std::vector<double> forecast(const std::vector<double>& rf, std::size_t H) const override;
  void summarise(FitSummary& s) const override;
  void clear_fit() override { p_ = 0; }

 private:
  std::size_t p_ = 0;
};

// Sample partial autocorrelations 1..L (Durbin-Levinson on the biased autocorrelations).
std::vector<double> partial_autocorrelations(std::span<const double> x, std::size_t L);

}  // namespace quilta::engine::forecast
