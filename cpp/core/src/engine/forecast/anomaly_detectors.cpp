/*
 * Decides, one timed value at a time, whether a value is out of line with what came before. One
 * detector compares it with a forecasting model's bounds, one measures how far the latest window
 * lies from its nearest past windows, and one passes a model's forecast errors to another
 * detector. Each judges the value against state built from earlier values and only then absorbs
 * it, so values must be fed in time order. Every detector can be copied, reset, and turned into a
 * state tree whose kind string selects the loader that rebuilds it.
 */
#include "quilta/engine/forecast/anomaly_detectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/stats/quantiles.hpp"

namespace quilta::engine::forecast {

namespace {

// Stands for "no score", "no threshold" and "missing value". Ordered comparisons with it are
// false, and the detectors rely on that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The cap also keeps size arithmetic such as 2 * w + k or 10 * (k + w) far from 64-bit overflow.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 26;  // windows, histories, counts

void check_confidence(double c, const char* who) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(c > 0.0 && c < 1.0))
    throw std::invalid_argument(std::string(who) + ": the confidence must lie strictly between 0 and 1, got " +
                                std::to_string(c));
}

// Refuses a time the model would refuse, before the detector changes anything.
void check_time(const OnlinePredictor& m, std::int64_t t, const char* who) {
  if (t < 0) throw std::invalid_argument(std::string(who) + ": the time must be >= 0, got " + std::to_string(t));
  // A negative last time means that the model has no update yet, so any time >= 0 may come first.
  if (m.getLastTimeUpdated() >= 0 && t <= m.getLastTimeUpdated())
    throw std::invalid_argument(std::string(who) + ": times must increase, got " + std::to_string(t) + " after " +
                                std::to_string(m.getLastTimeUpdated()));
}

// Checks a whole batch without changing the model. The first time is compared with the model's
// last one, each later time with its predecessor: after 5, the batch 6, 8, 8 fails at position 2.
void check_batch_times(const OnlinePredictor& m, std::span<const std::int64_t> t) {
  std::int64_t prev = m.getLastTimeUpdated();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] < 0 || (prev >= 0 && t[i] <= prev))
      throw std::invalid_argument("isAnomaly: time " + std::to_string(t[i]) + " at position " + std::to_string(i) +
                                  (t[i] < 0 ? " is negative" : " does not increase"));
    prev = t[i];
  }
}

// Hands the pointer through so that the check can run inside an initializer list, before a
// constructor body dereferences the model.
std::shared_ptr<OnlinePredictor> need_model(std::shared_ptr<OnlinePredictor> m, const char* who) {
  if (!m) throw std::invalid_argument(std::string(who) + ": a forecasting model is required");
  return m;
}

}  // namespace

// Overwrites the model inside its existing object rather than replacing the pointer, so everyone
// who shares the model sees the restored state.
void restore_model(OnlinePredictor& target, const OnlinePredictor& source) {
  if (&target == &source) return;
  // All copying happens before the destructor runs. A failure here therefore leaves a whole model,
  // not a destroyed one.
  OnlinePredictor copy(source);  // may throw: target untouched
  // The target's lock may be held (by our caller) and waited on: it stays as it is.
  EntryLock::KeepInPlace keep(target.entry_lock);
  // From here until the placement new ends, no live object exists at this address. Only the move
  // from the finished copy may happen in between.
  target.~OnlinePredictor();
  new (&target) OnlinePredictor(std::move(copy));
}

// ----------------------------------------------------------------------------- bounded

BoundedAnomalyDetector::BoundedAnomalyDetector(std::shared_ptr<OnlinePredictor> model, double confidence,
                                               std::int64_t max_consecutive, bool update_anomalies)
    : model_(need_model(std::move(model), "BoundedAnomalyDetector")),
      confidence_(confidence),
      max_consecutive_(max_consecutive),
      update_anomalies_(update_anomalies) {
  check_confidence(confidence, "BoundedAnomalyDetector");
  if (max_consecutive < 0)
    throw std::invalid_argument("BoundedAnomalyDetector: max_consecutive must be >= 0 (0: no limit), got " +
                                std::to_string(max_consecutive));
  // A private snapshot of the model as it was handed in, including any training it already had.
  // reset() returns to this, not to an empty model.
  initial_ = std::make_shared<const OnlinePredictor>(*model_);
}

