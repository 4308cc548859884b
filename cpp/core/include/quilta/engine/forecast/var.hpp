// Vector autoregression: VAR(p) with a constant, fitted by least squares, the order p chosen by
// AIC over a common sample (as statsmodels' select_order), refitted lazily on the newest rows.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"

namespace quilta::engine::forecast {

// One least-squares VAR(p) fit on rows y (n x k, row after row).
struct VarFit {
  int p = 0;
  std::size_t k = 0, nobs = 0;
  // Coefficients (1 + k p) x k, row after row: the constant, then lag 1 (k rows), lag 2, ...
  std::vector<double> params;
  std::vector<double> sigma_u;      // k x k, residual cross-products over (nobs - k p - 1)
  std::vector<double> sigma_u_mle;  // k x k, over nobs
  double aic = 0.0;
};

// Fits VAR(p) on y[offset:] (n rows of k values). std::invalid_argument when the sample is too
// short for the order.
VarFit fit_var(std::span<const double> y, std::size_t k, int p, std::size_t offset = 0);
// statsmodels' default largest order: round(12 (n / 100)^(1/4)), at most what n rows can estimate
// (-1 when not even order 0 can).
int var_default_max_order(std::size_t n, std::size_t k);
// The AIC order over 0..max_order, each fitted on the same last n - max_order rows.
int select_var_order(std::span<const double> y, std::size_t k, int max_order);

class VarModel {
 public:
  // history_length <= 0: every row is kept.
  explicit VarModel(std::int64_t history_length = 0);

  // A row of k values (the first row fixes k); values must be finite.
  void update(std::span<const double> row);
  // Many rows (n x k, row after row), checked before any is added.
  void updateMany(std::span<const double> rows, std::size_t k);

  bool ready() const;
  // The h-step forecast (h >= 1) of every series; NaN when no fit is possible yet.
  std::vector<double> forecast(int h) const;
  // Lower and upper bounds of the h-step forecast at `confidence` (normal, forecast MSE).
  std::pair<std::vector<double>, std::vector<double>> forecastBounds(int h, double confidence) const;
  // The h-step forecast standard errors.
  std::vector<double> forecastErrors(int h) const;
  int getOrder() const;  // -1 before a fit is possible
  void resetModel();

  std::int64_t history_length() const { return history_; }
  std::size_t dimension() const { return k_; }
  std::size_t rows() const { return k_ ? data_.size() / k_ : 0; }
  const VarFit& model() const;
  std::string toString() const;

  ModelState save() const;
  static VarModel load(const ModelState& s);

 private:
  void refit() const;
  void trim();
  std::int64_t history_;
  std::size_t k_ = 0;
  std::vector<double> data_;  // rows kept, row after row
  std::int64_t total_ = 0;    // rows ever added
  // Lazy fit of the rows kept.
  mutable bool stale_ = true;
  mutable bool fitted_ = false;
  mutable VarFit fit_;
  // Calls may come from several threads (the bindings release the GIL) and reading refits.
  struct Guard {
    std::recursive_mutex m;
    Guard() = default;
    Guard(const Guard&) {}
    Guard& operator=(const Guard&) { return *this; }
  };
  mutable Guard guard_;
};

// VAR models as state text (kind "forecast_model", a "var" node) and back.
std::string serialize_var(const VarModel& m);
VarModel deserialize_var(std::string_view text);

}  // namespace quilta::engine::forecast
