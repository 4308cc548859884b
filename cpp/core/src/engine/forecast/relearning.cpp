// How the online model learns, apart from its filtering (online_predictor.cpp): one rule.
//
// Before its first fit the model holds its training rows and fits its algorithm once they are
// enough (a head before an outage waits, see OutageCut). After it, the model keeps the latest rows
// a fit takes (KeptRows; one ring for all of a selection's candidates) and estimates its
// parameters again on them, as a fit given those rows in one call would:
//   - when the history has doubled since the fit (O(log n) estimates as it grows);
//   - a fit that looked for its season and found none, once the rows kept are half as many again
//     as its last try's (still O(log n); see Algorithm::search_again_rows);
//   - when a window of those rows has come since the fit and is predicted clearly worse than the
//     fit's own rows (a level that moved away: at most one estimate a window);
//   - a fit made on fewer observed values than its size (provisional) once its rows reach it;
//   - an estimate held back by a head before an outage once the values after it could stand alone;
//   - after an estimate a level step made early, once a fit's rows have come since the step; a fit
//     that forecasts back towards a mean of its rows and forecasts the level the values after that
//     estimate hold off is first estimated again on those values alone, and one that forecasts it
//     well makes neither (a step costs a few estimates).
// Within a call (updateMany, a batch of single updates) estimates wait for the call's end: at
// most one a call, whose replay stands in for the errors the fit it replaces realised inside the
// call (they never forecast outside it). The blocks and parts count from a fit made at a call's
// end, not where one value per call would have made it, and would judge a step later: at a call's
// end the errors of its rows (a few at least, fewer than two parts) are judged as a part is, and a
// level step they show makes the estimate there once a part of rows shows it (half of one for a
// fit that forecasts back towards its mean) and the latest call's rows still do. A fit interrupted or failed leaves the model as before.
// An estimate whose state would not load is never taken. A run of missing rows as long as what a
// fit takes drops the rows kept before it (nothing kept grows with the run) and keeps the fit:
// the values after the run are estimated on alone once they show the fit wrong (over a short
// window of their own, or, as soon as a fit of them alone would forecast, by a clear bias of
// their errors) or reach the rows it was made on, and from then on the model is one given only
// them. Within a call such a run ends the call's estimate: the estimate due is made on the rows
// before it, as at the end of a call that ended where it began. So does, at the call's end, a
// shorter run as long as a head before an outage where the values after it are too few to stand
// alone (held for, or with the rows before them pushed out by the run), the fit stepping on
// through the rows after it. A model given too little for a fit forgets it at such a run. A
// shorter outage whose values after it the fit made before it forecasts off (a level that moved
// while the rows were dark) has its estimates choose between a fit of the rows kept and one of
// those values alone (see estimate_again).
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quilta/engine/forecast/online_predictor.hpp"
#include "quilta/stats/quantiles.hpp"

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The rows a pending refit keeps at least before values too sparse to reach its size keep the fit.
constexpr std::size_t kMinRefitRows = 10000;
// An estimate that forecasts its rows worse than this many times the fit in force does is not taken.
constexpr double kRefitWorse = 1.5;
// ... unless it forecasts the values since the fit in force better than this share of that fit's
// mean squared errors on them.
constexpr double kRefitSinceBetter = 0.5;
// Values before an outage, in values a fit trains on, beyond which the fit learnt on them is not
// weighed against one of the values after the outage alone.
constexpr std::size_t kAloneLongHead = 8;
// How much worse than before an outage a fit made for a level that moved over it may forecast the
// values since it, one to h rows ahead, and still be kept as those values double.
constexpr double kMovedSinceWorse = 1.5;

// An estimate whose fit errs on its rows more than this many times the fit in force did is made
// again with the step its errors show taken out where it forecasts the values before the step this
// many times worse (kStepOutBetter) than the fit in force erred, and that fit is taken where the
// first forecasts them as many times worse than it does.
constexpr double kStepOutTried = 1.5;
constexpr double kStepOutBetter = 3.0;
// Missing rows right after such a step, at most kGapFilledMost, are taken at the level of the value
// after them for a second fit, taken where it errs on the rows as they are within kGapFilledWorse
// times the first.
constexpr double kGapFilledWorse = 1.05;
constexpr std::size_t kGapFilledMost = 8;

// A one-step error this many deviations of a fit's errors is a level that stepped, not noise.
constexpr double kStepJump = 10.0;
// The latest values after a step's first hold a level where their differences from the forecast
// spread about their mean by no more than this many deviations of the fit's errors (the median
// absolute difference, times kMadToSd: a deviation's worth for normal errors).
constexpr double kLevelHeldSpread = 3.0;
constexpr double kMadToSd = 1.4826;
// A value after a step within this many deviations of the fit's errors of the level the latest
// values hold is at it.
constexpr double kLevelNear = 5.0;

// The rows from the first of the last `latest` rows that a fit forecast `least` off one step ahead
// (its state replayed over them) to the last; 0 where none is. (Not the one forecast worst: a fit
// that forecasts back towards its mean is as far off on every row after a step.)
std::int64_t rows_since_first_jump(const Algorithm& fitted, std::span<const double> rows, double least,
                                   std::size_t latest) {
  auto probe = fitted.clone();
  probe->start();
  std::vector<double> next(1);
  std::size_t at = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (std::isfinite(rows[i]) && rows.size() - i <= latest) {
      probe->predict_path(next);
      const double e = std::abs(rows[i] - next[0]);
      if (std::isfinite(e) && e > least) {
        at = i;
        break;
      }
    }
    probe->update(rows[i]);
  }
  return static_cast<std::int64_t>(rows.size() - at);
}

// As rows_since_first_jump, for the first row forecast `least` off after one forecast within
// `least` of it: the rows before that one (a step the last rows start at, which the state takes up
// over a few rows) are passed over.
std::int64_t rows_since_jump_after_settling(const Algorithm& fitted, std::span<const double> rows, double least,
                                            std::size_t latest) {
  auto probe = fitted.clone();
  probe->start();
  std::vector<double> next(1);
  bool settled = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (std::isfinite(rows[i]) && rows.size() - i <= latest) {
      probe->predict_path(next);
      const double e = std::abs(rows[i] - next[0]);
      if (std::isfinite(e)) {
        if (settled && e > least) return static_cast<std::int64_t>(rows.size() - i);
        settled = settled || e <= least;
      }
    }
    probe->update(rows[i]);
  }
  return 0;
}

}  // namespace

void KeptRows::push(double x, std::size_t cap) {
  if (ring_.size() < cap) {
    // Room to grow (a ring that wrapped under a smaller capacity is put in order first): the
    // ring always holds the newest rows, as many as its capacity allowed.
    if (head_ != 0) {
      std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
      head_ = 0;
    }
    ring_.push_back(x);
    return;
  }
  if (ring_.empty()) return;
  ring_[head_] = x;
  head_ = (head_ + 1) % ring_.size();
}

std::vector<double> KeptRows::latest(std::size_t n) const {
  n = std::min(n, ring_.size());
  std::vector<double> out;
  out.reserve(n);
  // The newest row sits just before head_; the n newest start n rows before it.
  const std::size_t start = (head_ + ring_.size() - n) % std::max<std::size_t>(ring_.size(), 1);
  for (std::size_t i = 0; i < n; ++i) out.push_back(ring_[(start + i) % ring_.size()]);
  return out;
}

void KeptRows::assign(std::span<const double> rows, std::size_t cap) {
  const std::size_t take = std::min(cap, rows.size());
  ring_.assign(rows.end() - static_cast<std::ptrdiff_t>(take), rows.end());
  for (double& x : ring_)
    if (!std::isfinite(x)) x = std::numeric_limits<double>::quiet_NaN();
  head_ = 0;
}

void KeptRows::clear() {
  ring_.clear();
  ring_.shrink_to_fit();
  head_ = 0;
}

void OnlinePredictor::pass_long_run(std::size_t run) {
  // A batch fitted as a whole whose rows before the run are enough for its fit: the model fits
  // them now, as at the end of a call that held only them, and goes on with that fit through
  // the run (the run's rows held so far move its state, as prediction-only steps).
  if (!initialized_ && whole_call_ && buffer_start_ >= 0 && !buffer_cut_.pending() && buffer_.size() + 1 >= run) {
    const std::size_t held = run - 1;  // the run's rows in the buffer (this row is not yet)
    if (buffer_.size() - held >= algo_->batch_fit_size()) {
      buffer_.resize(buffer_.size() - held);
      try {
        initialise_from_buffer(/*batch_end=*/true);
      } catch (...) {
        // An interrupted fit leaves the training rows as they were.
        if (!initialized_) buffer_.resize(buffer_.size() + held, kNaN);
        throw;
      }
      if (initialized_) {
        whole_call_ = call_pending_ = false;
        for (std::size_t i = 0; i < held; ++i) advance(kNaN);
      } else {
        buffer_.clear();  // no fit came of them: forgotten below
      }
    }
  }
  if (!initialized_) {
    // Nothing fitted to go on with: what was held before the run is forgotten, and the model
    // learns as one given only the values after it.
    if (!buffer_.empty()) forget();
    return;
  }
  // Within a call, the estimate due at its end is made now on the rows before the run, as at the
  // end of a call that ended where the run began; the fit it gives moves on through the run.
  if (in_call_ && !before_run_.empty()) {
    const std::vector<double> rows = std::move(before_run_);
    before_run_ = {};
    const Algorithm* was = algo_.get();
    const std::int64_t fit_rows = fit_rows_, into_run = missing_run_ - 1;
    estimate_again(rows);
    if (algo_.get() != was) {
      for (std::int64_t i = 0; i < into_run; ++i) advance(kNaN);
      mark_fit(std::max<std::int64_t>(rows_ - into_run, 1));
    } else {
      fit_rows_ = fit_rows;
    }
  }
  // The fit goes on: its forecasts, bounds and errors stay. The rows kept for its next estimate
  // hold nothing but the run now and go; so does a pending refit of a provisional fit. The
  // history starts again after the run, counted on from the rows the fit was made on (at least
  // what a fit of the values after the run alone waits for): the next estimate, on the values
  // after the run alone, comes once they reach that many rows (the history has doubled), or
  // once a window of them shows the fit wrong, as for any fit.
  drop_refit();
  if (!shared_rows_) kept_->clear();
  kept_n_ = 0;
  held_values_ = -1;
  const std::size_t cap = algo_->refit_cap();
  if (cap == 0) return;
  const std::size_t made_on = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(fit_rows_, 0)), cap);
  const std::size_t rows = std::min<std::size_t>(std::max(made_on, std::min(algo_->head_size(), cap)), std::size_t{1} << 40);
  rows_ = static_cast<std::int64_t>(rows);
  mark_fit(rows_);
  restart_blocks();
  // The window the values after the run are judged over: what a fit of them alone waits for.
  auto fresh = algo_->clone();
  fresh->reset();
  after_run_window_ = std::min(
      std::max(static_cast<std::int64_t>(std::min(fresh->head_size(), std::size_t{1} << 40)), kMinAfterRunWindow), rows_);
  // A level that moved away shows in the bias of their errors as soon as a fit of them alone
  // would forecast as its model goes on to (ARIMA: its training size, short of the rows of its
  // first refit); a model still found as rows come (a detected season) waits for the window.
  // A fit whose values after an outage need fewer than that (BATS: a few of the seasons it found)
  // is judged from there: a level that moved shows as soon as a fit of those values could take it.
  const std::size_t settled = fresh->settled_size() == 0 ? 0 : std::min(fresh->settled_size(), algo_->after_outage_size());
  after_run_early_ =
      settled == 0 ? after_run_window_
                   : std::min(std::max(static_cast<std::int64_t>(std::min(settled, std::size_t{1} << 40)), kMinBiasValues),
                              after_run_window_);
  bias_sum_ = bias_sq_ = 0.0;
  bias_n_ = bias_sign_ = 0;
}

void OnlinePredictor::forget() {
  reset_learning();
  // Within a call the values after the run are the call's values from here: an algorithm that
  // fits a batch as a whole waits for its end, as for a model given only them in one call.
  if (in_call_) {
    call_pending_ = false;
    whole_call_ = call_whole_asked_ && algo_->fits_whole_batch();
  }
}

void OnlinePredictor::reset_learning() {
  algo_->reset();
  clear_buffer();
  unfitted();
}

void OnlinePredictor::unfitted() {
  initial_time_ = -1;
  initialized_ = false;
  replayed_ = 0;
  drop_refit();
  // A shared ring is its owner's to clear.
  if (!shared_rows_) kept_->clear();
  kept_n_ = 0;
  rows_ = fit_rows_ = 0;
  held_values_ = -1;
  outage_fit_.reset();
  outage_step_ = gap_run_ = outage_seen_ = 0;
  end_watch();
  after_run_window_ = after_run_early_ = 0;
  bias_block_ = block_len_ = block_rows_ = block_side_ = 0;
  step_rows_ = 0;
  // (A step held from a call's rows was judged against the fit that goes.)
  call_step_held_ = false;
  call_part_sum_ = call_part_sq_ = held_prev_sum_ = 0.0;
  call_part_n_ = call_part_sign_ = held_prev_n_ = 0;
  before_run_ = {};
  fit_mse_ = kNaN;
  since_sum_ = 0.0;
  since_n_ = 0;
  bias_sum_ = bias_sq_ = 0.0;
  bias_n_ = bias_sign_ = 0;
  restart_parts();
  const std::size_t H = static_cast<std::size_t>(horizon_);
  steps_ = 0;
  // Paths are needed for h >= 2 only.
  paths_.assign(H >= 2 ? slots_ * H : 0, kNaN);
  origins_.assign(H >= 2 ? slots_ : 0, -1);
  next_one_step_ = last_one_step_ = kNaN;
  sum_sq_.assign(H, 0.0);
  count_.assign(H, 0);
  // Within a call the errors before it went too.
  if (call_record_) {
    call_sum_sq_.assign(H, 0.0);
    call_count_.assign(H, 0);
  }
  if (full_history_) {
    recent_.clear();
    recent_head_.clear();
    recent_sum_.clear();
    recent_n_.clear();
  } else {
    recent_.assign(window_ + (H - 1) * ring_cap_, kNaN);
    recent_head_.assign(H, 0);
    recent_sum_.assign(H, 0.0);
    recent_n_.assign(H, 0);
  }
}

bool OnlinePredictor::begin_call(bool whole_batch) {
  if (in_call_) return false;
  in_call_ = true;
  call_whole_asked_ = whole_batch;
  call_rows_ = rows_;
  // A batch is fitted as a whole: buffered to its end, then one fit on all of it. A provisional
  // fit's refit that comes due within the call waits for its end alike.
  call_pending_ = initialized_ && refit_target_ > 0;
  whole_call_ = whole_batch && algo_->fits_whole_batch() && (!initialized_ || call_pending_);
  call_record_ = true;
  call_sum_sq_ = sum_sq_;
  call_count_ = count_;
  call_last_sum_ = 0.0;
  call_last_n_ = 0;
  if (!call_step_held_) {
    call_part_sum_ = call_part_sq_ = 0.0;
    call_part_n_ = call_part_sign_ = 0;
  }
  algo_->begin_call();
  return true;
}

void OnlinePredictor::end_call(bool finish) {
  const bool whole = whole_call_, pending = call_pending_;
  in_call_ = whole_call_ = call_pending_ = call_whole_asked_ = false;
  const std::vector<double> before_run = std::move(before_run_);
  before_run_ = {};
  // The errors at the call's start serve the estimate at its end, and go with the call however
  // it ends.
  struct RecordScope {
    OnlinePredictor& m;
    ~RecordScope() {
      m.call_record_ = false;
      m.call_rows_ = -1;
      m.call_sum_sq_.clear();
      m.call_count_.clear();
    }
  } record{*this};
  // The algorithm's own models end the call first; the prediction for the coming value is then
  // made again from what they became.
  if (algo_->end_call(finish) && initialized_) record_predictions();
  if (!finish) return;
  if (whole && pending) {
    if (refit_target_ > 0 && !refit_cut_.pending() && refit_cut_.seen >= refit_target_) refit_provisional(/*batch_end=*/true);
  } else if (whole && !initialized_ && buffer_start_ >= 0 && !buffer_cut_.pending() &&
             buffer_.size() >= algo_->batch_fit_size()) {
    initialise_from_buffer(/*batch_end=*/true);
    // The rows filtered after those estimated on may show the fit wrong (see fit_buffer).
    if (initialized_ && biased_block()) estimate_if_due();
    return;
  }
  if (!before_run.empty() && estimate_before_run(before_run)) {
    // That fit is carried through the run: the values after it judge it as after any outage.
    if (const std::size_t end = moved_after_outage(/*made_before=*/true); end > 0)
      estimate_again(kept_rows(), /*alone_after_step=*/false, /*moved=*/true);
    return;
  }
  // The call's rows showing a level that stepped end the block there, biased, as a part that
  // stepped would have, once enough rows show it (the rows of the calls after the one where it
  // showed are judged with it, see call_step_held_): a part of the fresh length for a fit that
  // follows the level, as one value per call judges it, half of one for a fit that forecasts back
  // towards its mean (its estimate is followed once the rows since the step have doubled).
  bool stepped = initialized_ && !whole && call_stepped();
  // A step held since an earlier call is estimated on only while the latest call's rows still lie
  // off the fit the way the step went: a level back where it was within the wait was a dip, and a
  // fit of rows that end in it would learn the dip as the level.
  if (stepped && call_step_held_ && call_last_n_ > 0) {
    const double mean = call_last_sum_ / static_cast<double>(call_last_n_);
    if (!((call_part_sum_ > 0.0 ? mean : -mean) >= kStepRiseMin * std::sqrt(fit_mse_))) stepped = false;
  }
  // Nor where the call's last value is back nearer the level before the step than the step's
  // level: a dip or hump that ended at the call's end. The rows after it are judged afresh.
  if (stepped && level_came_back(static_cast<std::size_t>(call_part_n_))) stepped = false;
  if (stepped && !call_step_held_) held_prev_sum_ = prev_part_sum_, held_prev_n_ = prev_part_n_;
  // A step shown after a fit made on the few values since an earlier step (see step_rows_) is a
  // new step, not the rest of the earlier one, where that fit has taken the earlier step up: its
  // first values were judged and only the late judgement of them awaits, or the whole part before
  // the call's rows lay within the fit's error deviations. That fit forecasts back to the earlier
  // level, as far off the new one on every row of a wait: the step is estimated on at once. Where
  // the part before still lay off the fit, the earlier step is still being taken up and the wait
  // holds.
  const bool settled = step_rows_ >= kStepFollowParts * fresh_window() ||
                       (step_rows_ > 0 && prev_part_n_ >= fresh_window() &&
                        std::abs(prev_part_sum_ / static_cast<double>(prev_part_n_)) < kStepRiseMin * std::sqrt(fit_mse_));
  const std::int64_t wait =
      !algo_->returns_to_fitted_mean() ? fresh_window() : !call_step_held_ && settled ? 0 : fresh_window() / 2;
  // Nor while the screen holds the call's last values, out of line with those before them: the
  // value that decides them comes with the next call. A level back where it was before the step
  // (a dip or hump that ended at the call's end) is such a value, and a fit of the rows without it
  // would learn the dip as the level and forecast it for days; the next call's rows let the step
  // go or show it still (see above).
  call_step_held_ = stepped && (call_part_n_ < std::max<std::int64_t>(kMinCallPart, wait) || screen_.holding());
  if (stepped && !call_step_held_) {
    call_block_early_ = call_part_n_ < bias_block_;
    bias_sum_ = call_part_sum_, bias_sq_ = call_part_sq_, bias_n_ = call_part_n_, bias_sign_ = call_part_sign_;
    bias_block_ = call_part_n_;
    call_block_ = true;
  }
  struct CallBlockScope {
    bool& b;
    ~CallBlockScope() { b = false; }
  } call_block{call_block_};
  estimate_if_due();
}

