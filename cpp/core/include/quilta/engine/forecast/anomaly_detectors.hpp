// Online anomaly detectors over forecasting models: a bounded pointwise detector that flags
// values outside a model's forecast interval, a nearest-window detector, and a residual detector
// that feeds a model's one-value residuals to an inner detector. Each detector judges one
// (time, value) pair per call and learns from it; each saves itself (models and inner detectors
// included) to a versioned state, so a restored detector owns independent copies.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilta/engine/forecast/online_predictor.hpp"

namespace quilta::engine::forecast {

class AnomalyDetector {
 public:
  virtual ~AnomalyDetector() = default;
  // A deep copy: models and inner detectors are copied, never shared with the original.
  virtual std::unique_ptr<AnomalyDetector> clone() const = 0;
  // Judges `value` at time `t` and learns from it (t integral >= 0 and increasing for the
  // detectors that train a model; a non-finite value is missing and never anomalous).
  virtual bool isAnomaly(std::int64_t t, double value) = 0;
  // Back to the state the detector had when it was built (a model it was built over included).
  virtual void reset() = 0;
  virtual ModelState save() const = 0;
  virtual std::string describe() const = 0;
  // Refuses, before anything is judged, times that the detector's model would refuse when
  // they arrive one after another (a batch is then applied in full or not at all).
  virtual void check_times(std::span<const std::int64_t> t) const { (void)t; }
  // The forecasting model the detector trains as it judges (nullptr: none), for a caller that
  // hands it many values at once (see OnlinePredictor::Batch).
  virtual OnlinePredictor* learner() { return nullptr; }

  // Taken by the bindings around every entry, before the locks of the models it drives.
  EntryLock entry_lock;
};

std::unique_ptr<AnomalyDetector> load_detector(const ModelState& s);
// Detectors as checksummed state text and back (std::invalid_argument on malformed text).
std::string serialize_detector(const AnomalyDetector& d);
std::unique_ptr<AnomalyDetector> deserialize_detector(std::string_view text);

// Flags a value outside the model's interval at `confidence`; trains the model on every value
// (an anomaly goes in as a missing value when `update_anomalies` is false). After
// `max_consecutive` (> 0) anomalies in a row, further values outside the interval count as
// normal (and train the model) until a value falls inside again; 0 means no limit.
class BoundedAnomalyDetector final : public AnomalyDetector {
 public:
  BoundedAnomalyDetector(std::shared_ptr<OnlinePredictor> model, double confidence, std::int64_t max_consecutive,
                         bool update_anomalies);
  BoundedAnomalyDetector(const BoundedAnomalyDetector& o);
  void check_times(std::span<const std::int64_t> t) const override;
  std::unique_ptr<AnomalyDetector> clone() const override { return std::make_unique<BoundedAnomalyDetector>(*this); }
  bool isAnomaly(std::int64_t t, double value) override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<BoundedAnomalyDetector> load(const ModelState& s);
  std::string describe() const override;
  const OnlinePredictor& model() const { return *model_; }
  OnlinePredictor* learner() override { return model_.get(); }

 private:
  std::shared_ptr<OnlinePredictor> model_;
  std::shared_ptr<const OnlinePredictor> initial_;  // the model as it was at construction
  double confidence_;
  std::int64_t max_consecutive_;
  bool update_anomalies_;
  std::int64_t run_ = 0;  // values outside the interval in a row
};

// Nearest-window detector. The value under test closes a window of the last `window_size`
// values; its score is the mean Euclidean distance to its `k` nearest past windows among those
// inside the last `history_length` values that do not overlap it. Once `min_windows` comparable
// scores of normal values exist, a score above their `confidence` quantile (linear
// interpolation) is an anomaly. History values are kept as they came; an anomaly is masked out
// of the distances of every window that holds it (distances over the remaining positions,
// scaled to the window), so one outlier does not make the windows after it look anomalous,
// unless it starts a run longer than the window: such values are taken as the new normal. With `regular_interval` and an
// interpolator, the history is the interpolator's gap-filled stream.
class WindowedKNNAnomalyDetector final : public AnomalyDetector {
 public:
  WindowedKNNAnomalyDetector(double confidence, std::int64_t k, std::int64_t min_windows, bool regular_interval,
                             std::int64_t window_size, std::int64_t history_length,
                             std::unique_ptr<OnlineInterpolator> interpolator);
  WindowedKNNAnomalyDetector(const WindowedKNNAnomalyDetector& o);
  std::unique_ptr<AnomalyDetector> clone() const override {
    return std::make_unique<WindowedKNNAnomalyDetector>(*this);
  }
  bool isAnomaly(std::int64_t t, double value) override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<WindowedKNNAnomalyDetector> load(const ModelState& s);
  std::string describe() const override;

  // The score of `value` closing a window after the current history (NaN while fewer than k
  // past windows exist); `expected` receives the mean last value of the k nearest windows.
  double score(double value, double* expected = nullptr) const;
  std::size_t history_size() const { return history_.size(); }
  std::size_t score_count() const { return scores_.size(); }

 private:
  void remember(double v, bool masked);
  // The `confidence` quantile of the scores compared with at least half as many windows as
  // `windows` (early scores, from a short history, are not comparable); NaN with fewer than
  // `min_windows` such scores.
  double threshold(std::int64_t windows) const;
  double confidence_;
  std::int64_t k_, min_windows_;
  bool regular_;
  std::int64_t w_, length_;
  std::unique_ptr<OnlineInterpolator> interp_;
  std::deque<double> history_;        // the last `length_` values
  std::deque<std::uint8_t> masked_;   // 1: an anomaly left out of window distances
  // The last `length_` scores of values judged normal, each with the number of windows it was
  // compared with.
  std::deque<std::pair<double, std::int64_t>> scores_;
  std::int64_t run_ = 0;  // anomalies in a row
};

// Residual detector: the model's forecast for `t` is subtracted from the value and the residual
// is judged by the inner detector (only once the model is initialised); every value trains the
// model. `regular_interval`, `window_size` and the interpolator describe the stream and are
// kept with the detector; the windowing is the inner detector's.
class WindowedResidualAnomalyDetector final : public AnomalyDetector {
 public:
  WindowedResidualAnomalyDetector(bool regular_interval, std::int64_t window_size,
                                  std::unique_ptr<OnlineInterpolator> interpolator,
                                  std::shared_ptr<OnlinePredictor> model, std::shared_ptr<AnomalyDetector> inner);
  WindowedResidualAnomalyDetector(const WindowedResidualAnomalyDetector& o);
  void check_times(std::span<const std::int64_t> t) const override;
  std::unique_ptr<AnomalyDetector> clone() const override {
    return std::make_unique<WindowedResidualAnomalyDetector>(*this);
  }
  bool isAnomaly(std::int64_t t, double value) override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<WindowedResidualAnomalyDetector> load(const ModelState& s);
  std::string describe() const override;
  const OnlinePredictor& model() const { return *model_; }
  OnlinePredictor* learner() override { return model_.get(); }
  const AnomalyDetector& inner() const { return *inner_; }

 private:
  bool regular_;
  std::int64_t w_;
  std::unique_ptr<OnlineInterpolator> interp_;
  std::shared_ptr<OnlinePredictor> model_;
  std::shared_ptr<const OnlinePredictor> initial_;
  std::shared_ptr<AnomalyDetector> inner_;
};

// Overwrites `target` with a copy of `source` (the models shared with the host keep their
// identity while their state is restored).
void restore_model(OnlinePredictor& target, const OnlinePredictor& source);

}  // namespace quilta::engine::forecast