// The working model is duplicated so that the two detectors evolve apart. The snapshot is const
// and can be shared.
BoundedAnomalyDetector::BoundedAnomalyDetector(const BoundedAnomalyDetector& o)
    : model_(std::make_shared<OnlinePredictor>(*o.model_)),
      initial_(o.initial_),
      confidence_(o.confidence_),
      max_consecutive_(o.max_consecutive_),
      update_anomalies_(o.update_anomalies_),
      run_(o.run_) {}

void BoundedAnomalyDetector::check_times(std::span<const std::int64_t> t) const { check_batch_times(*model_, t); }

// Flags a finite value strictly outside the model's bounds, then updates the model. A long run of
// outside values stops being flagged, which lets the model follow a lasting change of level.
bool BoundedAnomalyDetector::isAnomaly(std::int64_t t, double value) {
  check_time(*model_, t, "isAnomaly");
  bool anomaly = false;
  // Works on a local copy that is stored only after the model's update, so an update that throws
  // leaves the count as it was.
  std::int64_t run = run_;
  // A value that is not finite is never an anomaly, and it neither extends nor ends the current
  // run.
  if (std::isfinite(value)) {
    const auto b = model_->boundsAt(static_cast<double>(t), confidence_);
    // Before the model is initialized nothing counts as outside. A value equal to a bound is
    // inside.
    const bool outside = model_->isInitialized() && (value < b.first || value > b.second);
    if (outside) {
      // Counts outside values, flagged or not, and stops at the largest integer instead of
      // overflowing. With a limit of 3, five outside values in a row give true, true, true, false,
      // false and a run of 5.
      run = run < std::numeric_limits<std::int64_t>::max() ? run + 1 : run;
      anomaly = max_consecutive_ == 0 || run <= max_consecutive_;
    } else {
      run = 0;
    }
  }
  // With update_anomalies off, a flagged value reaches the model as missing, yet the time still
  // advances. Outside values past the limit are no longer flagged, so they go in unchanged and the
  // model can adapt.
  model_->updateModel(t, anomaly && !update_anomalies_ ? kNaN : value, /*screened=*/false);
  run_ = run;
  return anomaly;
}

void BoundedAnomalyDetector::reset() {
  restore_model(*model_, *initial_);
  run_ = 0;
}

ModelState BoundedAnomalyDetector::save() const {
  ModelState s;
  s.kind = "bounded_detector";
  // The order of integers, reals and children is the format: load() reads them back in exactly
  // this sequence.
  s.ints = {max_consecutive_, update_anomalies_ ? 1 : 0, run_};
  s.reals = {confidence_};
  s.children = {model_->save(), initial_->save()};
  return s;
}

// Rebuilds the detector through its public constructor, then puts back the two things which that
// constructor cannot know: the original snapshot and the current run.
std::unique_ptr<BoundedAnomalyDetector> BoundedAnomalyDetector::load(const ModelState& st) {
  StateCursor c(st, "bounded_detector", 1);
  const std::int64_t maxc = c.integer_in(0, std::numeric_limits<std::int64_t>::max());
  const bool upd = c.flag();
  const std::int64_t run = c.integer_in(0, std::numeric_limits<std::int64_t>::max());
  const double conf = c.finite_real();
  if (!(conf > 0.0 && conf < 1.0)) c.fail("confidence outside (0, 1)");
  std::shared_ptr<OnlinePredictor> model = OnlinePredictor::load(c.child());
  std::shared_ptr<const OnlinePredictor> initial = OnlinePredictor::load(c.child());
  c.end();
  auto d = std::make_unique<BoundedAnomalyDetector>(std::move(model), conf, maxc, upd);
  // The constructor took its snapshot from the trained model. Without this line reset() would
  // return to the moment of saving instead of the original start.
  d->initial_ = std::move(initial);
  d->run_ = run;
  return d;
}

std::string BoundedAnomalyDetector::describe() const {
  std::ostringstream o;
  o << "BoundedAnomalyDetector(confidence=" << confidence_ << ", max_consecutive=" << max_consecutive_
    << ", update_anomalies=" << (update_anomalies_ ? "true" : "false") << ", model=" << model_->toString() << ")";
  return o.str();
}

// ----------------------------------------------------------------------------- nearest windows

