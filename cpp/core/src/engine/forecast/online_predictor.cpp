#include "quilta/engine/forecast/online_predictor.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kNoHorizon = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxHorizon = 1000000;
// The rows a pending refit keeps at least before values too sparse to reach its size keep the fit.
constexpr std::size_t kMinRefitRows = 10000;
}  // namespace

OnlinePredictor::OnlinePredictor(std::unique_ptr<Algorithm> algorithm, std::unique_ptr<OnlineInterpolator> interpolator)
    : algo_(std::move(algorithm)), interp_(std::move(interpolator)) {
  if (!algo_) throw std::invalid_argument("OnlinePredictor: an algorithm is required");
  check_error_horizon(algo_->error_horizon(), "OnlinePredictor");
  horizon_ = algo_->error_horizon();
  full_history_ = algo_->use_full_error_history();
  window_ = static_cast<std::size_t>(std::max(horizon_, 10));
  size_history();
  resetModel();
}

OnlinePredictor::OnlinePredictor(const OnlinePredictor& o)
    : algo_(o.algo_->clone()), interp_(o.interp_ ? o.interp_->clone() : nullptr) {
  horizon_ = o.horizon_;
  full_history_ = o.full_history_;
  window_ = o.window_;
  first_call_time_ = o.first_call_time_;
  last_call_time_ = o.last_call_time_;
  calls_ = o.calls_;
  initial_time_ = o.initial_time_;
  last_time_ = o.last_time_;
  buffer_ = o.buffer_;
  buffer_start_ = o.buffer_start_;
  buffer_cut_ = o.buffer_cut_;
  buffer_cut_time_ = o.buffer_cut_time_;
  initialized_ = o.initialized_;
  replayed_ = o.replayed_;
  refit_target_ = o.refit_target_;
  refit_window_ = o.refit_window_;
  refit_start_ = o.refit_start_;
  refit_rows_ = o.refit_rows_;
  refit_cut_ = o.refit_cut_;
  refit_cut_time_ = o.refit_cut_time_;
  kept_ = o.kept_;
  kept_head_ = o.kept_head_;
  rows_ = o.rows_;
  fit_rows_ = o.fit_rows_;
  retry_rows_ = o.retry_rows_;
  stride_ = o.stride_;
  slots_ = o.slots_;
  steps_ = o.steps_;
  paths_ = o.paths_;
  origins_ = o.origins_;
  next_one_step_ = o.next_one_step_;
  last_one_step_ = o.last_one_step_;
  sum_sq_ = o.sum_sq_;
  count_ = o.count_;
  ring_cap_ = o.ring_cap_;
  recent_ = o.recent_;
  recent_head_ = o.recent_head_;
  recent_sum_ = o.recent_sum_;
  recent_n_ = o.recent_n_;
}

void OnlinePredictor::size_history() {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  stride_ = (H + kPendingOrigins - 1) / kPendingOrigins;
  slots_ = H / stride_ + 1;
  ring_cap_ = (window_ + stride_ - 1) / stride_;
}

void OnlinePredictor::resetModel() {
  algo_->reset();
  if (interp_) interp_->reset();
  first_call_time_ = last_call_time_ = -1;
  calls_ = 0;
  initial_time_ = last_time_ = -1;
  clear_buffer();
  initialized_ = false;
  replayed_ = 0;
  drop_refit();
  kept_.clear();
  kept_.shrink_to_fit();
  kept_head_ = 0;
  rows_ = fit_rows_ = retry_rows_ = 0;
  const std::size_t H = static_cast<std::size_t>(horizon_);
  steps_ = 0;
  // Paths are needed for h >= 2 only.
  paths_.assign(H >= 2 ? slots_ * H : 0, kNaN);
  origins_.assign(H >= 2 ? slots_ : 0, -1);
  next_one_step_ = last_one_step_ = kNaN;
  sum_sq_.assign(H, 0.0);
  count_.assign(H, 0);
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

void OnlinePredictor::updateModel(std::int64_t t, double value) {
  if (t < 0) throw std::invalid_argument("updateModel: the time must be >= 0, got " + std::to_string(t));
  if (calls_ > 0 && t <= last_call_time_)
    throw std::invalid_argument("updateModel: times must increase, got " + std::to_string(t) + " after " +
                                std::to_string(last_call_time_));
  if (calls_ == 0) first_call_time_ = t;
  last_call_time_ = t;
  if (calls_ < std::numeric_limits<std::int64_t>::max()) ++calls_;
  if (interp_) {
    std::vector<std::pair<std::int64_t, double>> out;
    interp_->push(t, value, out);
    for (const auto& [tt, vv] : out) ingest(tt, vv);
  } else {
    ingest(t, value);
  }
}

void OnlinePredictor::updateMany(const std::vector<std::int64_t>& t, const std::vector<double>& v) {
  if (t.size() != v.size())
    throw std::invalid_argument("updateModel: " + std::to_string(t.size()) + " times but " + std::to_string(v.size()) +
                                " values");
  std::int64_t prev = calls_ > 0 ? last_call_time_ : -1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] < 0 || t[i] <= prev)
      throw std::invalid_argument("updateModel: time " + std::to_string(t[i]) + " at position " + std::to_string(i) +
                                  (t[i] < 0 ? " is negative" : " does not increase"));
    prev = t[i];
  }
  // The parameters are estimated again at most once a batch, at its end: a batch given in one
  // call is fitted as one call on those values.
  struct DeferScope {
    OnlinePredictor& m;
    ~DeferScope() { m.defer_reestimate_ = false; }
  } defer{*this};
  defer_reestimate_ = true;
  const bool pending = initialized_ && refit_target_ > 0;
  if (!algo_->fits_whole_batch() || (initialized_ && !pending)) {
    for (std::size_t i = 0; i < t.size(); ++i) updateModel(t[i], v[i]);
    defer_reestimate_ = false;
    maybe_reestimate();
    return;
  }
  // The batch is fitted as a whole: buffered to its end, then one fit on all of it. A
  // provisional fit's refit that comes due within the batch waits for its end alike.
  struct BatchScope {
    bool& flag;
    ~BatchScope() { flag = false; }
  } scope{in_batch_};
  in_batch_ = true;
  for (std::size_t i = 0; i < t.size(); ++i) updateModel(t[i], v[i]);
  in_batch_ = false;
  defer_reestimate_ = false;
  if (pending) {
    if (refit_target_ > 0 && !refit_cut_.pending() && refit_cut_.seen >= refit_target_) refit(/*batch_end=*/true);
    maybe_reestimate();
    return;
  }
  if (!initialized_ && buffer_start_ >= 0 && !buffer_cut_.pending() && buffer_.size() >= algo_->batch_fit_size())
    initialise_from_buffer(/*batch_end=*/true);
  else
    maybe_reestimate();
}

