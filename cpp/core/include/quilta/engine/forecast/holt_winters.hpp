// Holt-Winters exponential smoothing in error-correction form: level, (damped) trend and an
// additive or multiplicative season, with parameters chosen by a grid and Nelder-Mead on a
// training error metric.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"
#include "quilta/engine/forecast/metrics.hpp"
#include "quilta/engine/forecast/period_picker.hpp"

namespace quilta::engine::forecast {

// Smoothing parameters and states; the filter below is the recursion of statsmodels'
// ExponentialSmoothing (level alpha, trend beta on level changes, season gamma, damping phi).
struct HWParams {
  double alpha = 0.5, beta = 0.1, gamma = 0.1, phi = 1.0;
};

struct HWFilter {
  bool trend = true, multiplicative = false;
  int m = 0;  // season length; < 2: no season
  HWParams p;
  double level = 0.0, slope = 0.0;
  std::vector<double> season;  // season[pos] belongs to the next observation
  int pos = 0;
  // The uncertainty of level and slope that the prediction-only steps over missing values leave,
  // in units of the one-step error's variance (level, level-slope, slope): zero while every value
  // is observed, when the filter is the plain recursion. See update.
  double p_ll = 0.0, p_lb = 0.0, p_bb = 0.0;

  bool uncertain() const { return p_ll != 0.0 || p_lb != 0.0 || p_bb != 0.0; }
  double one_step() const;
  double forecast(int h) const;
  void update(double y);  // non-finite: prediction-only step
  void update_after_gap(double y);  // an observed value while uncertain()
  double variance_factor(int h) const;
  double variance_factor_sum(int H) const;  // v_1 + ... + v_H
};

// Initial level, trend and season from the first (up to) two seasons; false when the data do not
// allow it (too short, a missing value, or a multiplicative model on data <= 0).
bool hw_initial_states(std::span<const double> y, HWFilter& f);

// The initial level, trend and additive season that minimise the squared one-step errors of
// y[from:] for f's parameters (a linear least-squares problem; missing values of y are
// prediction-only steps and score nothing); false for a multiplicative season, fewer than five
// observed values per state or too many states.
bool hw_least_squares_states(std::span<const double> y, std::size_t from, HWFilter& f);

// The season the observed values of y show (missing values NaN), of those the picker finds on
// them, for a model trained on `seasons` of it: the first the picker finds, or a longer one whose
// profile explains the values clearly better in a shape that comes again (two peaks a day, a week
// with two busy days, a year with two highs); -1 where none is found.
std::int64_t detected_season(std::span<const double> y, const RegularFFTPeriodPicker& picker, std::int64_t seasons);

struct HWSettings {
  int error_horizon = 1;
  bool use_full_error_history = true;
  std::int64_t num_held_out = 0;
  std::optional<RegularFFTPeriodPicker> period_picker;
  std::int64_t max_samples_per_season = 0;
  std::int64_t samples_per_season = 0;
  bool multiplicative = false;
  std::int64_t training_season_count = 2;
  std::int64_t training_sample_count = 0;
  bool forced_initialization = true;
  bool damped = false;
  double variance_scale_threshold_percent = 1.0;
  ErrorMetric metric = ErrorMetric::MSE;
  bool limit_parameter_search = true;
  bool trend = true;     // false: simple exponential smoothing (used by the selection)
  bool seasonal = true;  // false: never seasonal (used by the selection)
  std::int64_t min_fit_size = 0;  // the least data a fit waits for
};

class HWSAlgorithm final : public Algorithm {
 public:
  static constexpr bool DEFAULT_IS_DAMPED = false;
  static constexpr double DEFAULT_VARIANCE_SCALE_OPTIMIZATION_THRESHOLD_PERCENT = 1.0;
  static constexpr ErrorMetric DEFAULT_TRAINING_ERROR_METRIC = ErrorMetric::MSE;
  static constexpr bool DEFAULT_LIMIT_PARAMETER_GRID_SEARCH = true;