WindowedKNNAnomalyDetector::WindowedKNNAnomalyDetector(double confidence, std::int64_t k, std::int64_t min_windows,
                                                       bool regular_interval, std::int64_t window_size,
                                                       std::int64_t history_length,
                                                       std::unique_ptr<OnlineInterpolator> interpolator)
    : confidence_(confidence),
      k_(k),
      min_windows_(min_windows),
      regular_(regular_interval),
      w_(window_size),
      length_(history_length),
      interp_(std::move(interpolator)) {
  const char* who = "WindowedKNNAnomalyDetector";
  check_confidence(confidence, who);
  if (k < 1 || k > kMaxSize) throw std::invalid_argument(std::string(who) + ": k must be >= 1, got " + std::to_string(k));
  if (window_size < 1 || window_size > kMaxSize)
    throw std::invalid_argument(std::string(who) + ": window_size must be >= 1, got " + std::to_string(window_size));
  if (min_windows > kMaxSize) throw std::invalid_argument(std::string(who) + ": min_windows is too large");
  if (history_length > kMaxSize) throw std::invalid_argument(std::string(who) + ": history_length is too large");
  // At least one stored score is needed before a threshold exists, so smaller settings are raised
  // to 1.
  if (min_windows_ < 1) min_windows_ = 1;
  // Sizes <= 0 derive; the history always holds room for k windows that do not overlap the
  // window under test.
  if (length_ <= 0) length_ = std::max<std::int64_t>(100, 10 * (k_ + w_));
  // This is the smallest history from which score() can find k candidates. With k = 5 and w = 10
  // it is 23, and a shorter history would be trimmed before a score ever became possible.
  length_ = std::max(length_, 2 * w_ + k_ - 2);
}

WindowedKNNAnomalyDetector::WindowedKNNAnomalyDetector(const WindowedKNNAnomalyDetector& o)
    : confidence_(o.confidence_),
      k_(o.k_),
      min_windows_(o.min_windows_),
      regular_(o.regular_),
      w_(o.w_),
      length_(o.length_),
      interp_(o.interp_ ? o.interp_->clone() : nullptr),
      history_(o.history_),
      masked_(o.masked_),
      scores_(o.scores_),
      run_(o.run_) {}

// Returns the mean distance from the window ending in `value` to its k nearest past windows, or
// NaN while the history is too short. If asked, it also gives the mean of the values that ended
// those windows.
double WindowedKNNAnomalyDetector::score(double value, double* expected) const {
  const std::size_t w = static_cast<std::size_t>(w_), n = history_.size(), k = static_cast<std::size_t>(k_);
  // Candidate windows end at or before position n - w (exclusive end n - w + 1), so none
  // shares a value with the window under test (history[n - w + 1 .. n) + value).
  if (n + 2 < 2 * w + k) return kNaN;
  // With w = 3 and n = 10 there are 6 candidates, starting at 0 to 5. The last covers positions 5
  // to 7, while the window under test uses 8, 9 and the new value.
  const std::size_t candidates = n + 2 - 2 * w;
  std::vector<double> cur(w);
  std::vector<bool> cur_masked(w, false);
  for (std::size_t j = 0; j + 1 < w; ++j) {
    cur[j] = history_[n - (w - 1) + j];
    cur_masked[j] = masked_[n - (w - 1) + j] != 0;
  }
  // The value under test is not in the history yet, so it is appended to the last w - 1 stored
  // values.
  cur[w - 1] = value;
  // Distances over the positions that neither window has masked, scaled to the whole window;
  // the last position (the value under test) always counts.
  std::vector<std::pair<double, std::size_t>> whole(candidates);
  for (std::size_t s = 0; s < candidates; ++s) {
    double acc = 0.0;
    std::size_t used = 0;
    for (std::size_t j = 0; j < w; ++j) {
      // Because the last position is never skipped, `used` is at least 1 and the division below
      // cannot be by zero.
      if (j + 1 < w && (cur_masked[j] || masked_[s + j])) continue;
      const double e = history_[s + j] - cur[j];
      acc += e * e;
      ++used;
    }
    // Scaling makes windows with masked positions comparable with full ones: with w = 4 and one
    // position skipped, the sum of three squares is multiplied by 4 / 3.
    whole[s] = {std::sqrt(acc * static_cast<double>(w) / static_cast<double>(used)), s};
  }
  // Only the k smallest are needed, in no particular order, so a partial selection replaces a full
  // sort. Equal distances are decided by the earlier start.
  std::nth_element(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(k - 1), whole.end());
  double sum = 0.0, last = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    sum += whole[i].first;
    last += history_[whole[i].second + w - 1];
  }
  if (expected) *expected = last / static_cast<double>(k);
  return sum / static_cast<double>(k);
}