std::int64_t OnlinePredictor::trainingValuesNeeded() const {
  if (initialized_) return 0;
  const std::size_t n = algo_->next_fit_size();
  return n >= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(n);
}

void OnlinePredictor::ingest(std::int64_t t, double v) {
  last_time_ = t;
  if (initialized_) {
    advance(v);
    keep_row(v);
    if (refit_target_ > 0) keep_for_refit(t, v);
    maybe_reestimate();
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
  if (buffer_start_ < 0 || buffer_.size() < algo_->next_fit_size() || in_batch_ || buffer_cut_.pending()) return;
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

std::size_t OnlinePredictor::pending_refit_cap() const {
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
    if (!in_batch_) refit(/*batch_end=*/false);
  } else if (refit_rows_.size() > pending_refit_cap()) {
    drop_refit();  // values too sparse to reach the size within a bounded window: the fit stays
  }
}

void OnlinePredictor::refit(bool batch_end) {
  // The rows kept are trained on afresh, as a model given them alone would be: the fit, its
  // replay and the realised errors of that replay replace the provisional fit's. Should no fit
  // come of them, the provisional fit stays, final now.
  OnlinePredictor fresh(algo_->clone());
  fresh.buffer_ = std::move(refit_rows_);
  fresh.buffer_start_ = refit_start_ >= 0 ? refit_start_ : initial_time_;
  drop_refit();
  fresh.initialise_from_buffer(batch_end, /*refitting=*/true);
  if (!fresh.initialized_) return;
  adopt(fresh, /*merge=*/false);
  initial_time_ = fresh.initial_time_;
  // The history starts again at the rows the refit was made on.
  rows_ = fresh.rows_;
  fit_rows_ = fresh.fit_rows_;
  retry_rows_ = 0;
}

void OnlinePredictor::adopt(OnlinePredictor& fresh, bool merge) {
  algo_ = std::move(fresh.algo_);
  replayed_ = fresh.replayed_;
  steps_ = fresh.steps_;
  paths_ = std::move(fresh.paths_);
  origins_ = std::move(fresh.origins_);
  next_one_step_ = fresh.next_one_step_;
  last_one_step_ = fresh.last_one_step_;
  if (merge) {
    // The errors realised before the rows the new fit replayed keep their share of the sums:
    // the counts go on, and the sums hold the new fit's errors on the rows it learnt from.
    for (std::size_t k = 0; k < sum_sq_.size(); ++k) {
      const std::int64_t old_n = count_[k], new_n = fresh.count_[k];
      if (old_n > new_n && std::isfinite(sum_sq_[k])) {
        sum_sq_[k] = fresh.sum_sq_[k] + sum_sq_[k] * (static_cast<double>(old_n - new_n) / static_cast<double>(old_n));
      } else {
        sum_sq_[k] = fresh.sum_sq_[k];
        count_[k] = new_n;
      }
    }
  } else {
    sum_sq_ = std::move(fresh.sum_sq_);
    count_ = std::move(fresh.count_);
  }
  recent_ = std::move(fresh.recent_);
  recent_head_ = std::move(fresh.recent_head_);
  recent_sum_ = std::move(fresh.recent_sum_);
  recent_n_ = std::move(fresh.recent_n_);
  kept_ = std::move(fresh.kept_);
  kept_head_ = fresh.kept_head_;
}

void OnlinePredictor::keep_row(double v) {
  const std::size_t cap = algo_->refit_cap();
  if (cap == 0) return;
  if (rows_ < std::numeric_limits<std::int64_t>::max()) ++rows_;
  const double x = std::isfinite(v) ? v : kNaN;
  if (kept_.size() < cap && kept_head_ == 0) {
    kept_.push_back(x);
    return;
  }
  kept_[kept_head_] = x;
  kept_head_ = (kept_head_ + 1) % kept_.size();
}

std::vector<double> OnlinePredictor::kept_rows() const {
  std::vector<double> out;
  out.reserve(kept_.size());
  out.insert(out.end(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_head_), kept_.end());
  out.insert(out.end(), kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept_head_));
  return out;
}

