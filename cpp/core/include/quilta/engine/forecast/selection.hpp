// Simple benchmark algorithms (drift, naive) and the dynamic selection that runs several
// candidate models side by side and forecasts with the one of lowest realised error.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"

namespace quilta::engine::forecast {

// Random walk with the mean step of the training data as drift (drift = false: naive).
class DriftAlgorithm final : public Algorithm {
 public:
  DriftAlgorithm(std::int64_t min_training, bool drift, int error_horizon = 1);
  std::unique_ptr<Algorithm> clone() const override { return std::make_unique<DriftAlgorithm>(*this); }
  std::string kind() const override { return "drift"; }
  int error_horizon() const override { return horizon_; }
  std::size_t next_fit_size() const override { return fitted_ ? SIZE_MAX : static_cast<std::size_t>(min_); }
  std::size_t training_size() const override { return static_cast<std::size_t>(min_); }
  // The drift is estimated again on the latest values as the history grows.
  std::size_t refit_cap() const override { return kRefitValues; }
  static constexpr std::size_t kRefitValues = 10000;
  bool try_fit(std::span<const double> y) override;
  bool fitted() const override { return fitted_; }
  // Missing values are unobserved: the drift runs from the first observed value to the last, and
  // the replay steps through a gap by the drift, scoring only observed values (values the gaps
  // were filled with would score the line drawn through them, no forecast at all).
  bool fits_missing_values() const override { return true; }
  void start() override { last_ = std::numeric_limits<double>::quiet_NaN(); }
  void update(double y) override;
  double predict(int h) const override;
  void predict_path(std::span<double> out) const override;
  double variance_factor(int h) const override;
  int estimated_count() const override { return fitted_ && drift_ ? 1 : 0; }
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<DriftAlgorithm> load(const ModelState& s);
  std::string describe() const override;

 private:
  std::int64_t min_;
  bool drift_;
  int horizon_;
  bool fitted_ = false;
  double slope_ = 0.0, last_ = std::numeric_limits<double>::quiet_NaN();
  std::int64_t n_ = 0;
};

class RegularDynamicSelectionAlgorithm final : public Algorithm {
 public:
  // `error_history_length` E: candidates are ranked by their mean realised RMSE over horizons
  // 1..E; `min_training_data` (<= 0: 10) is the least data any candidate trains on.
  RegularDynamicSelectionAlgorithm(std::int64_t error_history_length, std::int64_t min_training_data);
  RegularDynamicSelectionAlgorithm(const RegularDynamicSelectionAlgorithm& o);
  std::unique_ptr<Algorithm> clone() const override {
    return std::make_unique<RegularDynamicSelectionAlgorithm>(*this);
  }
  std::string kind() const override { return "selection"; }
  int error_horizon() const override { return horizon_; }
  std::size_t next_fit_size() const override { return next_; }
  bool try_fit(std::span<const double> y) override;
  bool fitted() const override { return fitted_; }
  // Missing values are passed to every candidate as missing: each fits its observed values
  // alone, as it does given them directly, rather than values the gaps were filled with.
  bool fits_missing_values() const override { return true; }
  // No training size of its own: each candidate is an online model whose fit on too few
  // observed values is provisional by itself.
  void start() override;
  void update(double y) override;
  // The candidates take the owner's calls as calls of their own: each estimates its parameters
  // again at most once a call, at its end.
  void begin_call() override;
  bool end_call(bool finish) override;
  // The longest run at which any candidate drops its rows: after it no candidate keeps a row,
  // and the shared ring goes too (each candidate goes on with its fit).
  std::size_t forget_run() const override;
  double predict(int h) const override;
  void predict_path(std::span<double> out) const override;
  double variance_factor(int h) const override;
  int estimated_count() const override;
  double own_sigma1() const override;
  // Its bounds and error estimates are those of the candidate it forecasts with.
  bool errs_as_its_model() const override { return true; }
  double model_rmse(int h) const override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<RegularDynamicSelectionAlgorithm> load(const ModelState& s);
  std::string describe() const override;

  // The index of the candidate used now (-1: none ready) and the candidates themselves.
  int best() const;
  const std::vector<std::unique_ptr<OnlinePredictor>>& candidates() const { return cands_; }

 private:
  void make_candidates();
  // The candidates see the same rows: they keep them once, in this ring, filled at each update.
  void share_rows();
  std::shared_ptr<KeptRows> rows_ = std::make_shared<KeptRows>();
  int horizon_;
  std::int64_t min_;
  bool fitted_ = false;
  std::size_t next_;
  std::int64_t tick_ = 0;
  std::vector<std::unique_ptr<OnlinePredictor>> cands_;
};

}  // namespace quilta::engine::forecast