// Returns the confidence quantile of earlier normal scores, or NaN while fewer than min_windows_
// of them qualify.
double WindowedKNNAnomalyDetector::threshold(std::int64_t windows) const {
  std::vector<double> s;
  s.reserve(scores_.size());
  // Nearest distances tend to shrink as candidates become more numerous, so scores from a much
  // shorter history would distort the limit. With 100 candidates now, a score taken among 50
  // counts and one taken among 49 does not.
  for (const auto& [score, n] : scores_)
    if (2 * n >= windows) s.push_back(score);
  if (s.empty() || static_cast<std::int64_t>(s.size()) < min_windows_) return kNaN;
  std::sort(s.begin(), s.end());
  return quilta::stats::linear_quantile(s, confidence_);
}

// The two queues are parallel: position i of one describes position i of the other, so they must
// grow and shrink together.
void WindowedKNNAnomalyDetector::remember(double v, bool masked) {
  history_.push_back(v);
  masked_.push_back(masked ? 1 : 0);
  while (static_cast<std::int64_t>(history_.size()) > length_) {
    history_.pop_front();
    masked_.pop_front();
  }
}

bool WindowedKNNAnomalyDetector::isAnomaly(std::int64_t t, double value) {
  bool anomaly = false;
  double s = kNaN;
  // Taken before the value is stored, so it matches the history that score() sees. It can be zero
  // or negative early on, but then the score is NaN and the count is not used.
  const std::int64_t windows =
      static_cast<std::int64_t>(history_.size()) + 2 - 2 * w_;  // candidates of the window under test
  if (std::isfinite(value)) {
    s = score(value);
    if (std::isfinite(s)) anomaly = s > threshold(windows);  // false against a NaN threshold
  }
  // An isolated anomaly is masked out of the windows that contain it; in a run longer than the
  // window the values are taken as the new normal.
  run_ = anomaly ? (run_ < std::numeric_limits<std::int64_t>::max() ? run_ + 1 : run_) : 0;
  // With w = 3, the first three anomalies of a run are masked and the fourth and later ones are
  // stored as ordinary values.
  const bool mask = anomaly && run_ <= w_;
  if (regular_ && interp_) {
    std::vector<std::pair<std::int64_t, double>> out;
    // One push can yield several points or none. Only the point at time t may carry the mask,
    // since points at other times are not the value that was judged.
    interp_->push(t, value, out);
    for (const auto& p : out)
      if (std::isfinite(p.second)) remember(p.second, mask && p.first == t);
  } else if (std::isfinite(value)) {
    remember(value, mask);
  }
  // Scores of anomalies are left out, otherwise they would raise the threshold and hide later
  // ones. The candidate count is stored alongside for the comparison in threshold().
  if (std::isfinite(s) && !anomaly) {
    scores_.emplace_back(s, windows);
    while (static_cast<std::int64_t>(scores_.size()) > length_) scores_.pop_front();
  }
  return anomaly;
}

// Clears what was learnt but keeps the settings, including the sizes that the constructor derived.
void WindowedKNNAnomalyDetector::reset() {
  history_.clear();
  masked_.clear();
  run_ = 0;
  scores_.clear();
  if (interp_) interp_->reset();
}

ModelState WindowedKNNAnomalyDetector::save() const {
  ModelState s;
  s.kind = "knn_detector";
  // Nine fixed integers come first, followed by one candidate count per score and one mask per
  // history value. Four history values and two scores make 9 + 2 + 4 = 15.
  s.ints = {k_, min_windows_, regular_ ? 1 : 0, w_, length_, interp_ ? 1 : 0,
            static_cast<std::int64_t>(history_.size()), static_cast<std::int64_t>(scores_.size()), run_};
  s.reals.push_back(confidence_);
  s.reals.insert(s.reals.end(), history_.begin(), history_.end());
  for (const auto& p : scores_) s.reals.push_back(p.first);
  for (const auto& p : scores_) s.ints.push_back(p.second);
  for (auto m : masked_) s.ints.push_back(m);
  if (interp_) s.children.push_back(interp_->save());
  return s;
}