void OnlinePredictor::set_kept(std::span<const double> rows) {
  const std::size_t cap = algo_->refit_cap();
  const std::size_t take = std::min(cap, rows.size());
  kept_.assign(rows.end() - static_cast<std::ptrdiff_t>(take), rows.end());
  for (double& x : kept_)
    if (!std::isfinite(x)) x = kNaN;
  kept_head_ = 0;
}

void OnlinePredictor::maybe_reestimate() {
  if (!initialized_ || defer_reestimate_ || fit_rows_ <= 0 || kept_.empty()) return;
  // An estimate waiting for rows is due once they have come, else once the history has doubled.
  if (retry_rows_ > 0 ? retry_rows_ > rows_ : rows_ / 2 < fit_rows_) return;
  reestimate();
}

std::size_t OnlinePredictor::values_short_after_outage() const {
  const std::size_t size = algo_->head_size();
  if (size == 0) return 0;
  // The observed values after the last run of at least `size` missing rows, and those between it
  // and the run before it (or the first row kept).
  std::size_t run = 0, after = 0, before = 0;
  bool outage = false;
  for (double v : kept_rows()) {
    if (std::isfinite(v)) {
      ++after;
      run = 0;
      continue;
    }
    if (++run == size) {
      before = after;
      after = 0;
      outage = true;
    }
  }
  if (!outage || before < size || after >= size) return 0;
  return size - after;
}

void OnlinePredictor::reestimate() {
  // A fresh copy of the algorithm is given the rows kept, as in one call: it is fitted on all of
  // them (as a batch for an algorithm that fits batches as a whole), replays them and takes the
  // state at the last row. The time bookkeeping goes on; should no fit come of the rows, the
  // current fit stays until the history has doubled again.
  auto algo = algo_->clone();
  algo->reset();
  OnlinePredictor fresh(std::move(algo));
  // The rows are buffered as given: rows before the first observed one hold nothing, and a head
  // before an outage is left out as it would be in one call.
  std::size_t given = 0;
  for (double v : kept_rows()) {
    if (fresh.buffer_.empty() && !std::isfinite(v)) continue;
    fresh.buffer_row(initial_time_, v);
    ++given;
  }
  const bool head_left_out = fresh.buffer_.size() < given;
  // A head before an outage waiting for the rows after it: one call would fit nothing yet
  // either, and the estimate is tried again once those rows could reach the size.
  retry_rows_ = 0;
  if (fresh.buffer_cut_.pending()) {
    const std::size_t size = fresh.algo_->head_size(), seen = fresh.buffer_cut_.cut_seen;
    retry_rows_ = rows_ + static_cast<std::int64_t>(size > seen + 1 ? size - seen : 1);
    return;
  }
  // Values that reached the size before a run of missing rows as long as it, with fewer than the
  // size after it: a fit now would learn little more than the one in force, and would be kept
  // until the history doubles again, while the values after the outage could still stand alone.
  // The estimate waits until they reach the size (values after that run never reaching it before
  // the next such run count together with those before, as in one call).
  if (const std::size_t wait = values_short_after_outage(); wait > 0) {
    retry_rows_ = rows_ + static_cast<std::int64_t>(wait);
    return;
  }
  // Fewer rows than a fit waits for (a head left out): one call would fit nothing yet either.
  const bool batch = algo_->fits_whole_batch();
  if (fresh.buffer_.empty() ||
      fresh.buffer_.size() < (batch ? fresh.algo_->batch_fit_size() : fresh.algo_->next_fit_size())) {
    fit_rows_ = rows_;
    return;
  }
  fresh.buffer_start_ = initial_time_;
  fresh.initialise_from_buffer(/*batch_end=*/batch, /*refitting=*/false);
  fit_rows_ = rows_;
  if (!fresh.initialized_) return;
  adopt(fresh, /*merge=*/true);
  // A head left out: the history starts again at the rows after the outage, as it does for a
  // model given only those, and is estimated again when it reaches the next doubling of the
  // training size, as such a model fed value by value would be (a fit on just the rows the head
  // waited for is not kept until they have doubled).
  if (head_left_out) {
    rows_ = fresh.rows_;
    fit_rows_ = rows_;
    const std::int64_t size = static_cast<std::int64_t>(std::min<std::size_t>(algo_->training_size(), std::size_t{1} << 40));
    if (size > 0 && rows_ >= size) {
      std::int64_t step = size;
      while (step <= rows_ / 2) step *= 2;
      fit_rows_ = step;
    }
  }
  // A fit on rows that hold fewer observed values than its size is provisional, as in one call.
  refit_target_ = fresh.refit_target_;
  refit_window_ = fresh.refit_window_;
  refit_start_ = fresh.refit_target_ > 0 ? -1 : refit_start_;
  refit_rows_ = std::move(fresh.refit_rows_);
  refit_cut_ = fresh.refit_cut_;
  refit_cut_time_ = fresh.refit_cut_time_;
}