bool OnlinePredictor::call_stepped() const {
  if (call_part_n_ < kMinCallPart || call_part_n_ >= 2 * fresh_window() || after_run_early_ > 0 || bias_block_ <= 0 ||
      biased_block() || (call_step_held_ ? held_prev_n_ : prev_part_n_) <= 0 ||
      !biased_signs(call_part_sum_, call_part_sq_, call_part_n_, call_part_sign_))
    return false;
  const double prev_sum = call_step_held_ ? held_prev_sum_ : prev_part_sum_;
  const double a = static_cast<double>(call_part_n_), b = static_cast<double>(call_step_held_ ? held_prev_n_ : prev_part_n_);
  const double rise = (call_part_sum_ > 0.0 ? 1.0 : -1.0) * (call_part_sum_ / a - prev_sum / b);
  return rise > std::sqrt(fit_mse_) * std::max(kStepRiseMin, kStepRise * std::sqrt(1.0 / a + 1.0 / b));
}

bool OnlinePredictor::estimate_before_run(std::span<const double> before) {
  // A run of missing rows as long as a head before an outage came inside the call after the
  // history had doubled since the fit (shorter calls would have estimated before it), and the
  // values after it are too few to stand alone: the estimate on the rows kept would wait for them
  // (see values_short_after_outage), where the same rows in shorter calls would have been
  // estimated on before the run. The estimate is made on the rows before the run, as at the end
  // of a call that ended where the run began, and its fit steps on through the rest of the call's
  // rows (the run as prediction-only steps, the values after it scored), as a fit made before a
  // long run goes on through it and after it (see pass_long_run).
  if (!initialized_ || fit_rows_ <= 0 || kept_n_ == 0 || !estimate_due()) return false;
  if (before_run_rows_ - fit_rows_ < fit_rows_) return false;
  const std::vector<double> rows = kept_rows();
  // The rows after the run's start; those the rows kept no longer hold are the run's first.
  const std::int64_t after = rows_ - before_run_rows_;
  if (after <= 0) return false;
  const std::size_t in_ring = std::min(rows.size(), static_cast<std::size_t>(after));
  const std::int64_t lost = after - static_cast<std::int64_t>(in_ring);
  if (lost > before_run_len_) return false;
  const std::span<const double> tail = std::span<const double>(rows).last(in_ring);
  // Values after the run that can stand alone are learnt from, as in shorter calls: only values
  // too few for a fit of their own (held for, or left with too few rows before them, the run
  // having pushed those out) leave the estimate to the rows before the run.
  const std::size_t wait = values_short_after_outage(rows);
  const bool too_few = observed_count(tail) < algo_->head_size() && observed_count(rows) < observed_count(before);
  if (wait == 0 && !too_few) return false;
  const Algorithm* was = algo_.get();
  const std::shared_ptr<KeptRows> ring = kept_;
  const std::size_t kept_n = kept_n_;
  const std::int64_t rows_at = rows_, fit_rows = fit_rows_, held = held_values_;
  estimate_again(before);
  if (algo_.get() == was) {
    // Nothing taken: the estimate on the rows kept, as at any call's end (an estimate that the
    // rows before the run held back holds nothing back for those).
    rows_ = rows_at;
    fit_rows_ = fit_rows;
    held_values_ = held;
    return false;
  }
  // The rows kept are the call's rows still, and the history is counted at the call's end, as
  // for any estimate made there (the rows after the run counted on from the history the estimate
  // counted). Where that history starts again after an earlier outage (a head before it left
  // out), the rows kept are its rows only, as shorter calls would have kept them.
  kept_ = ring;
  if (rows_ == rows_at) mark_fit(rows_at);
  else rows_ = std::min(saturating_add(rows_, after), kMaxCount);
  kept_n_ = std::min(kept_n, static_cast<std::size_t>(rows_));
  // Values after the run too few to stand alone: the estimate on the rows kept still comes once
  // they reach the size, as it would have without this one.
  held_values_ = wait > 0 ? static_cast<std::int64_t>(std::min<std::size_t>(wait, std::size_t{1} << 40)) : -1;
  // A fit made on fewer observed values than its size keeps these rows for its refit too (their
  // times are not kept: the refit's start stays the fit's).
  auto step = [this](double v) {
    advance(v);
    if (refit_target_ > 0) keep_for_refit(-1, v);
  };
  for (std::int64_t i = 0; i < lost; ++i) step(kNaN);
  for (double v : tail) step(v);
  return true;
}

void OnlinePredictor::ingest(std::int64_t t, double v) {
  last_time_ = t;
  // A run of missing rows as long as what a fit takes: the rows kept before it go (see
  // pass_long_run), and the rest of the run holds nothing to learn from: a fitted model moves
  // its state through it, one given nothing yet skips it.
  if (std::isfinite(v)) {
    missing_run_ = 0;
  } else {
    missing_run_ = std::min(saturating_add(missing_run_, 1), kMaxCount);
    const std::size_t run = algo_->forget_run();
    if (run > 0 && static_cast<std::uint64_t>(missing_run_) >= run) {
      if (static_cast<std::uint64_t>(missing_run_) == run) pass_long_run(run);
      if (initialized_) advance(v);
      return;
    }
  }
  if (initialized_) {
    advance(v);
    keep_row(v);
    if (refit_target_ > 0) keep_for_refit(t, v);
    estimate_if_due();
    return;
  }
  if (buffer_start_ < 0) {
    if (!std::isfinite(v)) {
      // Missing rows before the first observed value count toward the training size (sizes
      // count rows given); no fit is tried before a value is observed, and rows beyond the size
      // are dropped (the training window moves on with the data). They hold nothing to learn
      // from: a fit made on fewer observed values than the size is provisional, and its refit
      // is made on the rows from the first observed value alone.
      if (buffer_.size() + 1 < algo_->next_fit_size()) buffer_.push_back(kNaN);
      return;
    }
    buffer_start_ = t;
  }
  buffer_row(t, v);
  // A head before an outage waits for the rows after it to stand alone or join it.
  if (buffer_start_ < 0 || buffer_.size() < algo_->next_fit_size() || whole_call_ || buffer_cut_.pending()) return;
  initialise_from_buffer();
}

void OnlinePredictor::buffer_row(std::int64_t t, double v) {
  buffer_.push_back(v);
  const bool seen = std::isfinite(v);
  if (seen && buffer_cut_.pending() && buffer_cut_.cut_seen == 0) buffer_cut_time_ = t;
  // A run of missing rows as long as the head size after fewer observed values than that: the
  // values before it are left out once those after it reach the size before the next such run
  // (a fit on the rows after the run would take nothing from them), and count together with
  // them otherwise, as values observed across recurring outages do. Until then no fit is
  // tried. Dropped rows are as rows before a first observed value, and the algorithm starts
  // afresh (a try that waited or gave up on them counts no more).
  if (buffer_cut_.add(seen, buffer_.size(), algo_->head_size())) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_cut_.cut));
    buffer_cut_.dropped();
    buffer_start_ = buffer_cut_time_;
    algo_->reset();
  }
}

void OnlinePredictor::mask_earlier(const std::vector<std::pair<std::size_t, double>>& back) {
  // Only training rows not yet fitted, as given (no filler), and outside the marks of an outage.
  if (initialized_ || interp_ || buffer_start_ < 0 || buffer_cut_.pending()) return;
  std::vector<double> rows = buffer_;
  std::size_t seen = 0, done = 0;
  for (std::size_t i = rows.size(); i-- > 0 && done < back.size();) {
    if (!std::isfinite(rows[i])) continue;
    ++seen;
    for (const auto& [place, value] : back)
      if (place == seen) {
        if (rows[i] != value) return;  // not the rows the judgement saw
        rows[i] = kNaN;
        ++done;
      }
  }
  if (done != back.size()) return;
  OutageCut cut;
  for (std::size_t i = leading_missing(rows); i < rows.size(); ++i)
    if (cut.add(std::isfinite(rows[i]), i + 1, algo_->head_size())) return;
  if (cut.pending()) return;
  buffer_ = std::move(rows);
  buffer_cut_ = cut;
}

void OnlinePredictor::clear_buffer() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  buffer_start_ = -1;
  buffer_cut_ = OutageCut{};
  buffer_cut_time_ = -1;
}

void OnlinePredictor::restart_refit_rows() {
  refit_rows_.clear();
  refit_cut_ = OutageCut{};
  refit_cut_time_ = -1;
  refit_start_ = -1;
}

void OnlinePredictor::drop_refit() {
  restart_refit_rows();
  refit_rows_.shrink_to_fit();
  refit_target_ = refit_window_ = 0;
}

std::size_t OnlinePredictor::provisional_row_cap() const {
  return std::max(kMinRefitRows, 2 * std::min<std::size_t>(refit_window_, std::size_t{1} << 40));
}

void OnlinePredictor::keep_for_refit(std::int64_t t, double v) {
  const bool seen = std::isfinite(v);
  if (refit_rows_.empty()) {
    if (!seen) return;
    refit_start_ = t;
  }
  if (seen && refit_cut_.pending() && refit_cut_.cut_seen == 0) refit_cut_time_ = t;
  refit_rows_.push_back(seen ? v : kNaN);
  // A run of missing rows as long as the training size: the few values before it are what the
  // provisional fit came from. Should the values after it reach the size before the next such
  // run, the refit is made on them alone, as the same model given only those would be fitted;
  // otherwise they count together with the values before.
  if (refit_cut_.add(seen, refit_rows_.size(), refit_window_)) {
    refit_rows_.erase(refit_rows_.begin(), refit_rows_.begin() + static_cast<std::ptrdiff_t>(refit_cut_.cut));
    refit_cut_.dropped();
    refit_start_ = refit_cut_time_;
  }
  if (!refit_cut_.pending() && refit_cut_.seen >= refit_target_) {
    if (!whole_call_) refit_provisional(/*batch_end=*/false);
  } else if (refit_rows_.size() > provisional_row_cap()) {
    drop_refit();  // values too sparse to reach the size within a bounded window: the fit stays
  }
}

void OnlinePredictor::refit_provisional(bool batch_end) {
  // The rows kept are trained on afresh, as a model given them alone would be: the fit, its
  // replay and the realised errors of that replay replace the provisional fit's. Should no fit
  // come of them, the provisional fit stays, final now.
  // An interrupted refit leaves the rows kept for it, to refit at the next row.
  OnlinePredictor fresh(algo_->clone());
  fresh.buffer_ = refit_rows_;
  fresh.buffer_start_ = refit_start_ >= 0 ? refit_start_ : initial_time_;
  fresh.initialise_from_buffer(batch_end, /*refitting=*/true);
  drop_refit();
  if (!fresh.initialized_ || !fresh.fit_is_sound()) return;
  adopt(fresh, /*merge=*/false);
  initial_time_ = fresh.initial_time_;
  // The history starts again at the rows the refit was made on.
  rows_ = fresh.rows_;
  mark_fit(fresh.fit_rows_);
  restart_blocks();
  held_values_ = -1;
}

void OnlinePredictor::adopt(OnlinePredictor& fresh, bool merge) {
  algo_ = std::move(fresh.algo_);
  // (The fit's state before the latest outage goes with it.)
  outage_fit_ = std::move(fresh.outage_fit_);
  outage_step_ = fresh.outage_step_;
  gap_run_ = fresh.gap_run_;
  outage_seen_ = fresh.outage_seen_;
  end_watch();
  replayed_ = fresh.replayed_;
  steps_ = fresh.steps_;
  paths_ = std::move(fresh.paths_);
  origins_ = std::move(fresh.origins_);
  next_one_step_ = fresh.next_one_step_;
  last_one_step_ = fresh.last_one_step_;
  if (merge) {
    // The errors realised before the rows the new fit replayed keep their share of the sums at
    // their mean, and the sums hold the new fit's errors on the rows it learnt from. At the end
    // of a call the errors realised inside it were made by the fit this one replaces, which
    // never forecast outside the call: only the errors from before the call keep a share (at
    // their own mean), and the rows of a call longer than the replay that it did not reach count
    // no error. The selection's choice rests on the errors of the fits that forecast, whether a
    // history came in one call or value by value.
    for (std::size_t k = 0; k < sum_sq_.size(); ++k) {
      const std::int64_t old_n = count_[k], new_n = fresh.count_[k];
      const double base_sum = call_record_ ? call_sum_sq_[k] : sum_sq_[k];
      const std::int64_t base_n = call_record_ ? call_count_[k] : old_n;
      const std::int64_t keep = std::min(old_n - new_n, base_n);
      if (keep > 0 && std::isfinite(base_sum)) {
        sum_sq_[k] = fresh.sum_sq_[k] + base_sum * (static_cast<double>(keep) / static_cast<double>(base_n));
        count_[k] = std::min(saturating_add(new_n, keep), kMaxCount);
      } else {
        sum_sq_[k] = fresh.sum_sq_[k];
        count_[k] = new_n;
      }
    }
  } else {
    sum_sq_ = std::move(fresh.sum_sq_);
    count_ = std::move(fresh.count_);
    // The errors before the call went too.
    if (call_record_) {
      std::fill(call_sum_sq_.begin(), call_sum_sq_.end(), 0.0);
      std::fill(call_count_.begin(), call_count_.end(), 0);
    }
  }
  recent_ = std::move(fresh.recent_);
  recent_head_ = std::move(fresh.recent_head_);
  recent_sum_ = std::move(fresh.recent_sum_);
  recent_n_ = std::move(fresh.recent_n_);
  // fresh was given the newest rows of this model's: its rows kept are the newest of them.
  if (shared_rows_)
    kept_n_ = std::min(fresh.kept_n_, kept_->size());
  else
    kept_ = std::move(fresh.kept_), kept_n_ = fresh.kept_n_;
  fit_mse_ = fresh.fit_mse_;
}

void OnlinePredictor::keep_row(double v) {
  const std::size_t cap = algo_->refit_cap();
  if (cap == 0) return;
  rows_ = std::min(saturating_add(rows_, 1), kMaxCount);
  // A held estimate waits for observed values: an outage brings it no nearer.
  if (held_values_ > 0 && std::isfinite(v)) --held_values_;
  // A shared ring was given the row by its owner.
  if (!shared_rows_) kept_->push(std::isfinite(v) ? v : kNaN, cap);
  kept_n_ = std::min({kept_n_ + 1, cap, kept_->size()});
  // Within a call an estimate due waits for its end; should a run of missing rows reach what a
  // fit takes, the rows before it will have left the rows kept: once it is as long as a head
  // before an outage, they are kept aside for that estimate (see pass_long_run).
  // The rows before such a run stay aside to the call's end: should the values after it be too
  // few to stand alone there, the estimate at the end is made on them (see estimate_before_run).
  if (!std::isfinite(v) && in_call_) {
    const std::size_t run = algo_->forget_run();
    if (run > 1 && static_cast<std::uint64_t>(missing_run_) == std::clamp<std::size_t>(algo_->head_size(), 1, run - 1)) {
      before_run_ = {};
      if (fit_rows_ > 0 && estimate_due()) {
        before_run_ = kept_rows();
        before_run_.resize(before_run_.size() - std::min(before_run_.size(), static_cast<std::size_t>(missing_run_)));
        before_run_rows_ = rows_ - missing_run_;
      }
    }
    if (!before_run_.empty() && missing_run_ == rows_ - before_run_rows_) before_run_len_ = missing_run_;
  }
  // After a long run the errors of the first values, while the state takes them up again, are
  // left out of those the fit is judged by (see fit_fell_behind).
  if (after_long_run() && rows_ - fit_rows_ == after_run_window() / 2) since_sum_ = 0.0, since_n_ = 0;
  if (after_long_run() && rows_ - fit_rows_ == after_run_early_ / 2) bias_sum_ = bias_sq_ = 0.0, bias_n_ = bias_sign_ = 0;
  // That earlier judgement ends at twice the window (see biased_after_run): from there the values
  // after the run are judged in blocks as the values after any fit are, so that a fit carried
  // through the run that drifted off by its trend is seen as it would be after a shorter run.
  if (after_run_early_ > 0 && rows_ - fit_rows_ >= 2 * after_run_window_) {
    after_run_early_ = 0;
    bias_sum_ = bias_sq_ = 0.0;
    bias_n_ = bias_sign_ = 0;
    bias_block_ = 0;
    restart_parts();
  }
  if (!initialized_ || after_run_early_ > 0) return;
  // The block for the fits to come halves back each time the history has doubled since it last
  // changed, and so does the block of the fit in force.
  if (block_len_ > 0 && rows_ - block_rows_ >= block_rows_) {
    block_len_ /= 2;
    block_rows_ = rows_;
    if (bias_block_ > 0) bias_block_ = block_for_fit();
  }
  // The errors since the fit are judged in blocks (see biased_block): one that shows no bias
  // makes way for the next.
  if (bias_block_ == 0) {
    bias_block_ = block_for_fit();
  } else if (bias_n_ >= bias_block_) {
    if (!biased_block()) bias_sum_ = bias_sq_ = 0.0, bias_n_ = bias_sign_ = 0;
  } else if (block_side_ != 0 && bias_n_ % kMinAfterRunWindow == 0 && (bias_sum_ > 0.0 ? 1 : -1) != block_side_ &&
             bias_n_ >= fresh_window() && biased_signs(bias_sum_, bias_sq_, bias_n_, bias_sign_)) {
    // A block that doubled for values moving one way is judged at what a fit afresh waits for
    // where its errors lie on the other side: a level that moved back is seen as soon as after
    // any fit (the block ends here, biased).
    bias_block_ = bias_n_;
  }
  // Within a block longer than the fresh one, a level that stepped (to either side) is judged at
  // the fresh length too: the block ends with the part that shows it, biased, as a block at the
  // fresh length after any fit would have, so that a step the same way as the moves that doubled
  // the block is taken up as promptly as the first. Only a trend, whose errors creep from part to
  // part, waits for the doubled block (a few estimates per doubling of the history), which such an
  // estimate leaves as it was (see estimate_again).
  if (bias_block_ > 0 && bias_n_ < bias_block_ && !biased_block() && slide_stepped() &&
      !in_call_ && algo_->returns_to_fitted_mean() && qb_n_ == 0)
    qb_start_from_slide();
  if (!in_call_ && qb_n_ > 0) qb_judge();
  if (part_n_ >= fresh_window()) {
    // While the values since an early estimate of a step are awaited, a part that shows the rest
    // of that step (the same way) leaves their judgement to take it up.
    const bool rest_awaited = step_rows_ > 0 && block_side_ != 0 && (part_sum_ > 0.0 ? 1 : -1) == block_side_;
    if (bias_block_ > fresh_window() && !biased_block() && !rest_awaited && stepped_part()) {
      bias_sum_ = part_sum_, bias_sq_ = part_sq_, bias_n_ = part_n_, bias_sign_ = part_sign_;
      bias_block_ = part_n_;
    }
    prev_part_sum_ = part_sum_;
    prev_part_n_ = part_n_;
    part_sum_ = part_sq_ = 0.0;
    part_n_ = part_sign_ = 0;
  }
}

std::int64_t OnlinePredictor::block_for_fit() const { return std::max(fresh_window(), block_len_); }

void OnlinePredictor::restart_blocks() {
  block_len_ = 0;
  block_rows_ = rows_;
  block_side_ = 0;
  step_rows_ = 0;
  restart_parts();
}

std::int64_t OnlinePredictor::fresh_window() const {
  // (What a fit afresh waits for follows from the algorithm's settings alone: found once.)
  if (fresh_window_ > 0) return fresh_window_;
  auto fresh = algo_->clone();
  fresh->reset();
  fresh_window_ = std::max(static_cast<std::int64_t>(std::min(fresh->head_size(), std::size_t{1} << 40)), kMinAfterRunWindow);
  return fresh_window_;
}

std::vector<double> OnlinePredictor::kept_rows() const { return kept_->latest(kept_n_); }

void OnlinePredictor::set_kept(std::span<const double> rows) {
  const std::size_t cap = algo_->refit_cap();
  if (shared_rows_) {
    // The rows are the newest the owner gave.
    kept_n_ = std::min({cap, rows.size(), kept_->size()});
    return;
  }
  kept_->assign(rows, cap);
  kept_n_ = kept_->size();
}

void OnlinePredictor::share_rows(std::shared_ptr<KeptRows> rows) {
  if (!rows) throw std::invalid_argument("OnlinePredictor: no rows to share");
  kept_ = std::move(rows);
  shared_rows_ = true;
  kept_n_ = std::min(kept_n_, kept_->size());
  // (Rows of another's: the rows kept are never put back.)
  end_watch();
  outage_fit_.reset();
}

std::size_t OnlinePredictor::outage_size() const {
  return std::min(algo_->head_size(), std::max<std::size_t>(algo_->after_outage_size(), 1));
}