std::unique_ptr<WindowedKNNAnomalyDetector> WindowedKNNAnomalyDetector::load(const ModelState& st) {
  StateCursor c(st, "knn_detector", 1);
  const std::int64_t k = c.integer_in(1, kMaxSize), minw = c.integer_in(1, kMaxSize);
  const bool regular = c.flag();
  const std::int64_t w = c.integer_in(1, kMaxSize), length = c.integer_in(1, kMaxSize);
  const bool has_interp = c.flag();
  const std::int64_t nh = c.integer_in(0, length), ns = c.integer_in(0, length);
  const std::int64_t run = c.integer_in(0, std::numeric_limits<std::int64_t>::max());
  const double conf = c.finite_real();
  if (!(conf > 0.0 && conf < 1.0)) c.fail("confidence outside (0, 1)");
  // The constructor would silently enlarge such a length, so the loaded detector would differ from
  // the saved one. It is refused instead.
  if (length < 2 * w + k - 2) c.fail("history length below the window needs");
  const auto hist = c.reals(static_cast<std::size_t>(nh));
  const auto scores = c.reals(static_cast<std::size_t>(ns));
  for (double v : hist)
    if (!std::isfinite(v)) c.fail("history value is not finite");
  for (double v : scores)
    if (!(std::isfinite(v) && v >= 0.0)) c.fail("score is not a finite distance");
  // The announced counts are checked against the integers actually present before the two arrays
  // are sized and filled from them.
  if (st.ints.size() != 9 + static_cast<std::size_t>(ns) + static_cast<std::size_t>(nh))
    c.fail("score counts and masks do not match the announced counts");
  std::vector<std::int64_t> counts(static_cast<std::size_t>(ns));
  for (auto& n : counts) n = c.integer_in(1, kMaxSize);
  std::vector<std::uint8_t> masks(static_cast<std::size_t>(nh));
  for (auto& m : masks) m = static_cast<std::uint8_t>(c.flag());
  std::unique_ptr<OnlineInterpolator> interp = has_interp ? load_interpolator(c.child()) : nullptr;
  c.end();
  auto d = std::make_unique<WindowedKNNAnomalyDetector>(conf, k, minw, regular, w, length, std::move(interp));
  d->history_.assign(hist.begin(), hist.end());
  d->masked_.assign(masks.begin(), masks.end());
  d->run_ = run;
  // Pairs each score with its candidate count again, oldest first, so trimming continues in the
  // same order.
  for (std::size_t i = 0; i < scores.size(); ++i) d->scores_.emplace_back(scores[i], counts[i]);
  return d;
}

// Prints the sizes in force, which can differ from the constructor's arguments where those were
// derived or raised.
std::string WindowedKNNAnomalyDetector::describe() const {
  std::ostringstream o;
  o << "WindowedKNNAnomalyDetector(confidence=" << confidence_ << ", k=" << k_ << ", min_windows=" << min_windows_
    << ", regular_interval=" << (regular_ ? "true" : "false") << ", window_size=" << w_
    << ", history_length=" << length_ << ", interpolator=" << (interp_ ? interp_->describe() : "None") << ")";
  return o.str();
}

// ----------------------------------------------------------------------------- residuals

WindowedResidualAnomalyDetector::WindowedResidualAnomalyDetector(bool regular_interval, std::int64_t window_size,
                                                                 std::unique_ptr<OnlineInterpolator> interpolator,
                                                                 std::shared_ptr<OnlinePredictor> model,
                                                                 std::shared_ptr<AnomalyDetector> inner)
    : regular_(regular_interval),
      w_(window_size),
      interp_(std::move(interpolator)),
      model_(need_model(std::move(model), "WindowedResidualAnomalyDetector")),
      inner_(std::move(inner)) {
  if (!inner_) throw std::invalid_argument("WindowedResidualAnomalyDetector: an inner anomaly detector is required");
  if (window_size < 1 || window_size > kMaxSize)
    throw std::invalid_argument("WindowedResidualAnomalyDetector: window_size must be >= 1, got " +
                                std::to_string(window_size));
  // The snapshot that reset() restores. It is taken only after the inner detector and the window
  // size have been accepted.
  initial_ = std::make_shared<const OnlinePredictor>(*model_);
}

WindowedResidualAnomalyDetector::WindowedResidualAnomalyDetector(const WindowedResidualAnomalyDetector& o)
    : regular_(o.regular_),
      w_(o.w_),
      interp_(o.interp_ ? o.interp_->clone() : nullptr),
      model_(std::make_shared<OnlinePredictor>(*o.model_)),
      initial_(o.initial_),
      inner_(o.inner_->clone()) {}

void WindowedResidualAnomalyDetector::check_times(std::span<const std::int64_t> t) const {
  check_batch_times(*model_, t);
}