void OnlinePredictor::initialise_from_buffer(bool batch_end, bool refitting) {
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
  for (std::size_t i = 0; i < training.size(); ++i) advance(training[i], scored.empty() || scored[i]);
  replayed_ = count_[0];
  // The history from the first observed row: kept for the next estimate of the parameters.
  {
    const std::span<const double> rows = std::span<const double>(buffer_).subspan(leading_missing(buffer_));
    set_kept(rows);
    rows_ = fit_rows_ = static_cast<std::int64_t>(rows.size());
  }
  // A first fit made in an outage after values that reached the size is estimated again once the
  // values after it do, rather than kept until the outage's rows have doubled the history.
  retry_rows_ = 0;
  if (!refitting)
    if (const std::size_t wait = values_short_after_outage(); wait > 0) retry_rows_ = rows_ + static_cast<std::int64_t>(wait);
  const std::int64_t start = buffer_start_;
  clear_buffer();
  buffer_start_ = start;
}

void OnlinePredictor::record_predictions() {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  if (H >= 2 && steps_ % static_cast<std::int64_t>(stride_) == 0) {
    const std::size_t slot = static_cast<std::size_t>(steps_ / static_cast<std::int64_t>(stride_)) % slots_;
    std::span<double> path(paths_.data() + slot * H, H);
    algo_->predict_path(path);
    origins_[slot] = steps_;
    next_one_step_ = path[0];
  } else {
    next_one_step_ = algo_->predict(1);
  }
}

void OnlinePredictor::add_error(std::size_t k, double e2) {
  sum_sq_[k] += e2;
  if (count_[k] < std::numeric_limits<std::int64_t>::max()) ++count_[k];
  if (full_history_) return;
  const std::size_t cap = ring_capacity(k), off = ring_offset(k);
  std::size_t& head = recent_head_[k];
  double& cell = recent_[off + head];
  if (std::isnan(cell)) {
    ++recent_n_[k];
  } else {
    recent_sum_[k] -= cell;
  }
  cell = e2;
  recent_sum_[k] += e2;
  head = (head + 1) % cap;
  // Summed afresh once per turn, which drops the rounding the subtractions accumulated, and when
  // an error that overflowed to +inf has left the window (inf - inf is NaN).
  if (head == 0 || std::isnan(recent_sum_[k])) {
    double acc = 0.0;
    for (std::size_t i = 0; i < cap; ++i)
      if (!std::isnan(recent_[off + i])) acc += recent_[off + i];
    recent_sum_[k] = acc;
  }
}

void OnlinePredictor::advance(double v, bool scored) {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  const std::int64_t step = ++steps_;
  last_one_step_ = next_one_step_;
  if (scored && std::isfinite(v)) {
    if (std::isfinite(last_one_step_)) add_error(0, (v - last_one_step_) * (v - last_one_step_));
    for (std::size_t j = 0; j < origins_.size(); ++j) {
      const std::int64_t o = origins_[j];
      if (o < 0) continue;
      const std::int64_t h = step - o;
      if (h < 2 || h > static_cast<std::int64_t>(H)) continue;
      const double p = paths_[j * H + static_cast<std::size_t>(h - 1)];
      if (std::isfinite(p)) add_error(static_cast<std::size_t>(h - 1), (v - p) * (v - p));
    }
  }
  algo_->update(v);
  record_predictions();
}

double OnlinePredictor::realised_rmse(int h) const {
  if (h < 1 || h > horizon_) return kNaN;
  const std::size_t k = static_cast<std::size_t>(h - 1);
  if (full_history_) return count_[k] >= 2 ? std::sqrt(sum_sq_[k] / static_cast<double>(count_[k])) : kNaN;
  return recent_n_[k] >= 2 ? std::sqrt(std::max(recent_sum_[k], 0.0) / static_cast<double>(recent_n_[k])) : kNaN;
}

double OnlinePredictor::sigma1() const {
  const double own = own_sigma1_of_history();
  return std::isfinite(own) ? own : algo_->own_sigma1();
}

double OnlinePredictor::own_sigma1_of_history() const {
  if (!full_history_) return realised_rmse(1);
  // The in-sample part of the history lost the degrees of freedom of the fitted quantities,
  // and a forecast made from estimated quantities errs by their estimation error as well: on
  // average k / n of the one-step variance (the mean leverage of k fitted quantities).
  const std::int64_t k = std::min<std::int64_t>(algo_->estimated_count(), replayed_);
  const std::int64_t dof = count_[0] - k;
  if (dof < 2) return kNaN;
  const double leverage = static_cast<double>(k) / static_cast<double>(count_[0]);
  return std::sqrt(sum_sq_[0] / static_cast<double>(dof) * (1.0 + leverage));
}

double OnlinePredictor::getAverageInterval() const {
  if (calls_ < 2) return -1.0;
  return static_cast<double>(last_call_time_ - first_call_time_) / static_cast<double>(calls_ - 1);
}

std::int64_t OnlinePredictor::horizon_of(double t) const {
  if (!initialized_ || !std::isfinite(t)) return kNoHorizon;
  const double avg = getAverageInterval();
  if (!(avg > 0.0)) return t == static_cast<double>(last_time_) ? 0 : kNoHorizon;
  const double h = std::round((t - static_cast<double>(last_time_)) / avg);
  if (h > static_cast<double>(kMaxHorizon)) return kNoHorizon;
  return static_cast<std::int64_t>(std::max(h, -1.0));
}