void OnlinePredictor::note_row_for_outage(double v) {
  // (Called before the algorithm takes the row: see outage_fit_. A run shorter than an outage
  // among the values after one, a value missing there, leaves the state taken before the outage.)
  if (!std::isfinite(v)) {
    if (gap_run_ == 0 && !outage_fit_ && !shared_rows_ && algo_->chooses_values_after_outage() && algo_->fitted()) {
      outage_fit_ = algo_->clone();
      outage_step_ = steps_;
      outage_seen_ = 0;
    }
    gap_run_ = std::min(saturating_add(gap_run_, 1), kMaxCount);
    return;
  }
  if (outage_fit_ && !watching_) {
    const std::int64_t size = static_cast<std::int64_t>(std::min(outage_size(), std::size_t{1} << 40));
    // Taken as this run began: kept where it was an outage. Taken before an earlier one: kept
    // where this run was shorter (a later outage has no state of its own).
    const bool this_run = gap_run_ > 0 && steps_ - gap_run_ == outage_step_;
    if (gap_run_ > 0 && (this_run ? gap_run_ < size : gap_run_ >= size)) outage_fit_.reset();
    else if (gap_run_ == 0 && ++outage_seen_ > kOutageFitValues * size) outage_fit_.reset();
  }
  gap_run_ = 0;
}

bool OnlinePredictor::came_back(std::vector<double>* rows_back, std::size_t* from_out) const {
  if (!watching_ || !outage_fit_ || shared_rows_ || !(before_mse_ > 0.0) || !std::isfinite(before_mse_)) return false;
  // The rows from the outage's first on, as the rows kept hold them (the newest row is the
  // newest step), and the row before it observed.
  const std::int64_t span = steps_ - outage_step_;
  if (span <= 0 || static_cast<std::uint64_t>(span) >= kept_n_) return false;
  std::vector<double> rows = kept_rows();
  const std::size_t from = rows.size() - static_cast<std::size_t>(span);
  if (std::isfinite(rows[from]) || !std::isfinite(rows[from - 1])) return false;
  // That fit's level and seasons at the row before the outage, held flat over the rows since.
  std::vector<double> flat(static_cast<std::size_t>(span));
  outage_fit_->predict_path_level_held(flat);
  const double sd = std::sqrt(before_mse_);
  // (Their mean square within kBackSpread of that fit's: values either side of that level, a step
  // across it among them, are not back.)
  double sum = 0.0, sq = 0.0;
  std::int64_t seen = 0;
  for (std::size_t i = rows.size(); i > from && seen < kBackValues; --i) {
    const double e = rows[i - 1] - flat[i - 1 - from];
    if (std::isfinite(e)) sum += e, sq += e * e, ++seen;
  }
  const double n = static_cast<double>(seen);
  if (seen < kBackValues || !(std::abs(sum / n) <= sd) || !(sq / n <= kBackSpread * before_mse_)) return false;
  if (rows_back) {
    // The rows before the outage put back by the offset they were moved by (missing rows stay
    // missing), and the values after it that lie off that level, with those before the last of
    // them, taken as missing in the replay (nearer the level they were moved to than the one
    // they came back to, or beyond kBackOff deviations of it).
    for (std::size_t i = 0; i < from; ++i) rows[i] -= leveled_by_;
    const double off = std::max(kBackOff * sd, 0.5 * std::abs(leveled_by_));
    std::size_t last = from;
    for (std::size_t i = from; i < rows.size(); ++i)
      if (std::isfinite(rows[i]) && std::abs(rows[i] - flat[i - from]) > off) last = i + 1;
    rows.push_back(static_cast<double>(last));
    *rows_back = std::move(rows);
    *from_out = from;
  }
  return true;
}

bool OnlinePredictor::restore_before_level() {
  std::vector<double> rows;
  std::size_t from = 0;
  if (!came_back(&rows, &from)) return false;
  const std::size_t last = static_cast<std::size_t>(rows.back());
  rows.pop_back();
  // The fit before the move, its state at the row before the outage carried over the rows since
  // (the values off the level as missing rows), scored as the model's own rows are.
  OnlinePredictor again(outage_fit_->clone());
  again.algo_ = std::move(outage_fit_);  // (the constructor resets the algorithm it is given)
  const double mse = before_mse_;
  end_watch();
  again.initialized_ = true;
  again.initial_time_ = initial_time_;
  again.steps_ = outage_step_;
  again.record_predictions();
  for (std::size_t i = from; i < rows.size(); ++i) again.advance(i < last ? kNaN : rows[i]);
  adopt(again, /*merge=*/true);
  // (The outage is done with: the next run of missing rows takes the state at its own start.)
  outage_fit_.reset();
  fit_mse_ = mse;
  set_kept(rows);
  mark_fit(rows_);
  restart_blocks();
  held_values_ = -1;
  after_run_window_ = after_run_early_ = 0;
  return true;
}

std::unique_ptr<Algorithm> OnlinePredictor::outage_fit_for(std::span<const double> rows, std::size_t end, std::int64_t* back) {
  if (shared_rows_ || !outage_fit_ || gap_run_ != 0 || end == 0 || end > rows.size()) return nullptr;
  std::size_t start = end;
  while (start > 0 && !std::isfinite(rows[start - 1])) --start;
  *back = steps_ - outage_step_;
  if (start == 0 || *back != static_cast<std::int64_t>(rows.size() - start)) return nullptr;
  return std::move(outage_fit_);
}

void OnlinePredictor::watch_after_move(std::unique_ptr<Algorithm> before, std::int64_t back, double by, double mse) {
  outage_fit_ = std::move(before);
  outage_step_ = steps_ - back;
  gap_run_ = 0;
  // (Values are judged by that fit's errors: without any, none are watched.)
  if (!(mse > 0.0) || !std::isfinite(mse) || !std::isfinite(by)) return;
  watching_ = true;
  leveled_step_ = steps_;
  leveled_by_ = by;
  before_mse_ = mse;
}

void OnlinePredictor::mark_fit(std::int64_t rows) {
  fit_rows_ = rows;
  call_step_held_ = false;
  // A fit marked afresh ends the estimates after a level step (an estimate that goes on with them
  // sets them again, see estimate_again).
  step_rows_ = 0;
  since_sum_ = 0.0;
  since_n_ = 0;
  bias_sum_ = bias_sq_ = 0.0;
  bias_n_ = bias_sign_ = 0;
  bias_block_ = 0;
  // The part being filled starts afresh; the last part completed stays as the one before it, so
  // that a level that steps right after an estimate is judged against the errors before it (a
  // trend's errors, which made the estimate, lie further to their side before it than after).
  part_sum_ = part_sq_ = 0.0;
  part_n_ = part_sign_ = 0;
  // (The sliding part's errors before the fit stay, as the part before the latest one.)
  qb_n_ = qb_sign_ = qb_side_ = qb_run_n_ = 0;
  qb_sum_ = qb_sq_ = qb_first_ = qb_run_sum_ = qb_run_sq_ = qb_run_first_ = 0.0;
  qb_jump_ = false;
}

void OnlinePredictor::restart_parts() {
  part_sum_ = part_sq_ = prev_part_sum_ = 0.0;
  part_n_ = part_sign_ = prev_part_n_ = 0;
  slide_n_ = slide_head_ = 0;
  qb_n_ = qb_sign_ = qb_side_ = qb_run_n_ = 0;
  qb_sum_ = qb_sq_ = qb_first_ = qb_run_sum_ = qb_run_sq_ = qb_run_first_ = 0.0;
  qb_jump_ = false;
}

void OnlinePredictor::qb_push(double clipped, double e, double e2) {
  // A row the fit in force forecast kStepJump deviations of its errors off starts a step's errors;
  // the rows after it add to them.
  if (!(fit_mse_ > 0.0) || !std::isfinite(fit_mse_)) return;
  if (qb_n_ == 0) {
    const double sd = std::sqrt(fit_mse_);
    if (!(std::abs(e) > kStepJump * sd)) {
      // A run of errors beyond the clip on one side.
      const std::int64_t side = e > 0.0 ? 1 : -1;
      if (!(std::abs(e) > kAfterRunClip * sd)) {
        qb_run_n_ = 0, qb_run_sum_ = qb_run_sq_ = qb_run_first_ = 0.0;
        return;
      }
      if (qb_run_n_ > 0 && (qb_run_sum_ > 0.0 ? 1 : -1) != side) qb_run_n_ = 0, qb_run_sum_ = qb_run_sq_ = 0.0;
      if (qb_run_n_ == 0) qb_run_first_ = clipped;
      qb_run_sum_ += clipped, qb_run_sq_ += e2, ++qb_run_n_;
      if (qb_run_n_ < kQbRun) return;
      qb_n_ = qb_run_n_, qb_side_ = side, qb_sign_ = side * qb_run_n_;
      qb_jump_ = false;
      qb_sum_ = qb_run_sum_, qb_sq_ = qb_run_sq_, qb_first_ = qb_run_first_;
      qb_run_n_ = 0, qb_run_sum_ = qb_run_sq_ = qb_run_first_ = 0.0;
      return;
    }
    qb_run_n_ = 0, qb_run_sum_ = qb_run_sq_ = qb_run_first_ = 0.0;
    qb_side_ = e > 0.0 ? 1 : -1;
    qb_first_ = clipped;
    qb_jump_ = true;
  }
  qb_sum_ += clipped;
  qb_sq_ += e2;
  qb_sign_ += (e > 0.0) - (e < 0.0);
  ++qb_n_;
}

void OnlinePredictor::qb_start_from_slide() {
  // The slide showed a step within its latest part: its first row is where the latest rows' mean
  // lies furthest beyond the mean of the rows before them (in standard errors).
  const std::size_t cap = slide_cap_, f = cap / 2;
  if (cap == 0 || slide_n_ < cap) return;
  double total = 0.0;
  for (std::size_t k = 0; k < cap; ++k) total += slide_e_[k];
  const double side = bias_sum_ > 0.0 ? 1.0 : -1.0;
  double sk = 0.0, best = -1.0;
  std::size_t at = 0;
  for (std::size_t k = 1; k <= f; ++k) {
    sk += slide_e_[(slide_head_ + cap - k) % cap];
    const double a = static_cast<double>(k), b = static_cast<double>(cap - k);
    const double score = side * (sk / a - (total - sk) / b) * std::sqrt(a * b);
    if (score > best) best = score, at = k;
  }
  if (at == 0) return;
  qb_n_ = static_cast<std::int64_t>(at);
  qb_side_ = side > 0.0 ? 1 : -1;
  qb_jump_ = false;
  qb_sum_ = qb_sq_ = 0.0;
  qb_sign_ = 0;
  for (std::size_t k = at; k >= 1; --k) {
    const std::size_t i = (slide_head_ + cap - k) % cap;
    if (k == at) qb_first_ = slide_e_[i];
    qb_sum_ += slide_e_[i];
    qb_sq_ += slide_e2_[i];
    qb_sign_ += (slide_e_[i] > 0.0) - (slide_e_[i] < 0.0);
  }
}

void OnlinePredictor::qb_judge() {
  // Rows since the step that still lie off the fit the way it went hold any estimate due until
  // enough of them have come: kMinCallPart after a row forecast kStepJump deviations off (the
  // estimate is then made with the step taken out, see estimate_again), half the fresh length after
  // a smaller step (a run of errors beyond the clip, or the slide); then it is made as a block of
  // them biased, its rows since the step counted so (they are followed once doubled). Rows back
  // near the fit (a spike, a fit that takes the step up) end it.
  const double sd = std::sqrt(fit_mse_);
  const double after = qb_n_ > 1 ? static_cast<double>(qb_side_) * (qb_sum_ - qb_first_) / static_cast<double>(qb_n_ - 1) : 0.0;
  const bool off = after >= kStepRiseMin * sd;
  const auto end = [&] {
    qb_n_ = qb_sign_ = qb_side_ = 0;
    qb_sum_ = qb_sq_ = qb_first_ = 0.0;
    qb_jump_ = false;
  };
  if (qb_n_ >= 4 && !off) return end();
  if (qb_n_ < (qb_jump_ ? kMinCallPart : std::max<std::int64_t>(fresh_window() / 2, kMinCallPart))) return;
  if (off && biased_signs(qb_sum_, qb_sq_, qb_n_, qb_sign_) && !level_came_back(static_cast<std::size_t>(qb_n_))) {
    bias_sum_ = qb_sum_, bias_sq_ = qb_sq_, bias_n_ = qb_n_, bias_sign_ = qb_sign_;
    bias_block_ = qb_n_;
    qb_rows_ = qb_n_;
    qb_released_ = true;
    qb_released_jump_ = qb_jump_;
  }
  end();
}

void OnlinePredictor::slide_push(double e, double e2) {
  const std::size_t cap = 2 * static_cast<std::size_t>(fresh_window());
  if (slide_cap_ != cap) slide_e_.clear(), slide_e2_.clear(), slide_head_ = slide_n_ = 0, slide_cap_ = cap;
  if (slide_head_ == slide_e_.size()) {
    slide_e_.push_back(e);
    slide_e2_.push_back(e2);
  } else {
    slide_e_[slide_head_] = e;
    slide_e2_[slide_head_] = e2;
  }
  slide_head_ = (slide_head_ + 1) % cap;
  if (slide_n_ < cap) ++slide_n_;
}

bool OnlinePredictor::slide_stepped() {
  // The latest part of the fresh length against the part before it, wherever the parts fall.
  const std::size_t cap = slide_cap_;
  // Judged from a fresh length of errors since the fit on; against the part before it (errors
  // before the fit included), or, where the parts started afresh and none has come, against the
  // fit's own errors (mean zero).
  if (cap == 0 || slide_n_ < cap / 2) return false;
  const std::size_t f = cap / 2;
  if (since_n_ < static_cast<std::int64_t>(f)) return false;
  double a = 0.0, aq = 0.0, b = 0.0;
  std::int64_t sign = 0;
  for (std::size_t k = 0; k < (slide_n_ < cap ? f : cap); ++k) {
    const std::size_t i = (slide_head_ + cap - 1 - k) % cap;
    if (k < f) {
      a += slide_e_[i], aq += slide_e2_[i];
      sign += (slide_e_[i] > 0.0) - (slide_e_[i] < 0.0);
    } else {
      b += slide_e_[i];
    }
  }
  const std::int64_t n = static_cast<std::int64_t>(f);
  if (!biased_signs(a, aq, n, sign)) return false;
  if (step_rows_ > 0 && block_side_ != 0 && (a > 0.0 ? 1 : -1) == block_side_) return false;
  const double dn = static_cast<double>(f);
  const double rise = (a > 0.0 ? 1.0 : -1.0) * (a / dn - b / dn);
  if (!(rise > std::sqrt(fit_mse_) * std::max(kStepRiseMin, kStepRise * std::sqrt(2.0 / dn)))) return false;
  bias_sum_ = a, bias_sq_ = aq, bias_n_ = n, bias_sign_ = sign;
  bias_block_ = n;
  return true;
}

bool OnlinePredictor::rest_awaited() const {
  // The values since an early estimate of a step are awaited (see step_rows_) and the block's
  // errors lie on the side that step's did: the rest of it, which their judgement takes up.
  // A young step held (see qb_judge) is a level that stepped again after the fit took the first up,
  // not the rest of the first: its block's estimate is made as it comes (a second step of six
  // deviations while the first one's values were awaited ended each hold without an estimate, and
  // a detector flagged 180 values).
  if (qb_released_) return false;
  const std::int64_t cap = static_cast<std::int64_t>(std::min(algo_->refit_cap(), std::size_t{1} << 40));
  return step_rows_ > 0 && step_rows_ < cap && after_run_early_ == 0 && block_side_ != 0 &&
         (bias_sum_ > 0.0 ? 1 : -1) == block_side_ && algo_->returns_to_fitted_mean();
}

bool OnlinePredictor::stepped_part() const {
  // A level that steps moves the errors from one part of the fresh length to the next by the
  // step; a trend the model does not follow moves them by its slope over a part, a small share of
  // a deviation, however far it has crept. The part is biased as a block is judged, and its mean
  // lies further to that side than the mean of the part before it by kStepRise standard errors of
  // their difference, and by kStepRiseMin deviations of the fit's errors at least (the errors of a
  // fit whose model leaves some of the values' structure are not independent: their part means
  // wander more than independent errors' would, the more so the shorter the parts).
  if (prev_part_n_ <= 0 || !biased_signs(part_sum_, part_sq_, part_n_, part_sign_)) return false;
  const double a = static_cast<double>(part_n_), b = static_cast<double>(prev_part_n_);
  const double rise = (part_sum_ > 0.0 ? 1.0 : -1.0) * (part_sum_ / a - prev_part_sum_ / b);
  return rise > std::sqrt(fit_mse_) * std::max(kStepRiseMin, kStepRise * std::sqrt(1.0 / a + 1.0 / b));
}

bool OnlinePredictor::biased(double sum, double sq, std::int64_t count) const {
  if (!(fit_mse_ > 0.0) || !std::isfinite(fit_mse_) || count <= 0) return false;
  const double n = static_cast<double>(count);
  return sq / n > kAfterRunBiasRatio * fit_mse_ && std::abs(sum) > kAfterRunBias * std::sqrt(fit_mse_ * n);
}

bool OnlinePredictor::biased_signs(double sum, double sq, std::int64_t count, std::int64_t sign) const {
  return biased(sum, sq, count) &&
         static_cast<double>(sign < 0 ? -sign : sign) >= kBiasSigns * std::sqrt(static_cast<double>(count));
}

bool OnlinePredictor::biased_block() const {
  // A level that moves away from a fit whose state does not follow it (Holt-Winters, BATS fitted
  // on a level that held: smoothing gains near zero) leaves one-step errors of one sign as large
  // as the move, which the window rule would wait for up to the rows a fit takes to see (10 000
  // for Holt-Winters) while the same values in one call forecast at the new level. A block of
  // them as biased as the values after a long run are judged (see biased_after_run), and with
  // most of them on one side, is one. Spikes add at most a clipped error each and, however many
  // of one sign, no more of that sign than they are; a fit whose state takes the new level up
  // (ARIMA with a difference) has errors biased only while it does.
  return bias_block_ > 0 && after_run_early_ == 0 && bias_n_ >= bias_block_ &&
         biased_signs(bias_sum_, bias_sq_, bias_n_, bias_sign_);
}

bool OnlinePredictor::biased_after_run() const {
  // From what a fit of the values after the run alone waits for, their one-step errors after
  // the first half of those rows (where the state takes the values up again): worse than the
  // fit's own (kAfterRunBiasRatio) and biased, their clipped sum beyond kAfterRunBias standard
  // errors, is a level that moved away. A spike adds at most one clipped
  // error to the sum where the level held (four spikes of one sign among 20 values: 12 of the
  // 3.5 x sqrt(20) = 15.7 deviations allowed); the errors of a fit that takes the values up (a
  // season's phase that moved) carry no such bias. Values held back (a detector's anomalies
  // reach the model as missing rows) count as they come: the judgement waits for
  // kMinBiasValues of them, and those a detector's max_consecutive lets through carry the bias.
  // It judges early, until the rows reach twice the window (later values, too few for the window
  // rule, wait for the rows the fit was made on, as any history does).
  const std::int64_t since = rows_ - fit_rows_;
  if (after_run_early_ <= 0 || since < after_run_early_ || since >= 2 * after_run_window_ || bias_n_ < kMinBiasValues)
    return false;
  return biased(bias_sum_, bias_sq_, bias_n_);
}

bool OnlinePredictor::fit_fell_behind() const {
  const std::size_t cap = algo_->refit_cap();
  if (cap == 0 || !(fit_mse_ > 0.0) || !std::isfinite(fit_mse_)) return false;
  if (biased_block()) return !rest_awaited();
  if (after_long_run()) {
    // The values after a long run, once they hold what a fit of them alone waits for: their
    // errors after the first half of those values (where the state takes up the values again)
    // against the fit's own; a window this short is noisy, and clearly worse is twice as bad.
    // Before the window is full, or while its values are too few for it (held back), a clear
    // bias of their errors judges (see biased_after_run).
    const std::int64_t w = after_run_window();
    if (rows_ - fit_rows_ < w || since_n_ < std::max<std::int64_t>(w - w / 2, 2)) return biased_after_run();
    const double since = since_sum_ / static_cast<double>(since_n_);
    return std::isfinite(since) && since > kFellBehindAfterRunRatio * fit_mse_;
  }
  // The window: the rows a fit takes, or a share of the history at the fit once that is more
  // (O(log n) such estimates as the stream grows, each fit no older than that share). It counts
  // values predicted since the fit: an outage brings none. (fit_rows_ may lie ahead of the rows:
  // a history started again after a head waits for it.)
  const std::int64_t window =
      std::max(static_cast<std::int64_t>(std::min<std::size_t>(cap, std::size_t{1} << 40)), fit_rows_ / kFellBehindShare);
  if (rows_ - fit_rows_ < window || since_n_ < window) return false;
  const double since = since_sum_ / static_cast<double>(since_n_);
  return std::isfinite(since) && since > kFellBehindRatio * fit_mse_;
}