// Judges the forecast error instead of the value itself: a value of 12 against a forecast of 10
// reaches the inner detector as 2.
bool WindowedResidualAnomalyDetector::isAnomaly(std::int64_t t, double value) {
  check_time(*model_, t, "isAnomaly");
  bool anomaly = false;
  // Without a finite value, an initialized model and a finite forecast there is no residual. The
  // inner detector is then not called and its state stays as it is.
  if (std::isfinite(value) && model_->isInitialized()) {
    const double f = model_->forecastAt(static_cast<double>(t));
    if (std::isfinite(f)) anomaly = inner_->isAnomaly(t, value - f);
  }
  // Must follow the forecast, or the value would help predict itself. The model receives the value
  // unchanged even when it was flagged.
  model_->updateModel(t, value, /*screened=*/false);
  return anomaly;
}

// The model and the inner detector go back together, because the inner state describes residuals
// of the model being discarded.
void WindowedResidualAnomalyDetector::reset() {
  restore_model(*model_, *initial_);
  inner_->reset();
  if (interp_) interp_->reset();
}

ModelState WindowedResidualAnomalyDetector::save() const {
  ModelState s;
  s.kind = "residual_detector";
  s.ints = {regular_ ? 1 : 0, w_, interp_ ? 1 : 0};
  // The optional interpolator comes last, so the first three children keep fixed positions whether
  // or not it is present.
  s.children = {model_->save(), initial_->save(), inner_->save()};
  if (interp_) s.children.push_back(interp_->save());
  return s;
}

std::unique_ptr<WindowedResidualAnomalyDetector> WindowedResidualAnomalyDetector::load(const ModelState& st) {
  StateCursor c(st, "residual_detector", 1);
  const bool regular = c.flag();
  const std::int64_t w = c.integer_in(1, kMaxSize);
  const bool has_interp = c.flag();
  std::shared_ptr<OnlinePredictor> model = OnlinePredictor::load(c.child());
  std::shared_ptr<const OnlinePredictor> initial = OnlinePredictor::load(c.child());
  // Goes back through the dispatch on kind, so the inner detector may be of any kind known there,
  // including another residual detector.
  std::shared_ptr<AnomalyDetector> inner = load_detector(c.child());
  std::unique_ptr<OnlineInterpolator> interp = has_interp ? load_interpolator(c.child()) : nullptr;
  c.end();
  auto d = std::make_unique<WindowedResidualAnomalyDetector>(regular, w, std::move(interp), std::move(model),
                                                             std::move(inner));
  // Replaces the snapshot that the constructor took of the already trained model.
  d->initial_ = std::move(initial);
  return d;
}

std::string WindowedResidualAnomalyDetector::describe() const {
  std::ostringstream o;
  o << "WindowedResidualAnomalyDetector(regular_interval=" << (regular_ ? "true" : "false")
    << ", window_size=" << w_ << ", interpolator=" << (interp_ ? interp_->describe() : "None")
    << ", model=" << model_->toString() << ", anomaly_detector=" << inner_->describe() << ")";
  return o.str();
}

// ----------------------------------------------------------------------------- state text

std::unique_ptr<AnomalyDetector> load_detector(const ModelState& s) {
  // These strings must equal the kinds written by the save() methods. A new detector needs a
  // branch here, or its saved state cannot be loaded.
  if (s.kind == "bounded_detector") return BoundedAnomalyDetector::load(s);
  if (s.kind == "knn_detector") return WindowedKNNAnomalyDetector::load(s);
  if (s.kind == "residual_detector") return WindowedResidualAnomalyDetector::load(s);
  throw std::invalid_argument("deserializeDetector: unknown detector kind '" + s.kind + "'");
}

std::string serialize_detector(const AnomalyDetector& d) {
  // What is written is always a state that loads (a model driven by a wild value to a fit whose
  // state would not load is refused, as a model's own save refuses it).
  ModelState st = d.save();
  // A full trial load whose result is thrown away. It costs a second copy of the detector, but any
  // refusal surfaces while the live detector still exists.
  try {
    (void)load_detector(st);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("the detector's state cannot be saved: its load would refuse it (") +
                                e.what() + "); nothing was written");
  }
  return write_model_text(st);
}

std::unique_ptr<AnomalyDetector> deserialize_detector(std::string_view text) {
  return load_detector(read_model_text(text));
}

}  // namespace quilta::engine::forecast