double OnlinePredictor::forecastAt(double t) const {
  const std::int64_t h = horizon_of(t);
  if (h == kNoHorizon || h < 0) return kNaN;
  if (h == 0) return last_one_step_;
  return algo_->predict(static_cast<int>(h));
}

std::vector<double> OnlinePredictor::forecastMany(std::span<const double> t) const {
  std::vector<double> out(t.size(), kNaN);
  std::vector<std::int64_t> hs(t.size());
  std::int64_t hmax = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    hs[i] = horizon_of(t[i]);
    if (hs[i] != kNoHorizon) hmax = std::max(hmax, hs[i]);
  }
  std::vector<double> path(static_cast<std::size_t>(hmax));
  if (hmax > 0) algo_->predict_path(path);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::int64_t h = hs[i];
    if (h == kNoHorizon || h < 0) continue;
    out[i] = h == 0 ? last_one_step_ : path[static_cast<std::size_t>(h - 1)];
  }
  return out;
}

std::pair<double, double> OnlinePredictor::boundsAt(double t, double confidence) const {
  if (!(confidence > 0.0 && confidence < 1.0))
    throw std::invalid_argument("boundsAt: the confidence must lie strictly between 0 and 1, got " +
                                std::to_string(confidence));
  const std::int64_t h = horizon_of(t);
  const double f = forecastAt(t);
  const double s = sigma1();
  const double v = h == kNoHorizon || h < 0 ? kNaN : algo_->variance_factor(static_cast<int>(std::max<std::int64_t>(h, 1)));
  if (!std::isfinite(f) || !std::isfinite(s) || !std::isfinite(v)) return {-kInf, kInf};
  const double z = boost::math::quantile(boost::math::normal_distribution<double>(), 0.5 + confidence / 2.0);
  const double w = z * s * std::sqrt(v);
  return {f - w, f + w};
}

double OnlinePredictor::errorAt(double t) const {
  const std::int64_t h0 = horizon_of(t);
  if (h0 == kNoHorizon || h0 < 0) return kNaN;
  const int h = static_cast<int>(std::max<std::int64_t>(h0, 1));
  if (h <= horizon_) {
    const double r = realised_rmse(h);
    if (std::isfinite(r)) return r;
  }
  const double s = sigma1(), v = algo_->variance_factor(h);
  return std::isfinite(s) && std::isfinite(v) ? s * std::sqrt(v) : kNaN;
}

std::string OnlinePredictor::toString() const {
  std::ostringstream o;
  o << "OnlinePredictor(algorithm=" << algo_->describe() << ", initialized=" << (initialized_ ? "true" : "false")
    << ", updates=" << calls_ << ", error horizon=" << horizon_;
  if (interp_) o << ", interpolator=" << interp_->describe();
  o << ")";
  return o.str();
}

ModelState OnlinePredictor::save() const {
  ModelState st;
  st.kind = "online_predictor";
  // Version 3 added a provisional fit's pending refit, version 4 the rows kept for the next
  // estimate of the parameters (and a flag for the pending refit).
  st.version = 4;
  st.ints = {horizon_, full_history_, static_cast<std::int64_t>(window_), first_call_time_, last_call_time_, calls_,
             initial_time_, last_time_, buffer_start_, initialized_, steps_,
             static_cast<std::int64_t>(buffer_.size()), interp_ != nullptr, replayed_};
  st.ints.insert(st.ints.end(), count_.begin(), count_.end());
  st.ints.insert(st.ints.end(), origins_.begin(), origins_.end());
  for (std::size_t h : recent_head_) st.ints.push_back(static_cast<std::int64_t>(h));
  st.reals = {last_one_step_, next_one_step_};
  st.reals.insert(st.reals.end(), buffer_.begin(), buffer_.end());
  st.reals.insert(st.reals.end(), paths_.begin(), paths_.end());
  st.reals.insert(st.reals.end(), sum_sq_.begin(), sum_sq_.end());
  st.reals.insert(st.reals.end(), recent_.begin(), recent_.end());
  st.ints.push_back(refit_target_ > 0);
  if (refit_target_ > 0) {
    st.ints.insert(st.ints.end(), {static_cast<std::int64_t>(refit_target_), static_cast<std::int64_t>(refit_window_),
                                   refit_start_, static_cast<std::int64_t>(refit_rows_.size())});
    st.reals.insert(st.reals.end(), refit_rows_.begin(), refit_rows_.end());
  }
  st.ints.insert(st.ints.end(), {rows_, fit_rows_, static_cast<std::int64_t>(kept_.size()), buffer_cut_time_,
                                 refit_cut_time_, retry_rows_});
  const std::vector<double> kept = kept_rows();
  st.reals.insert(st.reals.end(), kept.begin(), kept.end());
  st.children.push_back(algo_->save());
  if (interp_) st.children.push_back(interp_->save());
  return st;
}