std::size_t OnlinePredictor::moved_after_outage(bool made_before) {
  // The rows this judgement stands for: those of the call that ends (one outside a call).
  const std::int64_t since = call_rows_ >= 0 ? rows_ - call_rows_ : 1;
  if (!algo_->chooses_values_after_outage() || after_long_run() || since <= 0) return 0;
  const std::size_t need = std::min(algo_->head_size(), std::max<std::size_t>(algo_->after_outage_size(), 1));
  if (need == 0 || kept_n_ <= 2 * need) return 0;
  // The values after the last run of at least `need` missing rows, newest first: judged where the
  // `need`-th of them came with the rows since (one value per call, or a call's rows), so that the
  // judgement follows from the rows kept alone.
  const std::size_t recent = static_cast<std::size_t>(std::min<std::int64_t>(since, std::int64_t{1} << 40));
  std::size_t seen = 0, fresh = 0, run = 0, k = 0;
  for (; k < kept_n_; ++k) {
    if (std::isfinite(kept_->back(k))) {
      if (run >= need) break;
      run = 0;
      ++seen;
      if (k < recent) ++fresh;
      if (seen - fresh >= need) return 0;  // judged as they came before
    } else {
      ++run;
    }
  }
  if (run < need || seen < need || k == kept_n_) return 0;
  // The fit in force was made before those values (its state carried through the outage).
  const std::size_t after = k - run;
  if (!made_before && fit_rows_ > rows_ - static_cast<std::int64_t>(after)) return 0;
  const std::vector<double> rows = kept_rows();
  const std::size_t end = rows.size() - after;
  return moved_over_outage(rows, end, fit_mse_) ? end : 0;
}

void OnlinePredictor::estimate_if_due() {
  if (!initialized_ || in_call_ || fit_rows_ <= 0 || kept_n_ == 0) return;
  // The values since rows kept were moved to the level the first values after an outage showed
  // have come back to the level before it: a dip and back, not a move (see outage_fit_). The watch
  // ends after kBackWatch fresh windows of rows (a move that held).
  if (watching_ && steps_ - leveled_step_ > kBackWatch * fresh_window()) end_watch(), outage_fit_.reset();
  if (watching_ && restore_before_level()) return;
  // A level that moved over an outage shorter than what a fit takes: as soon as the values after it
  // show it, they are estimated on alone, as after a longer one (rather than once a block of them
  // shows the fit wrong, or among the rows before the outage).
  if (const std::size_t end = moved_after_outage(); end > 0) {
    estimate_again(kept_rows(), /*alone_after_step=*/false, /*moved=*/true);
    return;
  }
  // While an estimate waits for the values after an outage, fewer yet than a first fit takes (a fit
  // made for a level that moved over it goes on until they double), the fit in force is judged on
  // its latest rows as any fit is: their one-step errors since it biased (a step after the outage,
  // which that fit's state takes up only at its smoothing's pace) end the wait, the estimate made
  // as where they have come. (An algorithm that keeps what the values before taught it waits as
  // after any outage: see Algorithm::chooses_values_after_outage.)
  if (algo_->chooses_values_after_outage() && held_values_ > 0 && bias_n_ >= kMinBiasValues && biased(bias_sum_, bias_sq_, bias_n_) &&
      short_after_outage(kept_rows()))
    held_values_ = 0;
  struct QbScope {
    bool& b;
    ~QbScope() { b = false; }
  } qb_scope{qb_released_}, qb_scope_jump{qb_released_jump_};
  if (qb_n_ > 0) return;
  if (!estimate_due()) return;
  // The values since an estimate a level step made early have come (see step_rows_). Where they
  // hold a level and the fit forecast it off, it is estimated again on them alone, as a model
  // started there would be, the rows kept staying as they were for the estimate on a fit's rows to
  // come (see estimate_again); where it forecast them well it took the step up, and it goes on as
  // after any estimate, its history counted from it. A block that shows the fit wrong meanwhile
  // makes its own estimate on the rows kept.
  const std::int64_t cap = static_cast<std::int64_t>(std::min(algo_->refit_cap(), std::size_t{1} << 40));
  if (step_rows_ > 0 && step_rows_ < cap && (!biased_block() || rest_awaited()) && algo_->returns_to_fitted_mean() &&
      rows_ - fit_rows_ >= fit_rows_) {
    // (A block that showed the rest of the step the way it went is left to this judgement.)
    if (biased_block()) bias_sum_ = bias_sq_ = 0.0, bias_n_ = bias_sign_ = 0;
    const std::size_t n = std::min(static_cast<std::size_t>(step_rows_), kept_n_);
    if (2 * observed_count(kept_->latest(n)) < n) {
      // Mostly missing (an outage among them): they are judged once as many more have come.
      fit_rows_ = (rows_ + step_rows_) / 2;
      return;
    }
    if (!values_hold_level(n)) {
      // Unless a level stepped among them after the estimate (the fit in force forecast one of the
      // values since it kStepJump deviations off, one step ahead): a second step, not a trend. A fit
      // of the values since the first, which forecasts back to their middle, is no model of it;
      // the values since the second are judged as those since the first were, once they have
      // doubled and a part of them at least has come (judged as a trend, the fit in force would
      // forecast the old level until the late judgement, kStepFollowParts parts on).
      if (fit_mse_ > 0.0 && std::isfinite(fit_mse_) && since_n_ > 0) {
        // Or before it, after the first: an estimate made at a call's end, where the step the
        // call's rows showed waited for a part of rows, may hold the first few values of a second
        // one (the fit in force then forecasts none of the values since it far off). The values
        // from the first step on are searched (judged at a call's end, past the row they were due
        // at) for a jump after the forecast has come back within kStepJump deviations of them.
        const double least = kStepJump * std::sqrt(fit_mse_);
        std::int64_t stepped =
            rows_since_first_jump(*algo_, kept_rows(), least, std::min(n, static_cast<std::size_t>(since_n_)));
        if (stepped == 0)
          stepped = rows_since_jump_after_settling(
              *algo_, kept_rows(), least, n + static_cast<std::size_t>(std::max<std::int64_t>(0, rows_ - 2 * fit_rows_)));
        const std::int64_t fresh_n = fresh_window(), follow = kStepFollowParts * fresh_n;
        const std::int64_t soon = std::min(follow, std::max(fresh_n, 2 * stepped));
        if (stepped > 0 && stepped < static_cast<std::int64_t>(n) && soon < cap && rows_ > soon) {
          step_rows_ = soon;
          fit_rows_ = (rows_ + (soon - stepped) + 1) / 2;
          return;
        }
      }
      // Judged early, on fewer values than kStepFollowParts parts of them (a fit that learnt the
      // step from a few values at the new level): a season longer than they are tilts the line
      // through them as a trend would. They are judged again once kStepFollowParts parts of them
      // have come, not at each doubling on the way (each judgement moves the history's count, and
      // a step costs a few estimates).
      if (const std::int64_t follow = kStepFollowParts * fresh_window();
          step_rows_ < follow && follow < cap && rows_ > follow) {
        fit_rows_ = (rows_ + (follow - step_rows_) + 1) / 2;
        step_rows_ = follow;
        return;
      }
      // A trend rather than a level that stepped: a fit of those values alone would forecast back
      // towards their middle. The estimate on a fit's rows comes as after any block's estimate.
      const std::int64_t wait = cap - step_rows_;
      step_rows_ = 0;
      fit_rows_ = rows_ > wait ? (rows_ + wait + 1) / 2 : rows_;
      return;
    }
    // The fit in force is judged on the values since it was made, from the row it was made at: an
    // estimate made early, a few rows after the step, has values before it at the new level that no
    // forecast from before the step reaches, and a fit whose state has taken the step up since
    // forecasts the level well (one value per call judges the values since its estimate alike).
    // A fit of the few values since the step alone, made in its stead, is hit or miss: one that
    // forecasts back to their mean takes every later step only by an estimate of its own.
    std::size_t since_fit = 0;
    for (std::int64_t seen = 0; since_fit < n && seen < since_n_; ++since_fit)
      if (std::isfinite(kept_->back(since_fit))) ++seen;
    if (!forecast_left_behind(since_fit > 0 ? since_fit : n)) {
      const std::int64_t follow = kStepFollowParts * fresh_window();
      if (step_rows_ < follow && follow < cap && rows_ > follow) {
        // (Judged before kStepFollowParts parts of them had come: they are judged again then.)
        fit_rows_ = (rows_ + (follow - step_rows_) + 1) / 2;
        step_rows_ = follow;
        return;
      }
      fit_rows_ = std::max<std::int64_t>(1, 2 * fit_rows_ - step_rows_);
      step_rows_ = 0;
      return;
    }
    const Algorithm* was = algo_.get();
    const std::shared_ptr<KeptRows> ring = kept_;
    const std::size_t kept_n = kept_n_;
    estimate_again(kept_->latest(n), /*alone_after_step=*/true);
    // (A history started again after an outage among those values keeps only its own rows.)
    if (algo_.get() != was) kept_ = ring, kept_n_ = std::min(kept_n, static_cast<std::size_t>(rows_));
    return;
  }
  // An estimate the window rule makes (the fit fell behind before the history doubled)
  // for a fit that forecasts back towards a mean of its rows has the values after it judged as
  // those after a block's early estimate of a step are.
  window_estimate_ = rows_ - fit_rows_ < fit_rows_ && !biased_block() && step_rows_ == 0 &&
                     !after_long_run() && algo_->returns_to_fitted_mean();
  estimate_again(kept_rows());
  window_estimate_ = false;
}

namespace {

// The rise over `rows` (observed ones; missing ones hold their place) of the line through what
// their season leaves: the line is fitted together with a profile of every period from 2 to half
// the rows (one mean for each phase), and the period whose fit scores best by the Bayesian
// information criterion, the line alone included, gives it. A season long beside the rows (a
// weekly one over three weeks of hourly values) tilts the line through the values themselves by
// its last part cycle; a level that trends moves the line however the season is taken out (the
// slope comes from the same phases in different cycles). NaN where the values are too few.
double rise_beside_season(std::span<const double> rows) {
  std::vector<double> xs, ys;
  std::vector<std::size_t> at;
  xs.reserve(rows.size());
  ys.reserve(rows.size());
  at.reserve(rows.size());
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i])) continue;
    xs.push_back(static_cast<double>(i));
    ys.push_back(rows[i]);
    at.push_back(i);
    mx += xs.back(), my += rows[i];
  }
  const std::size_t k = xs.size();
  if (k < 2) return kNaN;
  mx /= static_cast<double>(k), my /= static_cast<double>(k);
  for (std::size_t j = 0; j < k; ++j) xs[j] -= mx, ys[j] -= my;
  const double kn = static_cast<double>(k), log_k = std::log(kn);
  double best_score = std::numeric_limits<double>::infinity(), best_slope = kNaN;
  // The fit for a period: the line's slope over the values less their phase means (the profile
  // with the intercept), and its residual sum of squares.
  auto consider = [&](double sxx, double sxy, double syy, std::size_t phases) {
    if (!(sxx > 0.0)) return;
    const double slope = sxy / sxx, rss = syy - slope * sxy;
    const double params = static_cast<double>(phases) + 1.0;
    if (!(rss > 0.0) || !std::isfinite(rss) || params + 1.0 >= kn) return;
    const double score = kn * std::log(rss / kn) + params * log_k;
    if (score < best_score) best_score = score, best_slope = slope;
  };
  {
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (std::size_t j = 0; j < k; ++j) sxx += xs[j] * xs[j], sxy += xs[j] * ys[j], syy += ys[j] * ys[j];
    consider(sxx, sxy, syy, 1);
  }
  std::vector<double> cx, cy, cxx, cxy, cyy;
  std::vector<std::size_t> cn;
  for (std::size_t period = 2; 2 * period <= rows.size(); ++period) {
    cx.assign(period, 0.0), cy.assign(period, 0.0), cxx.assign(period, 0.0), cxy.assign(period, 0.0),
        cyy.assign(period, 0.0), cn.assign(period, 0);
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t ph = at[j] % period;
      cx[ph] += xs[j], cy[ph] += ys[j], cxx[ph] += xs[j] * xs[j], cxy[ph] += xs[j] * ys[j], cyy[ph] += ys[j] * ys[j];
      ++cn[ph];
    }
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    std::size_t phases = 0;
    for (std::size_t ph = 0; ph < period; ++ph) {
      if (cn[ph] == 0) continue;
      const double c = static_cast<double>(cn[ph]);
      sxx += cxx[ph] - cx[ph] * cx[ph] / c;
      sxy += cxy[ph] - cx[ph] * cy[ph] / c;
      syy += cyy[ph] - cy[ph] * cy[ph] / c;
      ++phases;
    }
    consider(sxx, sxy, syy, phases);
  }
  return std::abs(best_slope) * static_cast<double>(rows.size());
}

// The mean squared one-step error of the fitted algorithm over `rows` (its state started at the
// first, as a fit of them replays them), from a tenth of them on (or over the `last` of them):
// NaN where none is scored.
double settled_one_step_mse(const Algorithm& fitted, std::span<const double> rows, std::size_t last = 0) {
  auto probe = fitted.clone();
  probe->start();
  std::size_t first = 0;
  while (first < rows.size() && !std::isfinite(rows[first])) ++first;
  const std::size_t from = last > 0 && last < rows.size() - first ? rows.size() - last : first + (rows.size() - first) / 10;
  std::vector<double> next(1);
  double sum = 0.0;
  std::size_t seen = 0;
  for (std::size_t i = first; i < rows.size(); ++i) {
    if (i >= from && std::isfinite(rows[i])) {
      probe->predict_path(next);
      if (std::isfinite(next[0])) sum += (rows[i] - next[0]) * (rows[i] - next[0]), ++seen;
    }
    probe->update(rows[i]);
  }
  return seen > 0 ? sum / static_cast<double>(seen) : kNaN;
}

// How many of `errors` (those of the values after an outage, in order, less a forecast of them)
// hold the level the values first came at: where a level step lies among them, those before it;
// all of them where none. The step is the split of them whose two means differ the most for their
// standard error; it is one where that difference is kMovedOverOutage deviations and the standard
// error kFirstLevelSplit of them, the deviation the larger of `sd` (the fit's) and that of the
// errors about the mean of their own part (a season the fit holds that the values no longer
// follow, errors that drift, are no step), and the values either side of it differ by half that
// difference at least. A first part shorter than `least` values (a settle, a few values that
// overshoot) is not a level, nor is a last one of a single value.
std::size_t first_level_count(std::span<const double> errors, double sd, std::size_t least) {
  constexpr double kFirstLevelSplit = 4.0;
  const std::size_t n = errors.size();
  if (!(sd > 0.0) || !std::isfinite(sd) || n < least + 2) return n;
  double total = 0.0;
  for (double e : errors) total += e;
  double best = 0.0, head = 0.0;
  std::size_t at = 0;
  for (std::size_t k = 1; k + 2 <= n; ++k) {
    head += errors[k - 1];
    if (k < least) continue;
    const double a = static_cast<double>(k), b = static_cast<double>(n - k);
    const double score = std::abs(head / a - (total - head) / b) * std::sqrt(a * b / (a + b));
    if (score > best) best = score, at = k;
  }
  if (at == 0) return n;
  double first = 0.0, rest = 0.0;
  for (std::size_t i = 0; i < n; ++i) (i < at ? first : rest) += errors[i];
  first /= static_cast<double>(at), rest /= static_cast<double>(n - at);
  double sq = 0.0;
  for (std::size_t i = 0; i < n; ++i) sq += (errors[i] - (i < at ? first : rest)) * (errors[i] - (i < at ? first : rest));
  const double dev = std::max(sd, std::sqrt(sq / static_cast<double>(n - 2)));
  // A step, not a drift or a slow season's part (whose parts' means lie as far apart): the values
  // on either side of the split, `least` of them (all of a shorter part), lie most of that apart.
  const std::size_t lo = at - std::min(at, least), hi = std::min(n, at + least);
  double before = 0.0, after = 0.0;
  for (std::size_t i = lo; i < hi; ++i) (i < at ? before : after) += errors[i];
  const double across = std::abs(before / static_cast<double>(at - lo) - after / static_cast<double>(hi - at));
  const double gap = std::abs(first - rest);
  const bool step = gap >= OnlinePredictor::kMovedOverOutage * dev && best >= kFirstLevelSplit * dev && across >= 0.5 * gap;
  return step ? at : n;
}

// The mean of the values from `end` on (the first `count` of them) less the fitted model's forecast
// of them from the row before them (its state replayed from the first row): how far the level they
// hold lies from the one the model carried to them (NaN where none is forecast).
double offset_after(const Algorithm& fitted, std::span<const double> rows, std::size_t end,
                    std::size_t count = std::numeric_limits<std::size_t>::max()) {
  auto probe = fitted.clone();
  probe->start();
  for (std::size_t i = 0; i < end; ++i) probe->update(rows[i]);
  std::vector<double> path(std::min(rows.size() - end, count));
  probe->predict_path(path);
  double sum = 0.0;
  std::size_t seen = 0;
  for (std::size_t i = end; i < end + path.size(); ++i) {
    if (!std::isfinite(rows[i]) || !std::isfinite(path[i - end])) continue;
    sum += rows[i] - path[i - end];
    ++seen;
  }
  return seen > 0 ? sum / static_cast<double>(seen) : kNaN;
}

// The rows from `end` on (the values after an outage) that hold the level those values first came
// at: up to the first value after a level step among them (see first_level_count), found beside
// the fitted model's level and seasons at the last row before them held flat (its state replayed
// from the first row; no trend carried, that would read as a step), `sd` the deviation of its
// errors; all of them where none lies among them.
std::size_t first_level_rows(const Algorithm& fitted, std::span<const double> rows, std::size_t end, double sd) {
  auto probe = fitted.clone();
  probe->start();
  for (std::size_t i = 0; i < end; ++i) probe->update(rows[i]);
  std::vector<double> flat(rows.size() - end);
  probe->predict_path_level_held(flat);
  std::vector<double> errors;
  std::vector<std::size_t> at;
  for (std::size_t i = end; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i]) || !std::isfinite(flat[i - end])) continue;
    errors.push_back(rows[i] - flat[i - end]);
    at.push_back(i - end);
  }
  const std::size_t first = first_level_count(errors, sd, OnlinePredictor::kMinBiasValues);
  return first < errors.size() ? at[first] : rows.size() - end;
}

// The step the rows show over the outage that ends at `end`: the mean of the observed rows after
// it less the fitted algorithm's level with its seasons at the last row before the outage, carried
// flat through it (see Algorithm::predict_path_level_held; its state started at the first row),
// against the mean of as many observed rows just before the outage less the level with seasons
// the state held at each. A trend the fit holds is not carried through the dark rows, nor are its
// error terms (the values before them show the level they ended at, not where a trend would have
// led it: a trend fitted to noise, or error terms that took part of a level up, carried through a
// long outage read as a step the stream never showed), nor is its state's lag behind those values
// counted (a fit made on rows that held another level takes up theirs at its smoothing's pace).
// NaN where none is scored.
double step_over_outage(const Algorithm& fitted, std::span<const double> rows, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && !std::isfinite(rows[start - 1])) --start;
  auto probe = fitted.clone();
  probe->start();
  std::vector<double> before(start, kNaN);
  double held = kNaN;
  for (std::size_t i = 0; i < start; ++i) {
    if (std::isfinite(rows[i])) {
      probe->predict_path_level_held(std::span<double>(&held, 1));
      before[i] = rows[i] - held;
    }
    probe->update(rows[i]);
  }
  std::vector<double> path(rows.size() - start);
  probe->predict_path_level_held(path);
  double after_sum = 0.0, before_sum = 0.0;
  std::size_t after = 0, near = 0;
  for (std::size_t i = end; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i]) || !std::isfinite(path[i - start])) continue;
    after_sum += rows[i] - path[i - start];
    ++after;
  }
  for (std::size_t i = start; i-- > 0 && near < after;)
    if (std::isfinite(before[i])) before_sum += before[i], ++near;
  if (after == 0 || near == 0) return kNaN;
  return after_sum / static_cast<double>(after) - before_sum / static_cast<double>(near);
}

