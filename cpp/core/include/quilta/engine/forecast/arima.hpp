// ARMA state-space kernels (exact Kalman likelihood, stationarity transforms, KPSS) and the
// ARIMA / ARMA algorithms with stepwise AICc order search.
#pragma once

#include <limits>
#include <span>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"

namespace quilta::engine::forecast {

// KPSS level-stationarity statistic (as statsmodels' kpss(regression="c")) with `lags` Bartlett
// lags, or with the Hobijn et al. automatic lag count when `lags` < 0 (nlags="auto");
// `lags_out` receives the lag count used.
double kpss_statistic(std::span<const double> x, int lags = -1, int* lags_out = nullptr);
// The short lag count trunc(4 (n/100)^(1/4)) that the differencing decision uses: the automatic
// count grows with persistence and lets integrated series pass as stationary.
int kpss_short_lags(std::size_t n);
inline constexpr double kKpssCritical5 = 0.463;

// Maps unconstrained reals to the coefficients of a stationary AR polynomial
// 1 - a_1 B - ... - a_k B^k: partial autocorrelations x / sqrt(1 + x^2), then Durbin-Levinson
// (Monahan's transform, as statsmodels' constrain_stationary_univariate).
std::vector<double> stationary_coefficients(std::span<const double> x);
// The inverse: the reals that stationary_coefficients maps to `a` (a stationary polynomial).
std::vector<double> unconstrained_coefficients(std::span<const double> a);
// The smallest modulus of the roots of 1 + c_1 z + ... + c_k z^k (+inf when k = 0).
double min_root_modulus(std::span<const double> c);
// Fits keep their MA roots at least kMinMaRootModulus from the origin: the filter of a nearly
// non-invertible MA part does not forget its start and its forecasts run off. When the
// differencing order is chosen from the data, AR roots keep kMinArRootModulus too (as auto.arima
// refuses them): a series that wants a unit root gets a difference, not an AR part on the edge.
// A user-fixed differencing order keeps any stationary AR part. The margins are part of the
// parametrisation, so the optimiser never reaches the unit circle.
inline constexpr double kMinMaRootModulus = 1.01;
inline constexpr double kMinArRootModulus = 1.01;
// On samples too short to identify the orders, a fitted root closer to its margin than this
// fraction of it counts as lying on the margin, and the fit is refused.
inline constexpr double kBoundaryTolerance = 0.01;

// The default training size gives every estimated quantity of the largest candidate this many
// values; at fit time the search keeps to orders with p + q <= supported_order_sum(n), the same
// rule for the n values at hand (negative: none).
inline constexpr int kValuesPerQuantity = 3;
int supported_order_sum(std::size_t n);

// Kalman filter of a zero-mean ARMA(p, q) in Harvey's state-space form, unit innovation
// variance (the likelihood scale is concentrated out or supplied).
class ArmaKalman {
 public:
  ArmaKalman() = default;
  ArmaKalman(std::vector<double> phi, std::vector<double> theta);
  // Stationary initial state; false when the AR part is not stationary.
  bool initialise();
  // One step on an observation (non-finite: prediction only). Returns the prediction error
  // and its variance ratio F in `v`, `f`.
  void step(double w, double& v, double& f);
  double predict(int h) const;  // h-step forecast of the zero-mean process from the state
  void predict_path(std::span<double> out) const;  // forecasts h = 1..out.size(), one pass
  std::size_t dim() const { return r_; }
  const std::vector<double>& phi() const { return phi_; }
  const std::vector<double>& theta() const { return theta_; }
  std::vector<double>& state() { return a_; }
  std::vector<double>& cov() { return P_; }
  const std::vector<double>& state() const { return a_; }
  const std::vector<double>& cov() const { return P_; }
  // The fixed gain once steady (empty otherwise); restoring it keeps a copy bit-identical.
  std::vector<double> steady_gain() const { return steady_ ? K_ : std::vector<double>{}; }
  void set_steady_gain(std::vector<double> k) { steady_ = !k.empty(); K_ = std::move(k); }

