// BATS (De Livera, Hyndman and Snyder 2011): exponential smoothing on Box-Cox transformed data
// with a (damped) trend, up to two seasons and ARMA errors, in innovations form.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"

namespace quilta::engine::forecast {

// Box-Cox transform and its inverse (lambda 0: logarithm); the inverse of a value below the
// transform's range is 0.
double box_cox(double y, double lambda);
double inverse_box_cox(double z, double lambda);
// Guerrero's lambda in [0, 1]: the one making sd / mean^(1 - lambda) of blocks of `block`
// values most nearly constant (all values must be > 0).
double guerrero_lambda(std::span<const double> y, std::size_t block);

// The structure and parameters of one BATS model.
struct BatsSpec {
  bool box_cox = false;
  double lambda = 1.0;
  bool trend = false, damped = false;
  double alpha = 0.1, beta = 0.0, phi = 1.0;
  std::vector<int> periods;
  std::vector<double> gammas;
  std::vector<double> ar, ma;

  // Seed states: level, slope (with a trend), every season's values.
  std::size_t seed_count() const;
  // Estimated parameters: alpha, beta, phi, gammas, ARMA coefficients, lambda.
  std::size_t param_count() const;
  std::string describe() const;
};

// The filter in the transformed scale. Seasons are rings whose value at `pos` belongs to the
// next observation; d and e hold the newest ARMA errors and innovations first.
struct BatsFilter {
  BatsSpec spec;
  double level = 0.0, slope = 0.0;
  std::vector<std::vector<double>> seasons;
  std::vector<std::size_t> pos;
  std::vector<double> d, e;

  // Sizes the state for the model structure and sets the seeds (level, slope?, season values in the
  // order they are used); ARMA histories start at zero.
  void seed(std::span<const double> seeds);
  double mean() const;      // the one-step forecast (transformed)
  double step(double z);    // one observation (non-finite: prediction only); returns the innovation
  double forecast(int h) const;
  double variance_factor(int h) const;  // 1 + sum of squared impulse responses up to h - 1
};

class BATSAlgorithm final : public Algorithm {
 public:
  // training_sample_size <= 0: 8.
  BATSAlgorithm(std::int64_t training_sample_size, bool box_cox_transform);
  std::unique_ptr<Algorithm> clone() const override { return std::make_unique<BATSAlgorithm>(*this); }
  std::string kind() const override { return "bats"; }
  std::size_t next_fit_size() const override { return next_; }
  bool try_fit(std::span<const double> y) override;
  bool fitted() const override { return fitted_; }
  // Missing training values are unobserved: prediction-only steps of the filter, outside the
  // sum of squared innovations and the count of values in the likelihood.
  bool fits_missing_values() const override { return true; }
  std::size_t fit_offset() const override { return fit_offset_; }
  std::size_t training_size() const override { return static_cast<std::size_t>(training_); }
  // The values after an outage wait for what the seasons of the fit in force need: three of its
  // longest season (two leave a fit of them a trend or a season that goes astray), never more
  // than the training size nor fewer than the values a fit finds a season in. Without a season,
  // or before a fit, the training size.
  std::size_t after_outage_size() const override;
  // A first fit of the values after an outage alone is tried from that many of them.
  void fit_after_outage_from(std::size_t values) override;
  // A level that moved over an outage: a fit of the values after it alone may be kept.
  bool chooses_values_after_outage() const override { return true; }
  // The values a fit takes: the newest max(2000, 10 x the largest season) (of the current fit).
  std::size_t refit_cap() const override;
  void start() override { filter_ = initial_; }
  void update(double y) override;
  double predict(int h) const override;
  void predict_path(std::span<double> out) const override;
  void predict_path_level_held(std::span<double> out) const override;
  int estimated_count() const override;
  double own_sigma1() const override { return sigma1_; }
  double variance_factor(int h) const override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<BATSAlgorithm> load(const ModelState& s);
  std::string describe() const override;

  const BatsFilter& filter() const { return filter_; }
  double aic() const { return aic_; }
  std::int64_t training_sample_size() const { return training_; }
  bool box_cox_transform() const { return box_cox_; }

  // The largest number of points a fit uses (the newest ones).
  static std::size_t fit_window(std::size_t n, int largest_period);

 private:
  std::int64_t training_;
  bool box_cox_;
  bool fitted_ = false;
  std::size_t next_;
  int tries_ = 0;
  std::size_t fit_offset_ = 0;  // of the last try (not saved: the online model reads it at once)
  BatsFilter initial_, filter_;
  double aic_ = std::numeric_limits<double>::quiet_NaN();
  double sigma1_ = std::numeric_limits<double>::quiet_NaN();
};

// Fits one BATS structure (its trend flags, periods and ARMA orders) to y (transformed when
// box_cox is set, lambda then refined jointly from `lambda0`); missing values (NaN) of y are
// unobserved. Returns the AIC (infinity when no finite fit); `out` gets the fitted filter
// seeded at the first value of y.
double fit_bats_structure(std::span<const double> y, BatsSpec spec, double lambda0, BatsFilter& out);

}  // namespace quilta::engine::forecast