// The mean squared error of the fitted algorithm's forecasts, one to `h` rows ahead, of the observed
// rows from `from` on, made from every `stride`-th row from `from` on (its state started at the
// first row and replayed through those before): NaN where none is scored.
double path_mse_from(const Algorithm& fitted, std::span<const double> rows, std::size_t from, std::size_t h) {
  auto probe = fitted.clone();
  probe->start();
  h = std::max<std::size_t>(h, 1);
  const std::size_t stride = std::max<std::size_t>(h / 4, 1);
  std::vector<double> path(h);
  double sum = 0.0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i >= from && (i - from) % stride == 0) {
      const std::size_t k = std::min(h, rows.size() - i);
      std::span<double> ahead(path.data(), k);
      probe->predict_path(ahead);
      for (std::size_t j = 0; j < k; ++j)
        if (std::isfinite(rows[i + j]) && std::isfinite(ahead[j])) sum += (rows[i + j] - ahead[j]) * (rows[i + j] - ahead[j]), ++seen;
    }
    probe->update(rows[i]);
  }
  return seen > 0 ? sum / static_cast<double>(seen) : kNaN;
}

// settled_one_step_mse less the largest of its squared errors (kTrimShare of them, at least
// kTrimLeast): the one-step errors where a level stepped among the rows, however far, are a few
// the fit makes before its state takes the step up; a wild value's wake biases many. A fit whose
// state belongs to the first row (`from_first_row`: one made on rows that began there) steps
// through any missing rows at their start, scored alike.
double trimmed_one_step_mse(const Algorithm& fitted, std::span<const double> rows, bool from_first_row = false) {
  constexpr std::size_t kTrimLeast = 2;
  constexpr double kTrimShare = 0.02;
  auto probe = fitted.clone();
  probe->start();
  std::size_t first = 0;
  while (first < rows.size() && !std::isfinite(rows[first])) ++first;
  const std::size_t from = first + (rows.size() - first) / 10;
  std::vector<double> next(1), sq;
  if (from_first_row) first = 0;
  for (std::size_t i = first; i < rows.size(); ++i) {
    if (i >= from && std::isfinite(rows[i])) {
      probe->predict_path(next);
      if (std::isfinite(next[0])) sq.push_back((rows[i] - next[0]) * (rows[i] - next[0]));
    }
    probe->update(rows[i]);
  }
  const std::size_t drop = std::max(kTrimLeast, static_cast<std::size_t>(kTrimShare * static_cast<double>(sq.size())));
  if (sq.size() <= 2 * drop) return kNaN;
  std::nth_element(sq.begin(), sq.end() - static_cast<std::ptrdiff_t>(drop), sq.end());
  double sum = 0.0;
  for (std::size_t i = 0; i + drop < sq.size(); ++i) sum += sq[i];
  return sum / static_cast<double>(sq.size() - drop);
}

// The rows with the level step the fitted algorithm errs most at taken out: the rows before the
// value it errs most at (its state started at the first, as a fit of them replays them) moved by
// that error, so that they lie at the level the values stepped to. Empty where no error is found.
// (With `before`, for a fit that forecasts back towards its mean: where the latest of the values
// after that first one hold a level of their own, kStepJump deviations off its forecast and as far
// from the first value or one after it, the step is read off them, and the values before them, an
// overshoot, a value partway, a second step's first rows, are taken at that level too; see below.)
std::vector<double> step_taken_out(const Algorithm& fitted, std::span<const double> rows, std::size_t* step_at = nullptr,
                                   std::size_t before = 0, const Algorithm* in_force = nullptr,
                                   bool own_rows = true) {
  const auto errors_of = [&](const Algorithm& fit) {
    auto probe = fit.clone();
    probe->start();
    std::vector<double> next(1), errs(rows.size(), kNaN);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (std::isfinite(rows[i])) {
        probe->predict_path(next);
        errs[i] = rows[i] - next[0];
      }
      probe->update(rows[i]);
    }
    return errs;
  };
  const std::vector<double> errs = errors_of(fitted);
  // Where the fit, or the fit in force, forecasts back towards its mean (ARIMA without a
  // difference), the rows before the step are what its mean is made of, and the step is read
  // with care (below). A fit that follows levels (Holt-Winters, BATS) learns the step from the
  // rows as they are or from those so moved by their first value, as it always did: read off the
  // level its latest values hold, the step after a first value that overshoots made the fit with
  // it taken out the better one, a fit as of values that never stepped, and Holt-Winters then
  // followed the next far move of the values, forty to four hundred rows on, only once a young
  // step's values had come (the next day 99 off for 24 rows, against 0.6-2.5 before).
  // (So is a model's own, not a candidate's of the selection, which shares its owner's rows: the
  // selection came to hold an ARIMA candidate that so took a far step up after a first value
  // partway, and that candidate took a later step of thirty deviations up late, the selection's
  // next day 64-78 off for 250 rows where it had been 4-12 with a candidate that follows levels.)
  const bool to_mean = own_rows && (fitted.returns_to_fitted_mean() ||
                                    (in_force && in_force->returns_to_fitted_mean()));
  // (Such a step is searched among values with a value before them: a fit's state started at the
  // first row may err at it by more than a far step, and a step taken out there moves nothing
  // (ARMA fitted on rows whose last values held a step of 821 deviations whose first value lay
  // partway forecast the first row 869 off from its mean: the next day was forecast 7 off for
  // the 600 rows after the step).)
  const std::size_t least = to_mean ? 1 : 0;
  std::size_t at = rows.size(), seen_before = 0;
  double most = 0.0, step = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!std::isfinite(errs[i])) continue;
    if (seen_before >= least && std::abs(errs[i]) > most)
      most = std::abs(errs[i]), step = errs[i], at = i;
    ++seen_before;
  }
  if (at == rows.size()) return {};
  if (to_mean) {
    // A step whose first value lay partway may be erred at most at the value after it (a fit
    // that follows levels forecast that one at the first value's level): the step starts at the
    // first of the two values before it that lie, as far as it, kStepJump deviations of the errors
    // before them off the step's way (their median absolute error, times kMadToSd).
    std::vector<double> gone;
    for (std::size_t i = at; i-- > 0 && gone.size() < std::max<std::size_t>(before, 16);)
      if (std::isfinite(errs[i])) gone.push_back(std::abs(errs[i]));
    if (!gone.empty()) {
      const std::size_t mid = gone.size() / 2;
      std::nth_element(gone.begin(), gone.begin() + static_cast<std::ptrdiff_t>(mid), gone.end());
      const double far = kStepJump * kMadToSd * gone[mid];
      std::size_t first = at;
      while (first > 0 && at - first < 2 && std::isfinite(errs[first - 1]) &&
             (errs[first - 1] > 0.0) == (step > 0.0) && std::abs(errs[first - 1]) > far)
        --first;
      std::size_t seen = 0;
      for (std::size_t i = 0; i < first; ++i) seen += std::isfinite(errs[i]) ? 1 : 0;
      if (first != at && seen >= std::max<std::size_t>(before, 1)) at = first, step = errs[first];
    }
  }
  double level_at = kNaN;
  std::vector<std::pair<std::size_t, double>> fill;
  if (before > 0) {
    // The step is read off the fit that forecast the values just before it the more
    // steadily (the estimate, or the fit in force replayed over the rows), less its mean error on
    // them: a fit of rows that hold a far step forecasts the values before it with a bias and a
    // spread of its own.
    double best = std::numeric_limits<double>::infinity(), bias = 0.0;
    const Algorithm* steadier = nullptr;
    const auto weigh = [&](const std::vector<double>& e, const Algorithm& fit) {
      double sum = 0.0, sq = 0.0;
      std::size_t seen = 0;
      for (std::size_t i = at; i-- > 0 && seen < before;)
        if (std::isfinite(e[i])) sum += e[i], sq += e[i] * e[i], ++seen;
      if (seen < before || !std::isfinite(e[at])) return;
      const double m = sum / static_cast<double>(seen), v = sq / static_cast<double>(seen) - m * m;
      if (std::isfinite(v) && v < best) best = v, step = e[at] - m, bias = m, steadier = &fit;
    };
    weigh(errs, fitted);
    if (in_force) weigh(errors_of(*in_force), *in_force);
    // For a fit that forecasts back towards its mean: a step's first value is not always its
    // level: one that overshoots (a device's start-up surge), or lies partway, read as the step
    // would leave the rows before it off the values after it by the difference, a second far step
    // for the fit to learn (ARIMA, a step of 400 deviations whose first value lay 1.8 times as
    // far: the rows so moved fitted a random walk and the next day was forecast 3.5-5 off for the
    // 600 rows after it). So the step is read off the values after it, up to `before` of them
    // (their differences from that fit's forecast from the row before the step, less its mean
    // error), where the latest of them hold a level:
    // the run at their end that lies within kLevelNear deviations of its errors of the level the
    // latter half of them hold (their median), as long as that half at least and spread about its
    // mean by no more than kLevelHeldSpread deviations (not a ramp, a counter counting up again
    // from its reset, nor a settle still ringing). That level, the mean of the run, is the one the
    // fit will meet next: it is the step, where it lies kStepJump deviations off the forecast the
    // step's way and the first value, or one of the values before the run, as far from it; those
    // values are then taken at that level as well. (A step that settles at once stays read off its
    // first value: read off the run, its level carried the noise of a few values, not of one, but
    // the fit kept that for good, where a first value's larger miss was made up by the estimate on
    // the values after the step alone: ARIMA after a step of 400 deviations 0.11 -> 0.38 off.)
    // (A second step a few rows after the first, a set-point raised twice, is so taken with it:
    // read as the level most of the values held, the rows between kept a dip of a hundred
    // deviations that ARMA forecast 2-3 off for 1 800 rows. A level that comes back among the
    // values, a plateau of fourteen rows, leaves no run at their end: the step is read off the
    // first value, as where the values hold no level.)
    if (to_mean && steadier && best > 0.0) {
      const double sd = std::sqrt(best), far = kStepJump * sd;
      auto probe = steadier->clone();
      probe->start();
      for (std::size_t i = 0; i < at; ++i) probe->update(rows[i]);
      std::vector<double> path(std::min(rows.size() - at, before + 1));
      probe->predict_path(path);
      std::vector<double> after;
      std::vector<std::size_t> after_at;
      for (std::size_t k = 1; k < path.size(); ++k)
        if (std::isfinite(rows[at + k]) && std::isfinite(path[k]))
          after.push_back(rows[at + k] - path[k] - bias), after_at.push_back(k);
      const std::size_t n = after.size();
      if (n >= 2 && std::isfinite(path[0])) {
        const std::size_t tail = std::max<std::size_t>(2, n / 2);
        std::vector<double> latter(after.end() - static_cast<std::ptrdiff_t>(tail), after.end());
        const double latest = quilta::stats::median_in_place(latter);
        std::size_t from = n;
        while (from > 0 && std::abs(after[from - 1] - latest) <= kLevelNear * sd) --from;
        if (std::isfinite(latest) && n - from >= tail) {
          const std::vector<double> run(after.begin() + static_cast<std::ptrdiff_t>(from), after.end());
          double sum = 0.0;
          for (const double v : run) sum += v;
          const double level = sum / static_cast<double>(run.size());
          std::vector<double> off(run.size());
          for (std::size_t k = 0; k < run.size(); ++k) off[k] = std::abs(run[k] - level);
          const double spread = kMadToSd * quilta::stats::median_in_place(off);
          bool apart = std::abs(step - level) > far;
          for (std::size_t k = 0; k < from; ++k) apart = apart || std::abs(after[k] - level) > far;
          if ((step > 0.0 ? level : -level) > far && apart && spread <= kLevelHeldSpread * sd) {
            step = level;
            level_at = path[0] + bias + level;
            for (std::size_t k = 0; k < from; ++k) fill.emplace_back(after_at[k], path[after_at[k]] + bias + level);
          }
        }
      }
    }
  }
  if (step_at) *step_at = at;
  std::vector<double> out(rows.begin(), rows.end());
  if (std::isfinite(level_at)) out[at] = level_at;
  for (const auto& [k, v] : fill) out[at + k] = v;
  for (std::size_t i = 0; i < at; ++i) out[i] += step;  // (missing rows stay missing)
  return out;
}

}  // namespace

bool OnlinePredictor::values_hold_level(std::size_t n) const {
  // The line through what the season of the last n values kept leaves of them (observed ones; see
  // rise_beside_season) rises or falls over them by less than kStepRiseMin deviations of the fit's
  // errors: they hold a level, seasons and noise aside.
  if (!(fit_mse_ > 0.0) || !std::isfinite(fit_mse_)) return false;
  const double rise = rise_beside_season(kept_->latest(std::min(n, kept_n_)));
  return std::isfinite(rise) && rise < kStepRiseMin * std::sqrt(fit_mse_);
}

bool OnlinePredictor::forecast_left_behind(std::size_t n) const {
  // The fit's forecast of the last n values from the row before them (its state replayed from the
  // oldest row kept), against those values: a mean error kStepRiseMin deviations of the fit's
  // errors or more to one side is a fit that forecasts back towards a level the values have left,
  // however well its one-step forecasts follow them.
  const std::vector<double> rows = kept_rows();
  if (n == 0 || rows.size() <= n || !(fit_mse_ > 0.0) || !std::isfinite(fit_mse_)) return false;
  auto probe = algo_->clone();
  probe->start();
  for (std::size_t i = 0; i + n < rows.size(); ++i) probe->update(rows[i]);
  std::vector<double> path(n);
  probe->predict_path(path);
  double sum = 0.0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = rows[rows.size() - n + i];
    if (!std::isfinite(v) || !std::isfinite(path[i])) continue;
    sum += v - path[i];
    ++seen;
  }
  return seen > 0 && std::abs(sum / static_cast<double>(seen)) >= kStepRiseMin * std::sqrt(fit_mse_);
}

bool OnlinePredictor::short_after_outage(std::span<const double> rows) const {
  const std::size_t end = outage_end(rows);
  if (end == 0) return false;
  auto probe = algo_->clone();
  probe->reset();
  const std::size_t first = algo_->fits_whole_batch() ? probe->batch_fit_size() : probe->next_fit_size();
  return observed_count(rows.subspan(end)) < first;
}

bool OnlinePredictor::bridges_moved_level(std::span<const double> rows) const {
  const std::size_t end = outage_end(rows);
  if (end == 0) return false;
  const std::int64_t fitted_after = fit_rows_ - (rows_ - static_cast<std::int64_t>(rows.size() - end));
  if (fitted_after <= 0) return false;
  auto probe = algo_->clone();
  probe->reset();
  const std::size_t first = algo_->fits_whole_batch() ? probe->batch_fit_size() : probe->next_fit_size();
  return static_cast<std::size_t>(fitted_after) < first;
}

bool OnlinePredictor::level_came_back(std::size_t n) const {
  // The fit's forecast of the last n values kept from the row before them (as forecast_left_behind
  // reads it): from the first of them it forecast kStepJump deviations of its errors off, the
  // values but the last lie off it by a clear level (as far, and four times their own spread about
  // it: a step, not a ramp or a season the forecast misses), and the last lies nearer the forecast
  // than that level.
  const std::vector<double> rows = kept_rows();
  if (n < 3 || rows.size() <= n || !(fit_mse_ > 0.0) || !std::isfinite(fit_mse_)) return false;
  const double last = rows.back(), least = kStepJump * std::sqrt(fit_mse_);
  if (!std::isfinite(last)) return false;
  auto probe = algo_->clone();
  probe->start();
  for (std::size_t i = 0; i + n < rows.size(); ++i) probe->update(rows[i]);
  std::vector<double> path(n);
  probe->predict_path(path);
  if (!std::isfinite(path[n - 1])) return false;
  double sum = 0.0, sq = 0.0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double v = rows[rows.size() - n + i], d = v - path[i];
    if (!std::isfinite(d) || (seen == 0 && !(std::abs(d) >= least))) continue;
    sum += d;
    sq += d * d;
    ++seen;
  }
  if (seen < 2) return false;
  const double level = sum / static_cast<double>(seen);
  const double spread = std::sqrt(std::max(0.0, sq / static_cast<double>(seen) - level * level));
  const double off = last - path[n - 1];
  return std::abs(level) >= least && std::abs(level) >= 4.0 * spread && std::abs(off) < std::abs(off - level);
}

bool OnlinePredictor::estimate_due() const {
  // An estimate waiting for rows is due once they have come; otherwise once the history has
  // doubled since the fit (O(log n) estimates as it grows), or once a window of the rows a fit
  // takes has come since it and is predicted clearly worse than the fit's own rows (a level or
  // a season that moves away from a fit long past: at most one estimate a window).
  if (held_values_ >= 0) return held_values_ == 0;
  if (rows_ - fit_rows_ >= fit_rows_ || fit_fell_behind()) return true;
  // A fit that looked for its season and found none looks again sooner (see search_again_rows),
  // unless values after a step are awaited.
  const std::size_t again = algo_->search_again_rows();
  return again > 0 && step_rows_ == 0 && kept_n_ >= again && rows_ - fit_rows_ >= static_cast<std::int64_t>(again / 3);
}

std::size_t OnlinePredictor::values_short_after_outage(std::span<const double> rows, bool pushed_out) const {
  return outage_after(rows, algo_->head_size(), pushed_out).wait;
}

OnlinePredictor::OutageAfter OnlinePredictor::outage_after(std::span<const double> rows, std::size_t at, bool pushed_out) const {
  const std::size_t size = algo_->head_size();
  if (size == 0 || at == 0) return {};
  // The observed values after the last run of at least `at` missing rows, and those between it
  // and the run before it (or the first row kept). The values after it wait for what the model in
  // force needs to go on (a found season: its training seasons), not for the values it took to
  // be found (a detected season's try, up to all the values before the outage).
  const std::size_t need = std::min(size, std::max<std::size_t>(algo_->after_outage_size(), 1));
  std::size_t run = 0, after = 0, before = 0, start = 0, marked = 0;
  bool outage = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (std::isfinite(rows[i])) {
      ++after;
      run = 0;
      continue;
    }
    if (++run == at) {
      before = after;
      after = 0;
      outage = true;
      ++marked;
      start = i + 1 - at;
    }
  }
  if (!outage) return {};
  // Values after it that need fewer than the head size, held for as many, where the run grew on
  // until the values before it left the rows kept (the rows a fit takes are the last of those
  // values, the run and the values after it): these stand alone, and wait for the values a fit of
  // them alone takes, as after any run that long (`pushed_out`: an estimate that was held for
  // them; values between two runs count with those before, as ever).
  const std::size_t cap = algo_->refit_cap();
  if (pushed_out && marked == 1 && need < size && before < size && cap > 0 && rows.size() >= cap) return after < size ? OutageAfter{size - after, start} : OutageAfter{};
  if (before < at) return {};
  if (after >= need) return {0, start, true, before};
  return {need - after, start};
}

// Whether the values after the outage that ends at `end` show on their own, beside no fit's state,
// a level that moved over it: their mean lies kMovedOverSwing deviations of the values before the
// outage about their mean (their season's swing with their noise) off the mean of as many observed
// values just before it (all of them where they are fewer).
bool values_step_over_outage(std::span<const double> rows, std::size_t end) {
  double mean = 0.0, sq = 0.0, after_mean = 0.0, near = 0.0;
  std::size_t before = 0, after = 0, nearby = 0;
  for (std::size_t i = end; i < rows.size(); ++i)
    if (std::isfinite(rows[i])) after_mean += rows[i], ++after;
  for (std::size_t i = end; i-- > 0;)
    if (std::isfinite(rows[i])) {
      mean += rows[i], ++before;
      if (nearby < after) near += rows[i], ++nearby;
    }
  if (before < 2 || after == 0) return false;
  mean /= static_cast<double>(before);
  for (std::size_t i = 0; i < end; ++i)
    if (std::isfinite(rows[i])) sq += (rows[i] - mean) * (rows[i] - mean);
  const double step = std::abs(after_mean / static_cast<double>(after) - near / static_cast<double>(nearby));
  return !(step < OnlinePredictor::kMovedOverSwing * std::sqrt(sq / static_cast<double>(before - 1)));
}