  explicit HWSAlgorithm(HWSettings s);
  std::unique_ptr<Algorithm> clone() const override { return std::make_unique<HWSAlgorithm>(*this); }
  std::string kind() const override { return "hws"; }
  int error_horizon() const override { return s_.error_horizon; }
  bool use_full_error_history() const override { return s_.use_full_error_history; }
  std::size_t next_fit_size() const override { return next_; }
  bool try_fit(std::span<const double> y) override;
  bool fitted() const override { return fitted_; }
  // Without a training sample count, values given in one batch before the fit are all training
  // data: the parameters and initial states come from the whole batch (its first
  // max(kMaxFitValues, first fit size) values, which bounds the cost of a fit), not from its
  // first training seasons. Later single updates are filtered as before.
  bool fits_whole_batch() const override { return s_.training_sample_count <= 0; }
  // With the season detected (and the fit forced), the fit at the end of a batch is its last
  // try: it waits for the values of the first try, or for the training seasons of the greatest
  // season allowed when they are fewer, and for no more.
  std::size_t batch_fit_size() const override;
  // That last try looks for the greatest season the batch can show (its length over the
  // training seasons, at most the bound) and fits without a season when none is found.
  bool try_fit_batch(std::span<const double> y) override;
  // Missing training values are unobserved: the filter takes a prediction-only step there and
  // the training metric scores the observed values alone.
  bool fits_missing_values() const override { return true; }
  std::size_t fit_offset() const override { return fit_offset_; }
  std::size_t estimated_rows() const override { return estimated_rows_; }
  std::size_t search_again_rows() const override;
  // A season's training seasons, the training sample count, or a detected season's try.
  std::size_t training_size() const override;
  // The values after an outage a found season waits for: its training seasons, as for that season
  // given. What counts as an outage stays sized by the try that found the season (a shorter run
  // of missing rows is judged as any values after a fit are), but after one the values wait only
  // for what the season found needs: otherwise a level that moved over it waited for as many
  // values as the history before it held.
  std::size_t after_outage_size() const override;
  // A detected season is found at growing sizes: a fit of a few values finds none.
  std::size_t settled_size() const override { return detects_season() ? 0 : training_size(); }
  static constexpr std::size_t kMaxFitValues = 10000;
  // What a fit on a batch takes at most: max(kMaxFitValues, the first fit's size, a detected
  // season's last try).
  std::size_t refit_cap() const override;
  // A detected season's fit loaded from a state that kept no size of its last try: that try is
  // taken to have held these rows (at most what a fit takes), rather than the first try's.
  void assume_fit_rows(std::size_t rows) override;
  void start() override;
  // A provisional fit (see provisional()) keeps the values it filters and searches on at twice
  // as many values as its last try, refitting once a season is found.
  void update(double y) override;
  double predict(int h) const override;
  void predict_path(std::span<double> out) const override;
  double variance_factor(int h) const override { return filter_.variance_factor(h); }
  int estimated_count() const override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<HWSAlgorithm> load(const ModelState& s);
  std::string describe() const override;

  const HWSettings& settings() const { return s_; }
  // A detected season's fit at the end of a batch that did not reach the search's bound, made
  // without a season: later values go on being searched for a season.
  bool provisional() const { return provisional_; }
  const HWFilter& filter() const { return filter_; }
  // Fits parameters for a given season length on y (exposed for tests).
  // `additive`: an additive season even when the settings ask for a multiplicative one.
  bool fit_with_season(std::span<const double> y, int m, bool additive = false);