 private:
  std::vector<double> phi_, theta_;
  std::size_t r_ = 1;
  // T's first column (phi padded with zeros to r) and R = (1, theta, zeros): fixed by the orders.
  std::vector<double> T0_{0.0}, R_{1.0};
  std::vector<double> a_, P_;  // predicted state and its covariance (row-major r x r)
  // Scratch space, and the steady state: once P stops changing the gain is fixed.
  std::vector<double> TP_, K_, an_, Pn_;
  bool steady_ = false;
};

// Exact Gaussian log-likelihood of `w - mean` under ARMA(phi, theta). With sigma2 <= 0 the
// scale is concentrated out and its estimate returned in `sigma2_out`.
double arma_loglik(std::span<const double> w, double mean, const std::vector<double>& phi,
                   const std::vector<double>& theta, double sigma2, double* sigma2_out = nullptr);

// The same log-likelihood with the scale concentrated out, and its gradient with respect to
// the mean, phi and theta (by a backward pass through the filter, exact up to rounding). Values
// of w that are not finite are missing. Returns -inf, the gradient zero, where arma_loglik does.
double arma_loglik_gradient(std::span<const double> w, double mean, const std::vector<double>& phi,
                            const std::vector<double>& theta, double& d_mean, std::vector<double>& d_phi,
                            std::vector<double>& d_theta);

struct ArimaFit {
  int p = 0, d = 0, q = 0;
  bool constant = false;  // mean (d = 0) or drift (d = 1)
  double mean = 0.0, sigma2 = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> phi, theta;
  double loglik = -std::numeric_limits<double>::infinity(), aicc = std::numeric_limits<double>::infinity();
};

// Fits one ARMA(p, q) (with or without constant) to w by CSS start and exact likelihood (BFGS),
// missing values (NaN) of w left out of both (the CSS start is taken on `start_values` instead
// when given: w with its gaps filled),
// the AR and MA parts kept stationary and invertible, with the margins above, by
// reparametrisation. Returns false when no finite fit exists, or when a root ends within
// `boundary_tolerance` (a fraction of the margin; 0: rounding only) of its margin.
bool fit_arma(std::span<const double> w, int p, int q, bool constant, ArimaFit& out,
              double min_ar_root = kMinArRootModulus, double boundary_tolerance = 0.0,
              std::span<const double> start_values = {});

struct ArimaSettings {
  int error_horizon = 1;
  bool use_full_error_history = true;
  bool force_model = false;
  std::int64_t min_training_data = -1;  // <= 0: derived
  int p_min = 0, p_max = -1, d = -1, q_min = 0, q_max = -1;  // max -1: 5; d -1: KPSS
};

class RegularARIMAAlgorithm : public Algorithm {
 public:
  explicit RegularARIMAAlgorithm(ArimaSettings s);
  std::unique_ptr<Algorithm> clone() const override { return std::make_unique<RegularARIMAAlgorithm>(*this); }
  std::string kind() const override { return "arima"; }
  int error_horizon() const override { return s_.error_horizon; }
  bool use_full_error_history() const override { return s_.use_full_error_history; }
  std::size_t next_fit_size() const override { return next_; }
  bool try_fit(std::span<const double> y) override;
  bool fitted() const override { return fitted_; }
  // With a derived training size, a batch is fitted as a whole (on its last kMaxFitValues
  // values): the orders come from every value in hand, not from the first training_size().
  bool fits_whole_batch() const override { return s_.min_training_data <= 0; }
  // Missing training values are unobserved: outside the likelihood (a difference that needs one
  // is missing too), prediction-only steps of the filter.
  bool fits_missing_values() const override { return true; }
  // The last fit's parameters were estimated on the values with the gaps bridged (they predict
  // the observed values better, or the observed differences give no order), and those are
  // replayed.
  bool fitted_filled_values() const override { return filled_fit_; }
  std::size_t fit_offset() const override { return fit_offset_; }
  static constexpr std::size_t kMaxFitValues = 2000;
  std::size_t refit_cap() const override { return kMaxFitValues; }
  bool returns_to_fitted_mean() const override { return fitted_ && fit_.d == 0; }
  void start() override;
  void update(double y) override;
  double predict(int h) const override;
  void predict_path(std::span<double> out) const override;
  double variance_factor(int h) const override;
  int estimated_count() const override { return fitted_ ? fit_.p + fit_.q + (fit_.constant ? 1 : 0) : 0; }
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<RegularARIMAAlgorithm> load(const ModelState& s);
  std::string describe() const override;