bool OnlinePredictor::moved_over_outage(std::span<const double> rows, std::size_t end, double mse) const {
  if (end == 0 || !(mse > 0.0) || !std::isfinite(mse)) return false;
  // The fit in force's forecast of the values after the outage from the row before them, its state
  // replayed from the oldest row through the outage.
  const double offset = std::abs(offset_after(*algo_, rows, end));
  if (!std::isfinite(offset)) return false;
  // A moved level, not a fit gone astray through the dark rows (a trend carried far): see
  // values_step_over_outage.
  return !(offset < kMovedOverOutage * std::sqrt(mse)) && values_step_over_outage(rows, end);
}

std::size_t OnlinePredictor::outage_end(std::span<const double> rows, bool last_of_several) const {
  const std::size_t size = std::min(algo_->head_size(), std::max<std::size_t>(algo_->after_outage_size(), 1));
  if (size == 0) return 0;
  // The last run of at least `size` missing rows and the observed values after it; none where
  // the rows hold more than one such run (the values between outages that recur count together),
  // unless the last of several is asked for.
  std::size_t run = 0, after = 0, end = 0, runs = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (std::isfinite(rows[i])) {
      if (run >= size && (end == 0 || last_of_several) && i > run) end = i, after = 0, ++runs;
      else if (run >= size) ++runs;
      ++after;
      run = 0;
    } else {
      ++run;
    }
  }
  return end > 0 && (runs == 1 || last_of_several) && after >= std::max<std::size_t>(algo_->after_outage_size(), 1) ? end : 0;
}

std::unique_ptr<OnlinePredictor> OnlinePredictor::fit_at_moved_level(std::span<const double> rows, std::size_t end,
                                                                     const Algorithm& beside, std::vector<double>* leveled,
                                                                     bool by_step_shown) const {
  // The values before the outage moved by the mean error the fit in force, carried through it,
  // makes on those after it; the run and the values after it as they are. All of them are given
  // to the fit (a head before the outage is no head here: its values are at the level of those
  // after it), or (`by_step_shown`) by the step the rows show over the outage (see step_over_outage).
  // (Moved by the mean error, only the values after the outage that hold the level they first came
  // at count, here and where the fit made so is judged: a step soon after the outage is left to
  // the fit as a step among the values observed, as where the level held over it.)
  const std::size_t upto = by_step_shown || !(fit_mse_ > 0.0) ? rows.size() : end + first_level_rows(*algo_, rows, end, std::sqrt(fit_mse_));
  const double offset = by_step_shown ? step_over_outage(*algo_, rows, end) : offset_after(*algo_, rows, end, upto - end);
  if (!std::isfinite(offset) || end >= rows.size()) return nullptr;
  std::vector<double> at_level(rows.begin(), rows.end());
  for (std::size_t i = 0; i < end; ++i) at_level[i] += offset;  // (missing rows stay missing)
  auto again = std::make_unique<OnlinePredictor>(algo_->clone());
  again->algo_->reset();
  for (double v : at_level)
    if (!again->buffer_.empty() || std::isfinite(v)) again->buffer_.push_back(v);
  const bool batch = algo_->fits_whole_batch();
  if (again->buffer_.size() < (batch ? again->algo_->batch_fit_size() : again->algo_->next_fit_size())) return nullptr;
  again->buffer_start_ = initial_time_;
  again->initialise_from_buffer(/*batch_end=*/batch, /*refitting=*/false);
  if (!again->initialized_ || !again->fit_is_sound()) return nullptr;
  // Kept where it forecasts the values after the outage, one to h rows ahead, no worse than
  // `beside` does, its state made on the rows as they are.
  const std::size_t after = upto - end;
  const std::size_t h = std::min(std::max<std::size_t>(algo_->after_outage_size(), 1), std::max<std::size_t>(after / 2, 1));
  // (Its state starts at the first observed row, as its fit did: rows kept that begin inside an
  // earlier outage are replayed from there.)
  const std::size_t lead = by_step_shown ? std::min(leading_missing(at_level), end) : 0;
  if (!(path_mse_from(*again->algo_, std::span<const double>(at_level).first(upto).subspan(lead), end + after / 10 - lead, h) <=
        path_mse_from(beside, rows.first(upto), end + after / 10, h)))
    return nullptr;
  if (leveled) *leveled = std::move(at_level);
  return again;
}

bool OnlinePredictor::forecasts_since_moved(std::span<const double> rows, std::int64_t since_fit) const {
  const std::size_t end = outage_end(rows);
  if (end == 0 || since_fit <= 0) return false;
  // (Behind a shorter history the choice of a fit of the values after the outage alone is made as
  // they double: see estimate_again.)
  if (observed_count(rows.first(end)) < kAloneLongHead * algo_->training_size()) return false;
  std::size_t start = end;
  while (start > 0 && !std::isfinite(rows[start - 1])) --start;
  const std::size_t since = static_cast<std::size_t>(std::min<std::int64_t>(since_fit, static_cast<std::int64_t>(rows.size() - end)));
  if (since < 2 || start <= since) return false;
  const std::size_t need = std::max<std::size_t>(algo_->after_outage_size(), 1);
  const std::size_t h = std::min(need, since / 2);
  const double offset = offset_after(*algo_, rows, end, need);
  if (!std::isfinite(offset)) return false;
  std::vector<double> at_level(rows.begin(), rows.end());
  for (std::size_t i = 0; i < end; ++i) at_level[i] += offset;  // (missing rows stay missing)
  const double now = path_mse_from(*algo_, at_level, rows.size() - since, h);
  const double before = path_mse_from(*algo_, rows.first(start), start - since, h);
  return std::isfinite(now) && std::isfinite(before) && now <= kMovedSinceWorse * before;
}

std::unique_ptr<OnlinePredictor> OnlinePredictor::fitted_afresh(std::span<const double> rows, bool batch_end) {
  auto algo = algo_->clone();
  algo->reset();
  auto again = std::make_unique<OnlinePredictor>(std::move(algo));
  for (double v : rows) {
    if (again->buffer_.empty() && !std::isfinite(v)) continue;
    again->buffer_row(initial_time_, v);
  }
  again->buffer_start_ = initial_time_;
  again->initialise_from_buffer(batch_end, /*refitting=*/false);
  return again;
}