std::unique_ptr<OnlinePredictor> OnlinePredictor::load(const ModelState& st) {
  // Version 1 kept the whole H x H table of pending predictions and an H x window table of
  // recent errors; it is read and converted.
  StateCursor c(st, "online_predictor", 4);
  const bool v1 = c.version() == 1;
  const std::int64_t H = c.integer_in(1, kMaxErrorHorizon);
  const bool full = c.flag();
  const std::int64_t window = c.integer_in(10, kMaxErrorHorizon);
  if (window != std::max<std::int64_t>(H, 10)) c.fail("error window does not match the horizon");
  const std::int64_t first_call = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t last_call = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t calls = c.integer_in(0, std::int64_t{1} << 62);
  const std::int64_t initial_time = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t last_time = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t buffer_start = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const bool initialized = c.flag();
  const std::int64_t head_or_steps = v1 ? c.integer_in(0, H - 1) : c.integer_in(0, std::int64_t{1} << 62);
  const std::int64_t buffer_size = c.integer_in(0, static_cast<std::int64_t>(st.reals.size()));
  const bool has_interp = c.flag();
  const std::int64_t replayed = c.integer_in(0, std::int64_t{1} << 62);
  if ((calls == 0) != (first_call < 0) || last_call < first_call || (calls == 1 && last_call != first_call))
    c.fail("inconsistent update times");
  // Update times increase strictly: no more calls than whole ticks from the first to the last.
  if (calls > 0 && calls - 1 > last_call - first_call) c.fail("more updates than times between the first and the last");
  if (initialized && buffer_size != 0) c.fail("an initialised model keeps no training buffer");
  std::vector<std::int64_t> counts(static_cast<std::size_t>(H));
  for (auto& v : counts) v = c.integer_in(0, std::int64_t{1} << 62);
  // The layout this horizon has now.
  auto algo = load_algorithm(c.child());
  if (algo->error_horizon() != H || algo->use_full_error_history() != full)
    c.fail("error settings differ from the algorithm's");
  if (initialized != algo->fitted()) c.fail("initialisation differs from the algorithm's");
  std::unique_ptr<OnlineInterpolator> interp;
  if (has_interp) interp = load_interpolator(c.child());
  auto m = std::make_unique<OnlinePredictor>(std::move(algo), std::move(interp));
  const std::size_t Hs = static_cast<std::size_t>(H);
  if (v1) {
    if (H * H > static_cast<std::int64_t>(st.reals.size()) || window * H > static_cast<std::int64_t>(st.reals.size()))
      c.fail("fewer real fields than the counts announce");
  } else {
    const std::size_t needed = m->paths_.size() + Hs + m->recent_.size();
    if (needed > st.reals.size()) c.fail("fewer real fields than the counts announce");
  }
  std::vector<std::int64_t> origins;
  if (!v1) {
    origins.resize(m->origins_.size());
    for (std::size_t j = 0; j < origins.size(); ++j) {
      origins[j] = c.integer_in(-1, head_or_steps);
      if (origins[j] >= 0 && (origins[j] % static_cast<std::int64_t>(m->stride_) != 0 ||
                              static_cast<std::size_t>(origins[j] / static_cast<std::int64_t>(m->stride_)) % m->slots_ != j))
        c.fail("a pending forecast path sits in the wrong slot");
    }
  }
  const std::size_t heads_n = v1 ? Hs : m->recent_head_.size();
  std::vector<std::size_t> heads(heads_n);
  for (std::size_t k = 0; k < heads_n; ++k)
    heads[k] = static_cast<std::size_t>(c.integer_in(0, static_cast<std::int64_t>(v1 ? window : m->ring_capacity(k)) - 1));
  const double last_one_step = c.real();
  const double next_one_step = v1 ? kNaN : c.real();
  auto buffer = c.reals(static_cast<std::size_t>(buffer_size));
  auto paths = c.reals(v1 ? Hs * Hs : m->paths_.size());
  auto sums = c.reals(Hs);
  auto recent = c.reals(v1 ? static_cast<std::size_t>(window) * Hs : m->recent_.size());
  if (c.version() == 3 || (c.version() >= 4 && c.flag())) {
    // A provisional fit's pending refit: its size, the rows kept for it and the first one's time.
    if (!initialized) c.fail("a pending refit belongs to an initialised model");
    const std::int64_t target = c.integer_in(1, std::int64_t{1} << 40);
    m->refit_target_ = static_cast<std::size_t>(target);
    m->refit_window_ = static_cast<std::size_t>(c.integer_in(target, std::int64_t{1} << 40));
    m->refit_start_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
    const std::int64_t kept = c.integer_in(0, static_cast<std::int64_t>(m->pending_refit_cap()));
    m->refit_rows_ = c.reals(static_cast<std::size_t>(kept));
    for (std::size_t i = 0; i < m->refit_rows_.size(); ++i) {
      const double v = m->refit_rows_[i];
      if (std::isinf(v)) c.fail("an infinite kept value");
      if (m->refit_cut_.add(std::isfinite(v), i + 1, m->refit_window_)) c.fail("kept rows hold a head their outage drops");
    }
    if (!m->refit_rows_.empty() && !std::isfinite(m->refit_rows_.front())) c.fail("kept rows start with a missing one");
    if (!m->refit_cut_.pending() && m->refit_cut_.seen >= m->refit_target_)
      c.fail("a pending refit holds the values it waits for");
    // Saved before a head before an outage waited for the rows after it: such kept rows ended
    // before the run.
    if (c.version() == 3 && m->refit_cut_.pending()) c.fail("kept rows end in a run the size drops");
  }
  // The constructor reset the algorithm's state: restore it (the rows kept depend on its fit).
  m->algo_ = load_algorithm(st.children[0]);
  if (c.version() >= 4) {
    // The rows kept for the next estimate of the parameters and the history's rows.
    m->rows_ = c.integer_in(0, std::numeric_limits<std::int64_t>::max());
    m->fit_rows_ = c.integer_in(0, m->rows_);
    const std::int64_t kept = c.integer_in(0, std::min<std::int64_t>(m->rows_, static_cast<std::int64_t>(
                                                                         std::min<std::size_t>(m->algo_->refit_cap(), std::size_t{1} << 40))));
    if (!initialized && (m->rows_ != 0 || kept != 0)) c.fail("rows kept by a model not initialised");
    m->kept_ = c.reals(static_cast<std::size_t>(kept));
    for (double v : m->kept_)
      if (std::isinf(v)) c.fail("an infinite kept value");
    // The times of the first observed rows after marked runs (-1: none yet).
    m->buffer_cut_time_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
    m->refit_cut_time_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
    if (m->refit_cut_.cut_seen > 0 && m->refit_cut_time_ < 0) c.fail("a marked run's rows have no time");
    m->retry_rows_ = c.integer_in(0, std::numeric_limits<std::int64_t>::max());
  } else if (initialized) {
    // Saved before the parameters were estimated again: the history from here is kept, and the
    // next estimate comes once it has doubled the updates filtered so far (the values scored
    // since initialisation; a version 1 state kept no count of its updates).
    m->rows_ = m->fit_rows_ = std::max<std::int64_t>({v1 ? 0 : head_or_steps, counts[0], 1});
  }
  c.end();
  // A squared error of values near the largest double overflows to +inf, which a saved model keeps.
  for (double s : sums)
    if (!(s >= 0.0)) c.fail("error sums must be >= 0");
  for (double r : recent)
    if (!std::isnan(r) && !(r >= 0.0)) c.fail("recent errors must be >= 0 or empty (nan)");
  if (has_interp) m->interp_ = load_interpolator(st.children[1]);
  m->first_call_time_ = first_call;
  m->last_call_time_ = last_call;
  m->calls_ = calls;
  m->initial_time_ = initial_time;
  m->last_time_ = last_time;
  m->buffer_start_ = buffer_start;
  m->initialized_ = initialized;
  m->replayed_ = replayed;
  // The observed values held, the missing rows after the last one (none before the first) and
  // a head before an outage.
  // (An earlier version's buffer under a larger head size than it had: the rows stay.)
  for (std::size_t i = leading_missing(buffer); i < buffer.size(); ++i)
    if (m->buffer_cut_.add(std::isfinite(buffer[i]), i + 1, m->algo_->head_size())) {
      if (c.version() >= 4) c.fail("the training rows hold a head their outage drops");
      m->buffer_cut_.dropped();
    }
  if (m->buffer_cut_.cut_seen > 0 && m->buffer_cut_time_ < 0) c.fail("a marked run's rows have no time");
  m->buffer_ = std::move(buffer);
  m->last_one_step_ = last_one_step;
  m->sum_sq_ = std::move(sums);
  m->count_ = std::move(counts);
  if (!v1) {
    m->steps_ = head_or_steps;
    m->next_one_step_ = next_one_step;
    m->paths_ = std::move(paths);
    m->origins_ = std::move(origins);
    m->recent_ = std::move(recent);
    m->recent_head_ = std::move(heads);
  } else {
    // Pending paths: row (head - 1 - j) mod H was made j updates before the last one.
    const std::size_t head = static_cast<std::size_t>(head_or_steps);
    const std::int64_t stride = static_cast<std::int64_t>(m->stride_);
    m->steps_ = stride * static_cast<std::int64_t>(m->slots_);
    if (initialized) m->next_one_step_ = paths[((head + Hs - 1) % Hs) * Hs];
    if (Hs >= 2 && initialized) {
      for (std::size_t j = 0; j < Hs; ++j) {
        const std::int64_t origin = m->steps_ - static_cast<std::int64_t>(j);
        if (origin % stride != 0) continue;
        const std::size_t slot = static_cast<std::size_t>(origin / stride) % m->slots_;
        const std::size_t row = (head + Hs - 1 - j) % Hs;
        std::copy_n(paths.begin() + static_cast<std::ptrdiff_t>(row * Hs), Hs,
                    m->paths_.begin() + static_cast<std::ptrdiff_t>(slot * Hs));
        m->origins_[slot] = origin;
      }
    }
    if (!full) {  // the newest recent errors of each horizon, oldest first
      for (std::size_t k = 0; k < Hs; ++k) {
        const std::size_t w = static_cast<std::size_t>(window);
        const std::size_t cap = m->ring_capacity(k), off = m->ring_offset(k);
        const std::size_t take = std::min(cap, w);
        for (std::size_t i = 0; i < take; ++i)
          m->recent_[off + i] = recent[k * w + (heads[k] + w - take + i) % w];
        m->recent_head_[k] = take % cap;
      }
    }
  }
  if (!full) {
    for (std::size_t k = 0; k < Hs; ++k) {
      double acc = 0.0;
      std::int64_t n = 0;
      for (std::size_t i = 0; i < m->ring_capacity(k); ++i) {
        const double e2 = m->recent_[m->ring_offset(k) + i];
        if (!std::isnan(e2)) { acc += e2; ++n; }
      }
      m->recent_sum_[k] = acc;
      m->recent_n_[k] = n;
    }
  }
  return m;
}