  const ArimaSettings& settings() const { return s_; }
  const ArimaFit& model() const { return fit_; }
  // Values of the first fit: min_training_data, or derived from the order bounds.
  std::size_t training_size() const override;
  // Values that identify the orders: about ten per quantity of the largest candidate.
  std::size_t identifying_size() const;
  // A head before an outage shorter than what identifies the orders is left out too.
  std::size_t head_size() const override { return std::max(training_size(), refit_size()); }
  // With a derived training size, a fit made on fewer values than identify the orders is
  // provisional: once refit_size() values have come, the orders and parameters are estimated
  // again on all of them, once. 0 (min_training_data given): no such refit.
  std::size_t refit_size() const;
  bool refit_pending() const { return refit_pending_; }

 protected:
  std::string label_ = "RegularARIMAAlgorithm";

 private:
  // `rows`: the rows y's values come from, missing ones included (the sample size of the
  // rule on roots near their margin). `from`: a fit of y with its gaps bridged, whose order
  // alone is fitted (other orders are searched only should it fail).
  bool search(std::span<const double> y, ArimaFit& out, std::size_t rows,
              const ArimaFit* from = nullptr) const;
  // With an inner gap in y: the order found on y with its gaps bridged, fitted on the bridged
  // values or on y's observed values, whichever predicts those better; otherwise search() on
  // the observed values, or on the bridged values where those give no order. `filled` says
  // whether the bridged values were fitted.
  bool search_or_filled(std::span<const double> y, ArimaFit& out, bool& filled, std::size_t rows) const;
  // Akaike's criterion of the one-step errors with which fit `f` predicts y's observed values.
  double replay_score(const ArimaFit& f, std::span<const double> y) const;
  ArimaSettings s_;
  bool fitted_ = false;
  int tries_ = 0;
  std::size_t next_ = 0;
  ArimaFit fit_;
  ArmaKalman kf_;
  std::vector<double> last_;  // last values of y, Δy, ..., Δ^{d-1}y (filled as data arrive)
  std::int64_t seen_ = 0;
  // After a missing value of a differenced series (d >= 1) the differences that read it are
  // unknown, while the values observed after it still tell their sum: the filter carries the
  // levels (y, Δy, ..., Δ^{d-1}y of the row before) in its state beside the ARMA state, as the
  // state-space form of the integrated model does, until d values in a row are observed and the
  // levels are known again. The joint state, its covariance (row-major), and the values observed
  // in a row since the last missing one; empty outside such a stretch.
  std::vector<double> gap_x_, gap_P_, gap_y_;
  void gap_filter(double y, double* v, double* f);
  // The joint state's transition: the ARMA state moves by T, each level by the levels of higher
  // order, the mean and the ARMA state's first component.
  void gap_transition(std::vector<double>& x, std::vector<double>* P) const;
  // A provisional fit keeps the values it filters (NaN: missing) until the refit.
  bool refit_pending_ = false;
  bool filled_fit_ = false;  // the last try fitted the gap-filled values (not saved: read at once)
  std::size_t fit_offset_ = 0;  // the last try's rows before its first observed value (as filled_fit_)
  std::vector<double> history_;
  // Rows of a provisional fit's training values that were missing, when it fitted them bridged
  // (the replay hands over the filled values); not saved: the replay follows the fit at once.
  std::vector<bool> filled_rows_;
  bool refit();  // true when a new fit replaced the provisional one and took the values
  // One step of the fitted model; `v`, `f` (where given) receive the one-step error of y and its
  // variance in units of the scale (NaN where y is missing or no forecast of it is made).
  void filter(double y, double* v = nullptr, double* f = nullptr);
  // The exact log-likelihood of y's observed values under fit `f`, filtered from y's first row as
  // the model filters them (the first d values start the levels); the scale is concentrated out
  // and returned in `sigma2`, the observed values counted in `n`.
  double levels_loglik(const ArimaFit& f, std::span<const double> y, double* sigma2, std::size_t* n) const;
  // A fit of the differences of y with values missing (d >= 1): a difference that needs a missing
  // value is left out of that likelihood, and with it what the values either side tell of the
  // changes across the gap. Its parameters are estimated again by the likelihood of the levels,
  // from where they stand (kept where that does not improve it, or where a root ends where the
  // search would refuse it on `rows`).
  void refine_on_levels(std::span<const double> y, ArimaFit& f, std::size_t rows) const;
};

// ARMA: ARIMA with d = 0, one-step errors over the full history.
class RegularARMAAlgorithm final : public RegularARIMAAlgorithm {
 public:
  RegularARMAAlgorithm(std::int64_t min_training_data, int p_min, int p_max, int q_min, int q_max);
};

}  // namespace quilta::engine::forecast