void OnlinePredictor::estimate_again(std::span<const double> rows, bool alone_after_step, bool moved) {
  // A fresh copy of the algorithm is given the rows kept, as in one call: it is fitted on all of
  // them (as a batch for an algorithm that fits batches as a whole), replays them and takes the
  // state at the last row. The time bookkeeping goes on; should no fit come of the rows, the
  // current fit stays until the history has doubled again. (Any estimate ends a watch for values
  // that come back to the level before an outage.)
  if (watching_) end_watch(), outage_fit_.reset();
  auto algo = algo_->clone();
  algo->reset();
  OnlinePredictor fresh(std::move(algo));
  // The values after a long run of missing rows alone: a fit of them is tried once they hold what
  // the fit in force needs after an outage; a fit made so on fewer values than a first fit waits
  // for is estimated again as they double, as its history does.
  if (after_long_run())
    fresh.algo_->fit_after_outage_from(algo_->after_outage_size());
  else if (algo_->next_fit_size() < fresh.algo_->next_fit_size())
    fresh.algo_->fit_after_outage_from(algo_->next_fit_size());
  // A biased block that makes this estimate doubles the block of the fits after it where its
  // errors lie on the side the last such block's did, and starts it afresh as the first did where
  // they lie on the other (see block_len_); the estimates of other rules leave it as it is.
  // A step the call's rows showed makes a block's estimate wherever the history stands: after an
  // estimate a step made early, the history is counted so that it doubles when the values since
  // that step are judged, and a second step the next call shows, estimated on at once, would be
  // taken for that judgement (no step taken out of the fit's rows, the values since the second
  // step never judged: ARMA forecast a step's height off for weeks). So does any biased block while
  // the values since such a step are awaited: the doubling counted for them is no doubling of the
  // history, and an estimate made as one would learn the step among its rows, no step taken out
  // (its errors then hold the step's: a selection passed over it for weeks, as over a poor fit).
  const bool by_block = biased_block() && (rows_ - fit_rows_ < fit_rows_ || call_block_ || step_rows_ > 0 || qb_released_);
  const std::int64_t side = bias_sum_ > 0.0 ? 1 : -1;
  const bool same_side = block_side_ != 0 && side == block_side_;
  // A part of the fresh length that showed a level step the way the block's estimates went ended
  // the block early (see stepped_part): the block of the fits to come stays as it is, neither
  // doubled nor started afresh, so that a trend whose errors happened to leap keeps its estimates
  // as far apart as they were, and the next step is judged in parts as this one was.
  // (A call's rows judged at its end count as such a part, see call_stepped.)
  const std::int64_t judged = call_block_ || qb_released_ ? std::max(bias_block_, fresh_window()) : bias_block_;
  const bool keep = by_block && same_side && judged < block_for_fit();
  // The estimate on the values since an early one alone (see step_rows_), made with that many; a
  // block's estimate made while it was due stands in for the early one (at a call's end, where the
  // rows kept no longer show the step, it leaves the judgement of those values where it was due:
  // see below). Any estimate not taken ends them.
  const std::int64_t since_step = by_block ? 0 : step_rows_, was_step_rows = step_rows_;
  const bool follow_pending = step_rows_ > 0;
  step_rows_ = 0;
  const std::int64_t block =
      !by_block ? 0
      : keep    ? block_for_fit()
                : std::min<std::int64_t>(2 * (block_side_ == 0 || same_side ? judged : fresh_window()), std::int64_t{1} << 40);
  const auto judge_blocks = [&] {
    if (block == 0) return;
    if (!keep) {
      block_len_ = block;
      block_rows_ = rows_;
    }
    block_side_ = side;
    bias_block_ = block;
  };
  const std::int64_t was_fit_rows = fit_rows_, was_since_n = since_n_, was_block_len = block_len_;
  const double was_since_sum = since_sum_;
  // The rows are buffered as given: rows before the first observed one hold nothing, and a head
  // before an outage is left out as it would be in one call.
  std::size_t given = 0;
  for (double v : rows) {
    if (fresh.buffer_.empty() && !std::isfinite(v)) continue;
    fresh.buffer_row(initial_time_, v);
    ++given;
  }
  const bool head_left_out = fresh.buffer_.size() < given;
  // An estimate that waited for values (after a fit of the values after an outage alone, for as
  // many again; see below).
  const bool waited = held_values_ == 0;
  // A head before an outage waiting for the rows after it: one call would fit nothing yet
  // either, and the estimate is tried again once those rows could reach the size.
  held_values_ = -1;
  if (fresh.buffer_cut_.pending()) {
    const std::size_t size = fresh.algo_->head_size(), seen = fresh.buffer_cut_.cut_seen;
    held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(size > seen + 1 ? size - seen : 1, std::size_t{1} << 40));
    // The values after the outage hold a level that moved (the head before it pushed down to a
    // few values by the run): meanwhile the fit is made with that head at their level, and kept
    // where it forecasts them better than the fit in force, carried through the outage, does.
    if (moved && !after_long_run())
      if (const std::size_t end = outage_end(rows); end > 0)
        if (auto at_level = fit_at_moved_level(rows, end, *algo_)) {
          // (The fit in force is kept for values that come back to the level before the outage, as
          // where the estimate is made.)
          const std::int64_t held = held_values_;
          const double before_mse = fit_mse_;
          std::int64_t back = 0;
          auto before = outage_fit_for(rows, end, &back);
          adopt(*at_level, /*merge=*/true);
          if (shared_rows_)
            kept_n_ = std::min(kept_n_, kept_->size());
          else
            set_kept(rows);
          mark_fit(rows_);
          held_values_ = held;
          if (before) watch_after_move(std::move(before), back, 0.0, before_mse);
        }
    return;
  }
  // Values that reached the size before a run of missing rows as long as it, with fewer than the
  // size after it: a fit now would learn little more than the one in force, and would be kept
  // until the history doubles again, while the values after the outage could still stand alone.
  // The estimate waits until they reach the size (values after that run never reaching it before
  // the next such run count together with those before, as in one call), unless they were found
  // to hold a level that moved (`moved`): the fit in force forecasts them off meanwhile.
  if (const std::size_t wait = moved ? 0 : values_short_after_outage(rows, /*pushed_out=*/true); wait > 0) {
    held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(wait, std::size_t{1} << 40));
    return;
  }
  // A model whose values after an outage need fewer of them than it took to be found (a detected
  // season), and fewer than a block of them takes to show the fit wrong, counts a shorter run as an
  // outage for them: they wait for what it needs once the fit in force holds every value before the
  // run (an estimate now would learn no more than it). Where it was made before the run began, the
  // estimate is made now on the values before it, as for any shorter run, and the next one once
  // the values after it have come. (Where they need a block or more, a biased block of them makes
  // the estimate that takes a level that moved up, as after any shorter run.)
  // (An estimate that waited for the values after an outage to double since a fit made on fewer
  // of them than a first fit takes, for a level that moved, is made however well that fit
  // forecasts them; once a fit holds that many of them, the estimates go on as after any outage.
  // Only for an algorithm that chooses the values after an outage: no other makes such a fit.)
  const auto again_after_moved = [&] { return waited && algo_->chooses_values_after_outage() && bridges_moved_level(rows); };
  std::size_t follow = 0;
  if (const std::size_t need = algo_->after_outage_size();
      need > 0 && need < algo_->head_size() && static_cast<std::int64_t>(need) < fresh_window() && !by_block) {
    const OutageAfter out = outage_after(rows, need, /*pushed_out=*/true);
    const std::int64_t began = rows_ - static_cast<std::int64_t>(rows.size() - out.start);
    if (out.wait > 0) {
      if (fit_rows_ >= began) {
        // The errors the fit in force makes on the values after the run are judged from here.
        held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(out.wait, std::size_t{1} << 40));
        bias_sum_ = bias_sq_ = 0.0;
        bias_n_ = bias_sign_ = 0;
        return;
      }
      follow = out.wait;
    } else if (!moved && !again_after_moved() && out.came && out.before >= algo_->head_size() && out.before >= kHeldFitValuesRatio * need &&
               fit_rows_ >= began && !biased(bias_sum_, bias_sq_, bias_n_)) {
      // Those values come, and the fit in force, made on all the values the model took to be
      // found (many times those after the run), forecast them without the bias of a level that
      // moved: it still forecasts them, and an estimate on the few values after the run would be
      // the poorer model of them. It goes on until the history has doubled again. (A fit made
      // on a few values before the run gives way to the estimate on those after it.)
      mark_fit(rows_);
      return;
    }
  }
  // Fewer rows than a fit waits for (a head left out): one call would fit nothing yet either.
  const bool batch = algo_->fits_whole_batch();
  if (fresh.buffer_.empty() ||
      fresh.buffer_.size() < (batch ? fresh.algo_->batch_fit_size() : fresh.algo_->next_fit_size())) {
    mark_fit(rows_);
    judge_blocks();
    return;
  }
  // The estimate made again as the values after a moved level double (see again_after_moved),
  // behind a long history (kAloneLongHead times the values a fit trains on, where no fit of those
  // values alone is weighed), is made only where the fit in force, made when they first showed it,
  // forecasts those since it off:
  // one to h rows ahead, its state replayed from the oldest row with the values before the outage
  // taken at the level of those after it (moved by the mean error it makes on the first of them,
  // as many as it needs after an outage), worse by kMovedSinceWorse than it forecasts as many rows
  // before the outage. A fit that took the level up goes on (a fit of all the rows across the step
  // would take it for noise of the level, at several times the work of the first).
  if (again_after_moved() && forecasts_since_moved(rows, rows_ - was_fit_rows)) {
    mark_fit(rows_);
    return;
  }
  // The first estimate for a level found moved over an outage behind a shorter history, on fewer
  // values after it than a fit of them alone waits for: the fit with the values before the outage
  // taken at the level of those after it is weighed first beside the fit in force, carried through
  // the outage; where it forecasts those values no worse, it is kept without the estimate on the
  // rows as they are (which that fit would be kept beside as well, at as much work again).
  if (moved && !after_long_run() && !alone_after_step && !head_left_out && !by_block && algo_->chooses_values_after_outage())
    if (const std::size_t end = outage_end(rows); end > 0 && observed_count(rows.first(end)) < kAloneLongHead * algo_->training_size()) {
      const std::size_t after = rows.size() - end;
      auto probe = algo_->clone();
      probe->reset();
      const std::size_t first = batch ? probe->batch_fit_size() : probe->next_fit_size();
      const bool moved_before = waited && was_fit_rows > rows_ - static_cast<std::int64_t>(after);
      if (!moved_before && probe->settled_size() > 0 && after < first && moved_over_outage(rows, end, fit_mse_))
        if (auto at_level = fit_at_moved_level(rows, end, *algo_)) {
          const double before_mse = fit_mse_;
          std::int64_t back = 0;
          auto before = outage_fit_for(rows, end, &back);
          adopt(*at_level, /*merge=*/true);
          if (shared_rows_)
            kept_n_ = std::min(kept_n_, kept_->size());
          else
            set_kept(rows);
          mark_fit(rows_);
          after_run_window_ = after_run_early_ = 0;
          if (before) watch_after_move(std::move(before), back, 0.0, before_mse);
          const auto again = static_cast<std::int64_t>(std::min<std::size_t>(observed_count(rows.subspan(end)), std::size_t{1} << 40));
          const auto wait = static_cast<std::int64_t>(std::min<std::size_t>(first - after, std::size_t{1} << 40));
          held_values_ = again > 0 ? std::min(wait, again) : wait;
          return;
        }
    }
  // Rows of the model's own that hold several outages (outages that recur), the level moved over
  // the last (found so, or the step the rows show over it, see step_over_outage, is kMovedOverOutage
  // deviations of the fit's errors and the values show it, see step_shown): the values before it
  // are taken at the level of those after it (moved by that step, not by what the fit in force
  // carried through it), the rows kept
  // with them, where the fit made so forecasts those values no worse than the fit in force,
  // carried through the outage (which holds the old level). So the rows kept read as one level
  // after every outage over which it moved, and no estimate on them learns a step the stream
  // showed only across dark rows (a fit across two levels takes the step for noise of the level,
  // or for a trend that it may carry far through the next outage); the estimate on the rows as
  // they are is not made (it could be kept only beside that fit, at as much work again). A block
  // of errors biased by the old level is no more to be judged: the blocks start afresh.
  // (The step the rows show is judged as a move is, see moved_over_outage: the values after the
  // last outage also show it on their own beside those since the one before it, see
  // values_step_over_outage. The fit's state, replayed from rows other than those it was made on,
  // may hold its seasons out of step with them, and its errors then show a season's part, not a
  // step: over outages the level held, a level was taken up there.)
  const auto step_shown = [&](std::size_t last) {
    if (!(std::abs(step_over_outage(*algo_, rows, last)) >= kMovedOverOutage * std::sqrt(fit_mse_))) return false;
    std::size_t start = last;
    while (start > 0 && !std::isfinite(rows[start - 1])) --start;
    const std::size_t from = outage_end(rows.first(start), /*last_of_several=*/true);
    return values_step_over_outage(rows.subspan(from), last - from);
  };
  if (!after_long_run() && !alone_after_step && !head_left_out && !shared_rows_ && algo_->chooses_values_after_outage() &&
      outage_end(rows) == 0)
    if (const std::size_t last = outage_end(rows, /*last_of_several=*/true);
        last > 0 && (moved || (fit_mse_ > 0.0 && step_shown(last)))) {
      std::vector<double> leveled;
      if (auto at_level = fit_at_moved_level(rows, last, *algo_, &leveled, /*by_step_shown=*/true)) {
        // (The fit in force is kept for values that come back to the level before the last
        // outage, with the offset the rows before it were moved by.)
        const double before_mse = fit_mse_;
        std::int64_t back = 0;
        auto before = leveled.size() == rows.size() ? outage_fit_for(rows, last, &back) : nullptr;
        double by = 0.0;
        if (before) {
          const std::size_t start = rows.size() - static_cast<std::size_t>(back);
          by = leveled[start - 1] - rows[start - 1];
          if (!std::isfinite(by) || by == 0.0) outage_fit_ = std::move(before);
        }
        adopt(*at_level, /*merge=*/true);
        set_kept(leveled);
        mark_fit(rows_);
        restart_blocks();
        after_run_window_ = after_run_early_ = 0;
        if (before) watch_after_move(std::move(before), back, by, before_mse);
        return;
      }
    }
  // The choice of a fit of the values after a moved level alone, made once they reach what a
  // first fit takes (or double again) since an estimate made for that level behind a shorter
  // history: the fit alone is weighed first beside the fit in force, its state replayed over the
  // rows kept. Where that fit does not forecast those values clearly better than the fit alone,
  // the fit alone is kept without an estimate on all the rows (one across the outage, at several
  // times the work of the fit alone, which could only keep the fit alone as well unless it were
  // clearly the better).
  if (waited && !after_long_run() && !alone_after_step && !head_left_out && !by_block && algo_->chooses_values_after_outage())
    if (const std::size_t end = outage_end(rows); end > 0 && observed_count(rows.first(end)) < kAloneLongHead * algo_->training_size()) {
      const std::size_t after = rows.size() - end;
      if (was_fit_rows > rows_ - static_cast<std::int64_t>(after)) {
        auto alone = std::make_unique<OnlinePredictor>(algo_->clone());
        alone->algo_->reset();
        const std::size_t first = batch ? alone->algo_->batch_fit_size() : alone->algo_->next_fit_size();
        if (alone->algo_->settled_size() > 0 && after >= first) {
          for (std::size_t i = end; i < rows.size(); ++i) alone->buffer_row(initial_time_, rows[i]);
          alone->buffer_start_ = initial_time_;
          alone->initialise_from_buffer(/*batch_end=*/batch, /*refitting=*/false);
          const std::size_t need = std::max<std::size_t>(algo_->after_outage_size(), 1);
          const std::size_t h = std::min(need, std::max<std::size_t>(after / 2, 1));
          const double alone_mse = alone->initialized_ && alone->fit_is_sound()
                                       ? path_mse_from(*alone->algo_, rows.subspan(end), after / 10, h)
                                       : kNaN;
          const double in_force_mse = path_mse_from(*algo_, rows, end + after / 10, h) *
                                      std::max(1.0 - static_cast<double>(need) / (2.0 * static_cast<double>(after)), 0.25);
          if (std::isfinite(alone_mse) && !(in_force_mse <= kAloneClearlyBetter * alone_mse)) {
            adopt(*alone, /*merge=*/true);
            if (shared_rows_)
              kept_n_ = std::min(kept_n_, kept_->size());
            else
              set_kept(rows);
            mark_fit(rows_);
            after_run_window_ = after_run_early_ = 0;
            held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(observed_count(rows.subspan(end)), std::size_t{1} << 40));
            refit_target_ = alone->refit_target_;
            refit_window_ = alone->refit_window_;
            refit_start_ = alone->refit_target_ > 0 ? -1 : refit_start_;
            refit_rows_ = std::move(alone->refit_rows_);
            refit_cut_ = alone->refit_cut_;
            refit_cut_time_ = alone->refit_cut_time_;
            return;
          }
        }
      }
    }
  fresh.buffer_start_ = initial_time_;
  fresh.initialise_from_buffer(/*batch_end=*/batch, /*refitting=*/false);
  // The estimate on the values since an early one alone replaces a fit that forecast their level
  // off. A fit of them that forecasts them one step ahead worse than the fit in force did (its
  // errors since its estimate, over about the same values; the new fit's from a tenth of them on,
  // its state settled) is the poorer model of them (an order search on a few cycles of a long
  // season): the fit in force goes on, and the estimate on a fit's rows comes as after a trend.
  // A fit of those few values alone that forecasts them h rows ahead (half a fresh length)
  // kRefitWorse times as far off as one step ahead has lost what the rows before taught it (a
  // season learnt on a few cycles, its forecasts going flat): the fit is made instead on the rows
  // kept with those before the values taken at the level they hold, where it forecasts them one
  // to h rows ahead no worse than the fit alone (see fit_at_moved_level), and judged as the fit
  // alone would be.
  std::unique_ptr<OnlinePredictor> leveled;
  if (alone_after_step && since_step > 0 && !by_block && fresh.initialized_ && fresh.fit_is_sound() &&
      kept_n_ > rows.size()) {
    const std::size_t h = static_cast<std::size_t>(std::max<std::int64_t>(1, fresh_window() / 2));
    const double one = settled_one_step_mse(*fresh.algo_, rows);
    if (one > 0.0 && path_mse_from(*fresh.algo_, rows, rows.size() / 10, h) > kRefitWorse * one) {
      const std::vector<double> all = kept_rows();
      leveled = fit_at_moved_level(all, all.size() - rows.size(), *fresh.algo_);
    }
  }
  const OnlinePredictor& chosen = leveled ? *leveled : fresh;
  if (alone_after_step && since_step > 0 && !by_block && since_n_ > 0 && fresh.initialized_ && fresh.fit_is_sound() &&
      settled_one_step_mse(*chosen.algo_, rows) > since_sum_ / static_cast<double>(since_n_)) {
    const std::int64_t cap = static_cast<std::int64_t>(std::min(algo_->refit_cap(), std::size_t{1} << 40));
    const std::int64_t wait = cap - since_step;
    fit_rows_ = rows_ > wait ? (rows_ + wait + 1) / 2 : rows_;
    return;
  }
  mark_fit(rows_);
  judge_blocks();
  // The values after a long run of missing rows (pass_long_run): from here the model is one
  // given only them, their fit, its errors and their history (should no fit come of them, the
  // fit in force goes on under the rules of any history).
  const bool after_run = after_long_run();
  after_run_window_ = after_run_early_ = 0;
  // Only a fit whose state is sound is taken (a wild value can drive an estimate to parameters
  // that are not finite): otherwise the fit in force stays. So it does where a biased block made
  // the estimate and the new fit errs far worse on its rows than the fit in force did on its own:
  // one wild value among the rows (its state's wake biases the errors after it) rather than a
  // level that moved, which a fit that follows it forecasts about as well as before.
  if (!fresh.initialized_ || !fresh.fit_is_sound()) return;
  // An estimate that forecasts the rows one step ahead clearly worse than the fit in force does,
  // both replayed over them from their first and judged without their largest errors, is the
  // poorer model of them: a few wild values among the rows (a bad first reading after each of
  // recurring outages) can lead a fit astray, to a trend that follows them and no season, while
  // each sways the mean errors of either fit alike; unless it forecasts the rows since the fit in
  // force clearly better than that fit did (a level that moved among them leaves the fit in force
  // errors an estimate that follows it does not make). The fit in force goes on until the history
  // has doubled again. (A biased block's estimate is judged below; one beside a fit in force whose
  // state does not belong to the first of these rows is not judged: the estimate is taken. So are
  // those of a model that needs as many values after an outage as it took to be found: one whose
  // fit follows values that keep coming out of line, or that is made as one call would make it; and
  // the first doublings' estimates, beside a fit in force made on fewer than twice the values a fit
  // first waits for: that fit saw too few values to judge a later one by.)
  const std::int64_t made_from = was_fit_rows - std::min<std::int64_t>(was_fit_rows, static_cast<std::int64_t>(std::min(
                                                      algo_->refit_cap(), std::size_t{1} << 40))) +
                                 static_cast<std::int64_t>(std::min(algo_->fit_offset(), std::size_t{1} << 40));
  if (block == 0 && !after_run && !head_left_out && rows_ > was_fit_rows &&
      was_fit_rows >= 2 * static_cast<std::int64_t>(std::min(algo_->head_size(), std::size_t{1} << 40)) &&
      algo_->after_outage_size() < algo_->head_size() && rows_ - static_cast<std::int64_t>(rows.size()) == made_from) {
    const double in_force = trimmed_one_step_mse(*algo_, rows, /*from_first_row=*/true);
    if (std::isfinite(in_force) && trimmed_one_step_mse(*fresh.algo_, rows) > kRefitWorse * in_force && was_since_n > 0 &&
        settled_one_step_mse(*fresh.algo_, rows, static_cast<std::size_t>(rows_ - was_fit_rows)) >
            kRefitSinceBetter * was_since_sum / static_cast<double>(was_since_n))
      return;
  }
  // So is one on the values after a long run (a biased block's too) that forecasts them one step
  // ahead clearly worse than the fit in force did as they came, its state carried over the run: a
  // bad first reading among them can lead the fit astray as well, the season left out, and its wake
  // in the state of the fit in force biases a block of their errors.
  if (after_run && rows_ - was_fit_rows >= static_cast<std::int64_t>(rows.size()) &&
      algo_->after_outage_size() < algo_->head_size() && was_since_n > 0 &&
      settled_one_step_mse(*fresh.algo_, rows) > kRefitWorse * was_since_sum / static_cast<double>(was_since_n)) {
    if (block > 0) bias_sum_ = bias_sq_ = 0.0, bias_n_ = bias_sign_ = 0;
    return;
  }
  // (A level that stepped far among its rows makes such errors too, and a fit of them learnt the
  // step as part of its values: a trend state that took part of it up, parameters that fit two
  // levels, a season that took it up slowly. The fit is made again on the rows with the step taken
  // out, as a model given the values at the level they stepped to, and taken where it errs no
  // worse than that on them: a wild value taken out leaves a step as far the other way. Else the
  // fit is judged without its largest errors, those a fit makes before its state takes a step
  // up. So a step of ten thousand deviations is followed as one of thirty.) A fit of them that errs
  // less far worse than the fit in force did may have learnt the step all the same, at the cost of
  // what it makes of the values before it (a detected season lost to a step of a hundred
  // deviations: the step's own few errors are a small part of the mean of a long history's). The
  // fit with the step taken out is made there too, and taken where the fit of the rows as they are
  // forecasts the values before the step, one step ahead, kStepOutBetter times worse than it does
  // (a dip still under way at the rows' end leaves the values before it modelled alike by both: the
  // fit of the rows as they are stays). A fit that merely follows the level faster after the step
  // errs on those values less than that (twice the fit in force's errors): it stays, and takes a
  // second step soon after as promptly as it took the first.
  std::unique_ptr<OnlinePredictor> shifted = std::move(leveled);
  const bool far_worse = !(fresh.fit_mse_ <= kBlockFitWorse * fit_mse_);
  const bool qb_out = qb_released_ && qb_released_jump_ && by_block;
  // So is the estimate a doubling of the history (or the window) makes: a far step a few values
  // before it is learnt among its rows as a block's is (HWS, one value per call: a step of 465
  // deviations 17 values before the doubling at 1 024 values, a detected daily season of 8 gone with
  // it, the level following every value and the next day forecast 4.5-6 off for the 1 200 values
  // after it). Not the estimate at a call's end of a model whose first fit came in that call: it
  // stands for the fit one call makes of a history given a model with no fit yet, which is made on
  // the rows as they are. The errors the fit in force is weighed by are its own, or those it makes
  // on the values before the step where fewer (a fit made on rows whose last values hold the step
  // errs by the step's height on them: HWS, a step of 101 deviations at the last row before the
  // doubling, 10.7 against 0.9 before the step, and the block's estimate after it that lost the
  // season, 13.3, would be taken for no worse).
  const bool first_in_call = call_rows_ >= 0 && was_fit_rows > call_rows_;
  const bool unblocked = block == 0 && !after_run && !alone_after_step && !moved && !head_left_out && !first_in_call;
  std::size_t gap_step_at = 0;
  bool gap_filled = false;
  if (block > 0 || unblocked) {
    std::size_t step_at = 0;
    std::vector<double> moved = step_taken_out(*fresh.algo_, rows, &step_at, static_cast<std::size_t>(fresh_window()),
                                               algo_.get(), !shared_rows_);
    // (A doubling's rows may end in one wild value: a step is taken out of them only where two
    // values or more follow it, as two values that agree make a level for the screen; HWS
    // multiplicative on cycles whose last value is 3.5 times the largest before it forecast that
    // one value's level for good.)
    if (unblocked && !moved.empty() && rows.size() - step_at < 2) moved.clear();
    double erred = fit_mse_;
    if (!moved.empty()) {
      const double before_in_force = settled_one_step_mse(*algo_, rows.first(step_at));
      if (before_in_force < erred) erred = before_in_force;
    }
    // A block's fit that forecasts back towards its mean, made on rows whose step came within the
    // fresh length of their end, by a fit in force that follows a level (no young step held it, see
    // qb_judge): the few rows since the step are a swing back to the mean of both levels to it
    // (ARIMA with a difference, a second step of seven deviations 37 rows before the block's end:
    // a fit without one forecast the next day 5.8 off for 600 rows). It is made with the step
    // taken out too, and the one that errs less on its rows is taken, as after a young step held.
    const bool young = block > 0 && !moved.empty() && fresh.algo_->returns_to_fitted_mean() && !algo_->returns_to_fitted_mean() &&
                       rows.size() - step_at <= static_cast<std::size_t>(fresh_window());
    const bool tried = qb_out || young || !(fresh.fit_mse_ <= kStepOutTried * erred);
    // (Short of that, the fit with the step taken out is made only where the fit of the rows as they
    // are forecasts the values before the step clearly worse than the fit in force erred on its own
    // rows: a step it took up without losing what it made of them costs no second fit.)
    const double before_as_they_are =
        !tried || far_worse || moved.empty() ? kNaN : settled_one_step_mse(*fresh.algo_, rows.first(step_at));
    const bool lost_before = std::isfinite(before_as_they_are) && before_as_they_are > kStepOutBetter * erred;
    if (tried && !moved.empty()) gap_step_at = step_at;
    if (tried && !moved.empty() && (far_worse || lost_before || qb_out || young)) {
      auto again = fitted_afresh(moved, batch);
      const auto before_worse = [&] {
        const double taken_out = settled_one_step_mse(*again->algo_, std::span<const double>(moved).first(step_at));
        return std::isfinite(taken_out) && before_as_they_are > kStepOutBetter * taken_out;
      };
      if (again->initialized_ && again->fit_is_sound() && again->fit_mse_ <= kBlockFitWorse * fit_mse_ &&
          (far_worse || before_worse() || ((qb_out || young) && again->fit_mse_ < fresh.fit_mse_)))
        shifted = std::move(again);
    }
  }
  // A far step whose first rows after it are missing: the fit of the rows as they are scores, at the
  // first value after them, a forecast several rows on from the step, which a slope learnt from the
  // step makes smaller (two missing rows right after a step of eighty deviations made a Holt-Winters
  // fit learn a slope the values never had). The fit is also made with those rows taken at the
  // level of the value after them, as a model fed them would see it, and taken where it forecasts the
  // rows as they are, one step ahead, within kGapFilledWorse of the fit of them as they are.
  if (block > 0 && !shifted && gap_step_at > 0 && gap_step_at + 1 < rows.size() && !std::isfinite(rows[gap_step_at + 1])) {
    std::size_t end = gap_step_at + 1;
    while (end < rows.size() && !std::isfinite(rows[end])) ++end;
    if (end < rows.size() && end - gap_step_at - 1 <= kGapFilledMost) {
      std::vector<double> filled(rows.begin(), rows.end());
      for (std::size_t i = gap_step_at + 1; i < end; ++i) filled[i] = rows[end];
      auto again = fitted_afresh(filled, batch);
      const double as_they_are = settled_one_step_mse(*fresh.algo_, rows);
      const double of_filled = again->initialized_ ? settled_one_step_mse(*again->algo_, rows) : kNaN;
      if (again->initialized_ && again->fit_is_sound() && std::isfinite(of_filled) && of_filled <= kGapFilledWorse * as_they_are)
        shifted = std::move(again), gap_filled = true;
    }
  }
  OnlinePredictor& used = shifted ? *shifted : fresh;
  // (A step taken out of the rows of the estimate a jump the latest rows show made, see qb_judge.)
  const bool qb_took_shift = qb_out && shifted != nullptr && !gap_filled;
  if (block > 0 && !(used.fit_mse_ <= kBlockFitWorse * fit_mse_) &&
      !(trimmed_one_step_mse(*used.algo_, rows) <= kBlockFitWorse * fit_mse_)) {
    // The fit in force goes on as it was (its history and window as before the try); only the
    // next block is twice as long.
    fit_rows_ = was_fit_rows;
    since_sum_ = was_since_sum;
    since_n_ = was_since_n;
    bias_sum_ = bias_sq_ = 0.0;
    bias_n_ = bias_sign_ = 0;
    return;
  }
  // The rows since the step a block's estimate follows: where the fit in force forecast them worst, by kStepJump deviations of
  // its errors at least (a smaller step is no surer there than anywhere), among the rows the block
  // judged and a fresh length before them: an earlier step, taken up by an estimate since, is not
  // the one this estimate follows (a second step starts its own wait).
  const bool several = call_block_ || call_part_n_ >= kMinCallPart;
  const std::int64_t stepped_rows_v =
      by_block && algo_->returns_to_fitted_mean() && fit_mse_ > 0.0 && std::isfinite(fit_mse_)
          ? rows_since_first_jump(*algo_, rows, kStepJump * std::sqrt(fit_mse_),
                                     static_cast<std::size_t>(std::min<std::int64_t>(judged, std::int64_t{1} << 40)))
          : 0;
  const std::int64_t stepped_rows = qb_released_ && by_block && algo_->returns_to_fitted_mean() ? qb_rows_ : stepped_rows_v;
  // Rows that hold one outage (a run as long as what the fit needs after one) whose values after
  // it the fit in force, carried through it, forecasts off (a level that moved while the rows
  // were dark): a fit of those values alone is made too, once they are as many as a model given
  // only them fits on, and the one whose forecasts of them, one to h rows ahead, are clearly the
  // better is kept. A long fit that forecasts them as well stays. Where the fit alone is kept,
  // the next estimate comes once those values have doubled, as for a model given only them, and
  // chooses again while the rows kept hold values from before the outage, the fit alone staying
  // unless the estimate on all the rows is clearly the better; an estimate on all of them kept
  // ends it, its history counted on as for any estimate.
  std::int64_t wait_alone = 0;
  std::unique_ptr<OnlinePredictor> at_moved_level;
  std::vector<double> leveled_rows;
  if (!after_run && !alone_after_step && !head_left_out) {
    if (const std::size_t end = outage_end(rows); end > 0) {
      const std::size_t after = rows.size() - end;
      auto alone = std::make_unique<OnlinePredictor>(algo_->clone());
      alone->algo_->reset();
      const std::size_t first = batch ? alone->algo_->batch_fit_size() : alone->algo_->next_fit_size();
      // An estimate that waited for values since a fit made after the outage: that one found the
      // level moved (and kept the fit alone, or waited for the values it fits on).
      const bool moved_before = waited && was_fit_rows > rows_ - static_cast<std::int64_t>(after);
      // (A long head stands where the values after the outage have reached what a first fit takes
      // since one made on fewer of them for a level that moved: that one only bridged them.)
      const bool long_head = observed_count(rows.first(end)) >= kAloneLongHead * algo_->training_size();
      // (Behind a long history, rows kept with the values before the outage taken at the level of
      // those after it, the fit in force made on them since the outage: that fit, replayed over
      // them, forecasts the first values after it without the offset of a moved level. A history
      // over which the level held: its estimates are made as in any.)
      const bool level_held = long_head && !shared_rows_ && was_fit_rows > rows_ - static_cast<std::int64_t>(after) && fit_mse_ > 0.0 &&
                              std::abs(offset_after(*algo_, rows, end, std::max<std::size_t>(algo_->after_outage_size(), 1))) <
                                  kMovedOverOutage * std::sqrt(fit_mse_);
      if (!algo_->chooses_values_after_outage() || alone->algo_->settled_size() == 0 || level_held ||
          (long_head && (!moved_before || observed_count(rows.subspan(end)) >= first)) ||
          (!moved_before && !moved_over_outage(rows, end, fit_mse_))) {
        // The fit in force forecasts them (or the level did not move), or a model given only them
        // would still be found as they come (a season detected), or the algorithm keeps what the values before taught it
        // (see Algorithm::chooses_values_after_outage): it, or the estimate on all the rows, goes on.
        // So does one learnt on a long history (kAloneLongHead times the values a fit trains on):
        // the estimate on all the rows takes a level that moved up as it does after any outage.
        // (Where the values after the outage were first found to show a level that moved, the
        // estimate is made again with the values before it taken at the level those after it hold,
        // as while they are fewer than a fit of them alone waits for: a fit across the step takes
        // it for noise of the level and follows the level more closely than the values need.)
        // Behind a long history the rows kept take that level too, so that the estimates after it
        // are made as for a history over which the level held (a step soon after the outage is
        // then taken up as such a history takes it up, rather than learnt beside the old level).
        if (moved && !moved_before && long_head) at_moved_level = fit_at_moved_level(rows, end, *used.algo_, &leveled_rows);
      } else if (after < first) {
        // Too few for a model given only them to fit: the choice waits for them. Meanwhile the
        // estimate is made again with the values before the outage taken at the level those after
        // it hold (moved by the mean error the fit in force, carried through the outage, makes on
        // them), as a model that had seen that level all along would be made, and kept where it
        // forecasts the values after the outage, one to h rows ahead, no worse than the estimate
        // on the rows as they are (whose state, made on the rows before, carries the old level
        // through the outage and takes the new one up at its smoothing's pace).
        wait_alone = static_cast<std::int64_t>(std::min<std::size_t>(first - after, std::size_t{1} << 40));
        at_moved_level = fit_at_moved_level(rows, end, *used.algo_);
      } else {
        for (std::size_t i = end; i < rows.size(); ++i) alone->buffer_row(initial_time_, rows[i]);
        alone->buffer_start_ = initial_time_;
        alone->initialise_from_buffer(/*batch_end=*/batch, /*refitting=*/false);
        // Their forecasts of those values one to h rows ahead, from each row after the first
        // tenth of them (the state of the estimate on all the rows carried through the outage).
        // The fit alone learnt its states from those values only: its errors on them are taken as
        // a fit with half as many states as the values the fit in force needs after an outage
        // would make them, no smaller than the values' own (its mean square over
        // 1 - need / (2 after)).
        const std::size_t need = std::max<std::size_t>(algo_->after_outage_size(), 1);
        const std::size_t h = std::min(need, std::max<std::size_t>(after / 2, 1));
        const double alone_mse = alone->initialized_ && alone->fit_is_sound()
                                     ? path_mse_from(*alone->algo_, rows.subspan(end), after / 10, h)
                                     : kNaN;
        const double all_mse = path_mse_from(*used.algo_, rows, end + after / 10, h) *
                               std::max(1.0 - static_cast<double>(need) / (2.0 * static_cast<double>(after)), 0.25);
        // After such an estimate the fit alone is kept unless the estimate on all the rows is
        // clearly the better; else the estimate on all of them unless the fit alone is.
        bool take = moved_before ? !(all_mse <= kAloneClearlyBetter * alone_mse) : alone_mse <= kAloneClearlyBetter * all_mse;
        if (take && !moved_before) {
          // Taken first only where it also holds out of sample: a fit of those values but their
          // last quarter forecasts that quarter at least as well as the estimate on all the rows
          // (a quarter of at least the values a fit trains on: a shorter one, less than a long
          // season, tells too little).
          const std::size_t hold = after / 4;
          take = false;
          if (hold > 0 && hold >= algo_->training_size() && after - hold >= first) {
            auto part = std::make_unique<OnlinePredictor>(algo_->clone());
            part->algo_->reset();
            for (std::size_t i = end; i + hold < rows.size(); ++i) part->buffer_row(initial_time_, rows[i]);
            part->buffer_start_ = initial_time_;
            part->initialise_from_buffer(/*batch_end=*/batch, /*refitting=*/false);
            if (part->initialized_ && part->fit_is_sound())
              take = path_mse_from(*part->algo_, rows.subspan(end), after - hold, h) <=
                     path_mse_from(*used.algo_, rows, rows.size() - hold, h);
          }
        }
        if (take) {
          adopt(*alone, /*merge=*/true);
          // The rows kept stay all of them, for the next choice, made once the values after the
          // outage have doubled, as a model given only them estimates again.
          if (shared_rows_)
            kept_n_ = std::min(used.kept_n_, kept_->size());
          else
            kept_ = std::move(used.kept_), kept_n_ = used.kept_n_;
          mark_fit(rows_);
          held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(observed_count(rows.subspan(end)), std::size_t{1} << 40));
          refit_target_ = alone->refit_target_;
          refit_window_ = alone->refit_window_;
          refit_start_ = alone->refit_target_ > 0 ? -1 : refit_start_;
          refit_rows_ = std::move(alone->refit_rows_);
          refit_cut_ = alone->refit_cut_;
          refit_cut_time_ = alone->refit_cut_time_;
          return;
        }
        // Not kept first (too few of them yet to hold out a quarter, or not clearly the better): the
        // estimate with the values before the outage at the level of those after it, as while they
        // are fewer than a fit of them alone waits for.
        if (!moved_before) at_moved_level = fit_at_moved_level(rows, end, *used.algo_);
      }
    }
  }
  // The fit in force, its state at the row before the outage, is kept for values that come back to
  // the level before it (see outage_fit_) where the values after the outage were found to show a
  // level that moved and the estimate made for it is taken (with the rows before the outage taken
  // at that level, or as they are): where it was taken for the outage these rows end in, and the
  // rows are the model's own.
  std::unique_ptr<Algorithm> before;
  std::int64_t before_back = 0;
  double by = 0.0;
  const double before_mse = fit_mse_;
  if (moved && !after_run && !head_left_out && (!at_moved_level || leveled_rows.size() == rows.size()))
    if ((before = outage_fit_for(rows, outage_end(rows), &before_back))) {
      const std::size_t start = rows.size() - static_cast<std::size_t>(before_back);
      by = at_moved_level ? leveled_rows[start - 1] - rows[start - 1] : 0.0;
      if (!std::isfinite(by) || (by == 0.0 && at_moved_level)) outage_fit_ = std::move(before);
    }
  if (at_moved_level) {
    // Its state and errors are taken; the rows kept stay the rows as they are, or take the level
    // it was made at (behind a long history, rows of the model's own): then its history starts
    // there as for any fit, its blocks afresh.
    adopt(*at_moved_level, /*merge=*/true);
    if (shared_rows_) {
      kept_n_ = std::min(used.kept_n_, kept_->size());
    } else if (!leveled_rows.empty()) {
      set_kept(leveled_rows);
      mark_fit(rows_);
      restart_blocks();
    } else {
      kept_ = std::move(used.kept_), kept_n_ = used.kept_n_;
    }
  } else {
    adopt(used, /*merge=*/!after_run);
  }
  if (before) watch_after_move(std::move(before), before_back, by, before_mse);
  if (after_run) {
    // A model given only those values: its blocks start afresh.
    rows_ = used.rows_;
    mark_fit(rows_);
    restart_blocks();
  }
  // A head left out: the history starts again at the rows after the outage, as it does for a
  // model given only those, and is estimated again when it reaches the next doubling of the
  // training size, as such a model fed value by value would be (a fit on just the rows the head
  // waited for is not kept until they have doubled).
  if (head_left_out) {
    rows_ = used.rows_;
    mark_fit(rows_);
    restart_blocks();
    const std::int64_t size = static_cast<std::int64_t>(std::min<std::size_t>(algo_->training_size(), std::size_t{1} << 40));
    if (size > 0 && rows_ >= size) {
      std::int64_t step = size;
      while (step <= rows_ / 2) step *= 2;
      mark_fit(step);
    }
  }
  // A biased block made this estimate on rows that still hold mostly those before the level
  // moved: once as many rows as a fit takes have come, the estimate on them alone is due (the
  // history is counted so that it has doubled then), as for a model given only them. A block as
  // long as those rows made it on rows all since the block began, which the next ones would
  // learn no more from. That estimate leaves the doubled block to the fit it makes.
  // A part that showed a step made it (keep) with the few values since the step that part
  // holds: the estimate on rows all after the part's start comes once a fit's rows have come
  // since it. A fit that forecasts back towards a mean of its rows (see
  // Algorithm::returns_to_fitted_mean) may follow the step in part only meanwhile, its one-step
  // errors hiding what is left: after an early estimate of a step (a part that stepped, or a block
  // of at most two parts that is the first, lies on the other side than the last, or came while
  // such an estimate's values were awaited; not the doubled blocks of a trend), the values since it
  // are judged once kStepFollowParts parts of them have come (see estimate_if_due), and the
  // estimate on a fit's rows follows only the one made on them alone. Where the step (the row the
  // fit in force forecast worst) lies fewer than a fit's rows back, the fit learnt from so few
  // values at the new level is hit or miss: the values since the step are judged as soon as they
  // have doubled, and at least a fit's rows of them have come, whichever way the blocks before it
  // went (a jump of kStepJump deviations is no trend's doubled block; one value per call, whose
  // block ends a part after the step, has its estimate on that many values at the new level).
  if (!head_left_out && !after_run && (shared_rows_ || leveled_rows.empty())) {
    const std::int64_t cap = static_cast<std::int64_t>(std::min(algo_->refit_cap(), std::size_t{1} << 40));
    const std::int64_t fresh_n = fresh_window(), last = cap + fresh_n, follow = kStepFollowParts * fresh_n;
    const bool stepped_lately = stepped_rows > 0 && stepped_rows < fresh_n;
    // (After an estimate with a step taken out, the values since it alone are fitted on no fewer than
    // twice the fewest a fit afresh waits for: a fit of fewer forecasts them worse than it.)
    const std::int64_t soon =
        stepped_lately ? std::min(follow, std::max({fresh_n, 2 * stepped_rows, qb_took_shift ? 2 * kMinAfterRunWindow : std::int64_t{0}}))
                       : follow;
    if (by_block && judged <= 2 * fresh_n && (keep || !same_side || follow_pending || stepped_lately) &&
        algo_->returns_to_fitted_mean() &&
        cap > 0 && soon < cap && rows_ > soon) {
      step_rows_ = soon;
      fit_rows_ = soon < follow ? (rows_ + (soon - stepped_rows) + 1) / 2 : (rows_ + follow) / 2;
      // A block's estimate at the end of a call of several rows, made while the values since a
      // step estimated on early are awaited (fewer of them than kStepFollowParts parts) and the
      // step no longer shows in the rows kept (an estimate with it taken out moved the rows before
      // it to the level it stepped to, by one value's error): those values are still judged where
      // they were due, once they have doubled. The fit of the rows so moved forecasts back to the
      // level they were moved to, as far off as that error, until the late judgement.
      if (several && !stepped_lately && was_step_rows > 0 && was_step_rows < follow && rows_ < 2 * was_fit_rows) {
        step_rows_ = was_step_rows;
        fit_rows_ = was_fit_rows;
      }
    } else if (window_estimate_ && !by_block && since_step == 0 && follow < cap && rows_ > follow) {
      step_rows_ = follow;
      fit_rows_ = (rows_ + follow) / 2;
    } else if (!by_block && since_step > 0 && since_step < follow && algo_->returns_to_fitted_mean() && follow < cap &&
               rows_ > follow) {
      // (Those values judged early, before kStepFollowParts parts of them: they are judged again then.)
      step_rows_ = follow;
      fit_rows_ = (rows_ + (follow - since_step) + 1) / 2;
    } else if (!by_block && since_step > 0 && since_step < cap) {
      if (rows_ > cap - since_step) fit_rows_ = (rows_ + (cap - since_step) + 1) / 2;
    } else if (keep && cap > 0 && judged < last && rows_ > last - judged) {
      step_rows_ = last;
      fit_rows_ = (rows_ + (last - judged) + 1) / 2;
    } else if (block > 0 && cap > 0 && rows_ > cap && (keep ? judged : block / 2) < cap) {
      fit_rows_ = (rows_ + cap + 1) / 2;
    }
    // A call's rows that showed a step made this estimate before the history doubled, fewer of
    // them than the block in force (one value per call, judging that block as a whole, may take
    // the step up only at the doubling): where every fit so far came at a doubling (no block made
    // one), the next estimate comes at the doubling it was due at, where one value per call makes
    // it, not at twice these rows, which could put it on the few rows a second step has reached (a
    // weekly season fitted across it). Rows as many as that block are the block one value per call
    // judges biased by the call's end and estimates on there: the history is counted from this
    // estimate, as it is then. (Kept at the doubling, the estimate came on rows that hold the step
    // a few hundred rows back, where no season is detected: a season found went.)
    if (call_block_ && call_block_early_ && step_rows_ == 0 && was_block_len == 0 && 2 * was_fit_rows > rows_ &&
        was_fit_rows < fit_rows_)
      fit_rows_ = was_fit_rows;
  }
  // A fit on rows that hold fewer observed values than its size is provisional, as in one call.
  refit_target_ = used.refit_target_;
  refit_window_ = used.refit_window_;
  refit_start_ = used.refit_target_ > 0 ? -1 : refit_start_;
  refit_rows_ = std::move(used.refit_rows_);
  refit_cut_ = used.refit_cut_;
  refit_cut_time_ = used.refit_cut_time_;
  if (follow > 0) held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(follow, std::size_t{1} << 40));
  if (wait_alone > 0) held_values_ = wait_alone;
  // An estimate made for a level that moved over an outage, on fewer values after it than a first
  // fit takes: made again as those values double, as a model given only them would be.
  if (moved && !after_run)
    if (const std::size_t end = outage_end(rows); end > 0) {
      const std::size_t after = observed_count(rows.subspan(end));
      auto probe = algo_->clone();
      probe->reset();
      const std::size_t first = batch ? probe->batch_fit_size() : probe->next_fit_size();
      if (after > 0 && after < first) {
        const auto again = static_cast<std::int64_t>(std::min<std::size_t>(after, std::size_t{1} << 40));
        held_values_ = held_values_ > 0 ? std::min(held_values_, again) : again;
      }
    }
}