// ---- list texts ---------------------------------------------------------------------------

namespace {

struct Token {
  std::string_view text;
  std::size_t pos;
};

[[noreturn]] void bad(std::string_view what, std::size_t pos) {
  throw std::invalid_argument("bulkTrain: " + std::string(what) + " at position " + std::to_string(pos));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<Token> split_list(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '[') bad("expected '['", i);
  ++i;
  std::vector<Token> out;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i < s.size() && s[i] == ']') {
    ++i;
  } else {
    for (;;) {
      while (i < s.size() && is_space(s[i])) ++i;
      const std::size_t start = i;
      int depth = 0;
      while (i < s.size() && (depth > 0 || (s[i] != ',' && s[i] != ']'))) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')') { if (--depth < 0) bad("unbalanced ')'", i); }
        ++i;
      }
      if (i >= s.size()) bad("missing ']'", i);
      std::size_t end = i;
      while (end > start && is_space(s[end - 1])) --end;
      if (end == start) bad("empty element", start);
      out.push_back({s.substr(start, end - start), start});
      if (s[i] == ']') { ++i; break; }
      ++i;  // ','
    }
  }
  while (i < s.size() && is_space(s[i])) ++i;
  if (i != s.size()) bad("unexpected text after ']'", i);
  return out;
}

bool numpy_numeric_type(std::string_view t) {
  static constexpr std::string_view kTypes[] = {
      "float64", "float32", "float16", "longdouble", "double", "single", "half", "int64", "int32", "int16", "int8",
      "uint64",  "uint32",  "uint16",  "uint8",      "intc",   "uintc",  "intp", "uintp", "int_",  "longlong",
      "ulonglong", "short", "ushort", "byte", "ubyte", "bool", "bool_"};
  return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
}