 private:
  std::size_t first_fit_size() const;
  // Fewer observed values in the window of y than `need`: next_ asks for the rows lacking, and true.
  bool waits_for_observed(std::span<const double> y, std::span<const double> window, std::size_t need);
  // The observed values a fit waits for: what it estimates, at most the training size.
  std::size_t observed_need() const;
  std::size_t derived_fit_size() const;
  // The rows a fit is estimated on: from the first observed row, a long batch's first ones, or
  // its newest ones when those hold fewer than `need` observed values; sets fit_offset_.
  std::span<const double> fit_window(std::span<const double> y, std::size_t need);
  bool fit_detected(std::span<const double> y, bool batch_end);
  // try_fit on the rows given.
  bool fit_rows(std::span<const double> y);
  // A saved model's pending refit (state version 3), carried out as when it was saved.
  void refit();
  // Whether the season is detected (the tries and their sizes above apply).
  bool detects_season() const;
  // Whether a search for the season ends at n values without one (its last try).
  bool search_ended(std::size_t n) const;
  // Training seasons of a detected season (2 if 0), and the longest season its search looks for.
  std::int64_t training_seasons() const;
  std::int64_t season_bound() const;
  void search_on();
  // A multiplicative season that could not be fitted, fitted additive on the same data.
  bool fit_additive_instead(std::span<const double> y, int m);
  HWSettings s_;
  bool fitted_ = false;
  // The multiplicative season of the last fit was fitted additive: the first training value
  // <= 0 (NaN: none), its position and the training values (not saved: the fit reports it).
  bool additive_instead_ = false;
  double first_nonpositive_ = 0.0;
  std::int64_t first_nonpositive_at_ = -1;
  std::size_t additive_instead_values_ = 0;
  std::size_t next_ = 0;
  std::size_t fit_offset_ = 0;  // of the last try (not saved: the online model reads it at once)
  std::size_t estimated_rows_ = 0;  // of the last try, from fit_offset_ (not saved either)
  // The rows of a detected season's last try: a fitted model's training size and head size
  // (saved with the fit, state version 4, where they exceed the first try's).
  std::size_t tried_rows_ = 0;
  bool provisional_ = false;
  std::size_t next_search_ = 0;  // the values at which a provisional fit searches next
  std::vector<double> history_;  // a provisional fit's values since its start (NaN: missing)
  // A saved model's pending refit (state version 3): the observed values from the fit's start
  // at which it refits (0: none). New fits leave their refit to the online model.
  std::size_t refit_at_ = 0;
  std::size_t refit_seen_ = 0;  // observed values among history_ while a refit is pending
  HWFilter initial_, filter_;
};

// Builder with chainable setters; sizes <= 0 mean "derive".
class HWSAlgorithmBuilder {
 public:
  HWSAlgorithmBuilder& setErrorHorizonLength(std::int64_t v);
  HWSAlgorithmBuilder& setUseFullErrorHistory(bool v) { s_.use_full_error_history = v; return *this; }
  HWSAlgorithmBuilder& setNumHeldOut(std::int64_t v) { s_.num_held_out = v < 0 ? 0 : v; return *this; }
  HWSAlgorithmBuilder& setPeriodPicker(const RegularFFTPeriodPicker& p) { s_.period_picker = p; return *this; }
  HWSAlgorithmBuilder& setMaxSamplesPerSeason(std::int64_t v) { s_.max_samples_per_season = v; return *this; }
  HWSAlgorithmBuilder& setSamplesPerSeason(std::int64_t v) { s_.samples_per_season = v; return *this; }
  HWSAlgorithmBuilder& setMultiplicative(bool v) { s_.multiplicative = v; return *this; }
  HWSAlgorithmBuilder& setTrainingSeasonCount(std::int64_t v) { s_.training_season_count = v; return *this; }
  HWSAlgorithmBuilder& setTrainingSampleCount(std::int64_t v) { s_.training_sample_count = v; return *this; }
  HWSAlgorithmBuilder& setForcedInitialization(bool v) { s_.forced_initialization = v; return *this; }
  HWSAlgorithmBuilder& setDamped(bool v) { s_.damped = v; return *this; }
  HWSAlgorithmBuilder& setVarianceScaleOptimizationThresholdPercent(double v);
  HWSAlgorithmBuilder& setTrainingErrorMetric(ErrorMetric m) { s_.metric = m; return *this; }
  HWSAlgorithmBuilder& setLimitParameterSearch(bool v) { s_.limit_parameter_search = v; return *this; }
  HWSAlgorithm build() const { return HWSAlgorithm(s_); }
  const HWSettings& settings() const { return s_; }

 private:
  HWSettings s_;
};

}  // namespace quilta::engine::forecast