void OnlinePredictor::initialise_from_buffer(bool batch_end, bool refitting) {
  // A fit or its replay that is interrupted (Ctrl-C reaches a long fit as Cancelled) or fails
  // leaves the model as it was before the try: unfitted, its training rows held and its algorithm
  // as it was, a state that learns on as its saved state does. The next row tries again.
  auto before = algo_->clone();
  try {
    fit_buffer(batch_end, refitting);
  } catch (...) {
    algo_ = std::move(before);
    unfitted();
    throw;
  }
}

void OnlinePredictor::fit_buffer(bool batch_end, bool refitting) {
  // Missing values of the training data are not observations: an algorithm that takes them
  // fits on the observed values and the replay below moves its state through the missing ones
  // without a correction. For the others they are filled first.
  // The training rows are those given since the first one, missing rows before the first
  // observed value included; an algorithm that does not take missing values gets its rows from
  // the first observed value on, with the gaps filled.
  std::vector<double> training = buffer_;
  if (algo_->fits_missing_values()) {
    for (double& x : training)
      if (!std::isfinite(x)) x = kNaN;
  } else {
    training.erase(training.begin(), training.begin() + static_cast<std::ptrdiff_t>(leading_missing(training)));
    fill_gaps(training);
  }
  if (!(batch_end ? algo_->try_fit_batch(training) : algo_->try_fit(training))) return;
  // The rows the fit's states belong to, missing ones left missing, are kept for a refit when
  // they hold fewer observed values than the training size asks of them.
  const std::size_t size = refitting ? 0 : algo_->training_size();
  // An algorithm that fitted the values with its gaps filled filters those, but the filled
  // values are never scored, nor an observed value right after one (a filled value is drawn
  // from the observed value that follows it, so its prediction would know that value): the
  // realised errors are those of observed values predicted from observed ones.
  std::vector<char> scored;
  if (algo_->fits_missing_values() && algo_->fitted_filled_values()) {
    scored.resize(training.size());
    for (std::size_t i = 0; i < training.size(); ++i)
      scored[i] = std::isfinite(training[i]) && (i == 0 || std::isfinite(training[i - 1])) ? 1 : 0;
    fill_gaps(training);
  }
  // The fitted states belong to the row at the algorithm's offset: the replay starts there.
  const std::size_t offset = algo_->fits_missing_values() ? std::min(algo_->fit_offset(), training.size()) : 0;
  training.erase(training.begin(), training.begin() + static_cast<std::ptrdiff_t>(offset));
  if (!scored.empty()) scored.erase(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(offset));
  if (size > 0) {
    // From the fit's start, and never before the first observed value.
    const std::size_t lead = leading_missing(buffer_);
    const std::size_t from = algo_->fits_missing_values() ? std::max(offset, lead) : lead;
    std::span<const double> rows = std::span<const double>(buffer_).subspan(std::min(from, buffer_.size()));
    const std::size_t more = leading_missing(rows);
    rows = rows.subspan(more);
    const std::size_t seen = observed_count(rows);
    if (seen < std::min(size, buffer_.size())) {
      // Fewer observed values than the training size only because rows are missing (complete
      // data meet it): the fit is provisional, and refits once the rows from its start hold
      // as many observed values as complete rows would have given it.
      refit_target_ = std::min(size, buffer_.size());
      refit_window_ = size;
      refit_start_ = from == lead && more == 0 ? buffer_start_ : -1;
      refit_rows_.assign(rows.begin(), rows.end());
      refit_cut_ = OutageCut{};
      for (std::size_t i = 0; i < refit_rows_.size(); ++i) {
        if (!std::isfinite(refit_rows_[i])) refit_rows_[i] = kNaN;
        refit_cut_.add(std::isfinite(refit_rows_[i]), i + 1, refit_window_);  // fewer than the size: none dropped
      }
      refit_cut_time_ = -1;  // no observed value after a marked run here: fewer than the size in all
    }
  }
  initialized_ = true;
  initial_time_ = buffer_start_;
  algo_->start();
  steps_ = 0;
  std::fill(paths_.begin(), paths_.end(), kNaN);
  std::fill(origins_.begin(), origins_.end(), -1);
  record_predictions();
  // Rows filtered after those the parameters were estimated on came, for the fit, after it: their
  // one-step errors are judged in blocks as values after a fit are (see biased_block).
  const std::size_t estimated = algo_->estimated_rows();
  const std::size_t judged_from = estimated > 0 && estimated < training.size() ? estimated : training.size();
  std::vector<double> after_errors;
  for (std::size_t i = 0; i < training.size(); ++i) {
    const bool score = scored.empty() || scored[i];
    advance(training[i], score);
    if (i >= judged_from && score && std::isfinite(training[i]) && std::isfinite(last_one_step_))
      after_errors.push_back(training[i] - last_one_step_);
  }
  replayed_ = count_[0];
  fit_mse_ = count_[0] >= 2 ? sum_sq_[0] / static_cast<double>(count_[0]) : kNaN;
  // The history from the first observed row: kept for the next estimate of the parameters.
  {
    const std::span<const double> rows = std::span<const double>(buffer_).subspan(leading_missing(buffer_));
    set_kept(rows);
    rows_ = static_cast<std::int64_t>(rows.size());
    mark_fit(rows_);
    restart_blocks();
  }
  // A block of those errors that shows the fit wrong (a level that moved after the rows estimated
  // on) stands as the block since the fit: the estimate it makes is due, as it would be had the
  // rows after them come in later calls.
  if (!after_errors.empty() && algo_->refit_cap() > 0 && fit_mse_ > 0.0 && std::isfinite(fit_mse_)) {
    const std::int64_t block = fresh_window();
    const double clip = kAfterRunClip * std::sqrt(fit_mse_);
    double sum = 0.0, sq = 0.0;
    std::int64_t n = 0, sign = 0;
    for (double e : after_errors) {
      sum += std::clamp(e, -clip, clip);
      sq += e * e;
      sign += (e > 0.0) - (e < 0.0);
      if (++n < block) continue;
      if (biased_signs(sum, sq, n, sign)) {
        bias_block_ = block;
        bias_sum_ = sum, bias_sq_ = sq, bias_n_ = n, bias_sign_ = sign;
        break;
      }
      sum = sq = 0.0;
      n = sign = 0;
    }
  }
  // A first fit made in an outage after values that reached the size is estimated again once the
  // values after it do, rather than kept until the outage's rows have doubled the history.
  held_values_ = -1;
  if (!refitting)
    if (const std::size_t wait = values_short_after_outage(kept_rows()); wait > 0)
      held_values_ = static_cast<std::int64_t>(std::min<std::size_t>(wait, std::size_t{1} << 40));
  const std::int64_t start = buffer_start_;
  clear_buffer();
  buffer_start_ = start;
}

bool OnlinePredictor::fit_is_sound() const {
  try {
    (void)load_algorithm(algo_->save());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quilta::engine::forecast