// Unwraps np.<type>(x) and reads booleans; returns the inner literal or sets `boolean`.
std::string_view unwrap(const Token& tok, int& boolean) {
  std::string_view t = tok.text;
  boolean = -1;
  if (t == "True" || t == "np.True_") { boolean = 1; return t; }
  if (t == "False" || t == "np.False_") { boolean = 0; return t; }
  if (t.starts_with("np.") || t.starts_with("numpy.")) {
    const std::size_t open = t.find('(');
    if (open == std::string_view::npos || t.back() != ')') bad("unsupported token '" + std::string(t) + "'", tok.pos);
    const std::string_view type = t.substr(t.find('.') + 1, open - t.find('.') - 1);
    if (!numpy_numeric_type(type)) bad("unsupported numpy type '" + std::string(type) + "'", tok.pos);
    std::string_view inner = t.substr(open + 1, t.size() - open - 2);
    while (!inner.empty() && is_space(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && is_space(inner.back())) inner.remove_suffix(1);
    if (inner == "True") { boolean = 1; return inner; }
    if (inner == "False") { boolean = 0; return inner; }
    return inner;
  }
  return t;
}

double read_double(const Token& tok) {
  int boolean;
  std::string_view t = unwrap(tok, boolean);
  if (boolean >= 0) return boolean;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Only Python's spellings of the special values: nan, inf, -inf.
  std::string_view body = t.starts_with("-") ? t.substr(1) : t;
  if (body == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (body == "inf") return t.starts_with("-") ? -kInf : kInf;
  double v = 0.0;
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
    bad("bad number '" + std::string(tok.text) + "'", tok.pos);
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflowing literals become infinities, underflowing ones zero, as Python's float() does.
    const bool neg = t.starts_with("-");
    const std::size_t e = t.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && t.substr(e + 1).starts_with("-");
    if (r.ptr == t.data() + t.size()) return tiny ? (neg ? -0.0 : 0.0) : (neg ? -kInf : kInf);
  }
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) bad("bad number '" + std::string(tok.text) + "'", tok.pos);
  return v;
}

std::int64_t read_time(const Token& tok) {
  int boolean;
  std::string_view t = unwrap(tok, boolean);
  if (boolean >= 0) return boolean;
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return v;
  const double d = read_double(tok);
  if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e18)
    bad("time '" + std::string(tok.text) + "' is not a whole number", tok.pos);
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::vector<double> parse_number_list(std::string_view text) {
  const auto toks = split_list(text);
  std::vector<double> out;
  out.reserve(toks.size());
  for (const auto& t : toks) out.push_back(read_double(t));
  return out;
}

std::vector<std::int64_t> parse_time_list(std::string_view text) {
  const auto toks = split_list(text);
  std::vector<std::int64_t> out;
  out.reserve(toks.size());
  for (const auto& t : toks) out.push_back(read_time(t));
  return out;
}

void bulk_train(OnlinePredictor& model, std::string_view times, std::string_view values) {
  const auto t = parse_time_list(times);
  const auto v = parse_number_list(values);
  if (t.size() != v.size())
    throw std::invalid_argument("bulkTrain: " + std::to_string(t.size()) + " times but " + std::to_string(v.size()) +
                                " values; the lists differ from position " + std::to_string(std::min(t.size(), v.size())));
  model.updateMany(t, v);
}

}  // namespace quilta::engine::forecast
