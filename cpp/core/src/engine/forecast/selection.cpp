#include "quilta/engine/forecast/selection.hpp"
#include "quilta/engine/forecast/bats.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/holt_winters.hpp"

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kCandidateNames[] = {"drift", "naive", "ses", "damped holt", "holt-winters", "arima"};
}  // namespace

DriftAlgorithm::DriftAlgorithm(std::int64_t min_training, bool drift, int error_horizon)
    : min_(std::max<std::int64_t>(min_training, drift ? 2 : 1)),
      drift_(drift),
      horizon_(checked_error_horizon(error_horizon, "DriftAlgorithm")) {}

bool DriftAlgorithm::try_fit(std::span<const double> y) {
  n_ = static_cast<std::int64_t>(y.size());
  std::size_t first = 0, last = y.size();
  while (first < y.size() && !std::isfinite(y[first])) ++first;
  while (last > first && !std::isfinite(y[last - 1])) --last;
  if (first == last) return false;
  slope_ = drift_ && last - first >= 2 ? (y[last - 1] - y[first]) / static_cast<double>(last - 1 - first) : 0.0;
  if (!std::isfinite(slope_)) return false;
  fitted_ = true;
  return true;
}

void DriftAlgorithm::update(double y) {
  if (std::isfinite(y)) last_ = y;
  else if (std::isfinite(last_)) last_ += slope_;
}

double DriftAlgorithm::predict(int h) const { return fitted_ && h >= 1 ? last_ + slope_ * h : kNaN; }

void DriftAlgorithm::predict_path(std::span<double> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = predict(static_cast<int>(i + 1));
}

double DriftAlgorithm::variance_factor(int h) const {
  if (!fitted_ || h < 1) return kNaN;
  // Random walk; the drift estimate adds h^2 / n (Hyndman & Athanasopoulos).
  return drift_ && n_ > 1 ? h * (1.0 + static_cast<double>(h) / static_cast<double>(n_)) : h;
}

void DriftAlgorithm::reset() {
  fitted_ = false;
  slope_ = 0.0;
  last_ = kNaN;
  n_ = 0;
}

std::string DriftAlgorithm::describe() const {
  std::ostringstream o;
  o << (drift_ ? "Drift" : "Naive") << "(";
  if (fitted_) o << "slope=" << slope_; else o << "not fitted";
  o << ")";
  return o.str();
}

ModelState DriftAlgorithm::save() const {
  ModelState st;
  st.kind = "drift";
  st.ints = {min_, drift_, horizon_, fitted_, n_};
  st.reals = {slope_, last_};
  return st;
}

std::unique_ptr<DriftAlgorithm> DriftAlgorithm::load(const ModelState& st) {
  StateCursor c(st, "drift", 1);
  const std::int64_t min = c.integer_in(1, std::int64_t{1} << 40);
  const bool drift = c.flag();
  const int h = static_cast<int>(c.integer_in(1, kMaxErrorHorizon));
  auto a = std::make_unique<DriftAlgorithm>(min, drift, h);
  a->fitted_ = c.flag();
  a->n_ = c.integer_in(0, std::int64_t{1} << 62);
  a->slope_ = c.finite_real();
  a->last_ = c.real();
  if (std::isinf(a->last_)) c.fail("infinite level");
  c.end();
  return a;
}

RegularDynamicSelectionAlgorithm::RegularDynamicSelectionAlgorithm(std::int64_t e, std::int64_t min)
    : horizon_(checked_error_horizon(e, "RegularDynamicSelectionAlgorithm")), min_(min > 0 ? min : 10) {
  next_ = static_cast<std::size_t>(std::max<std::int64_t>(min_, 2));
  make_candidates();
}

RegularDynamicSelectionAlgorithm::RegularDynamicSelectionAlgorithm(const RegularDynamicSelectionAlgorithm& o)
    : Algorithm(o),
      rows_(std::make_shared<KeptRows>(*o.rows_)),
      horizon_(o.horizon_),
      min_(o.min_),
      fitted_(o.fitted_),
      next_(o.next_),
      tick_(o.tick_) {
  for (const auto& c : o.cands_) {
    cands_.push_back(std::make_unique<OnlinePredictor>(*c));
    if (c->shares_rows()) cands_.back()->share_rows(rows_);
  }
}

void RegularDynamicSelectionAlgorithm::share_rows() {
  // The candidates are given the values the selection's own model judged (see WildScreen).
  for (auto& c : cands_) {
    c->share_rows(rows_);
    c->set_screened(false);
  }
}

void RegularDynamicSelectionAlgorithm::make_candidates() {
  cands_.clear();
  const int E = horizon_;
  cands_.push_back(std::make_unique<OnlinePredictor>(std::make_unique<DriftAlgorithm>(min_, true, E)));
  cands_.push_back(std::make_unique<OnlinePredictor>(std::make_unique<DriftAlgorithm>(min_, false, E)));
  HWSettings ses;
  ses.error_horizon = E;
  ses.trend = false;
  ses.seasonal = false;
  ses.training_sample_count = std::max<std::int64_t>(min_, 4);
  cands_.push_back(std::make_unique<OnlinePredictor>(std::make_unique<HWSAlgorithm>(ses)));
  HWSettings holt = ses;
  holt.trend = true;
  holt.damped = true;
  cands_.push_back(std::make_unique<OnlinePredictor>(std::make_unique<HWSAlgorithm>(holt)));
  HWSettings hw;
  hw.error_horizon = E;
  hw.period_picker = RegularFFTPeriodPicker();
  hw.training_season_count = 2;
  hw.min_fit_size = std::max<std::int64_t>(min_, 16);
  cands_.push_back(std::make_unique<OnlinePredictor>(std::make_unique<HWSAlgorithm>(hw)));
  ArimaSettings ar;
  ar.error_horizon = E;
  ar.min_training_data = std::max<std::int64_t>(min_, 30);
  ar.force_model = true;
  cands_.push_back(std::make_unique<OnlinePredictor>(std::make_unique<RegularARIMAAlgorithm>(ar)));
  rows_->clear();
  share_rows();
}

bool RegularDynamicSelectionAlgorithm::try_fit(std::span<const double> y) {
  // Ready as soon as the first candidate is: train fresh copies of the candidates on the data,
  // one at a time, until one initialises. Only readiness is asked here: start() resets the
  // candidates and the replay that follows trains every one of them, so training them all here
  // would fit each twice.
  bool any = false;
  for (const auto& c : cands_) {
    OnlinePredictor probe(*c);
    probe.resetModel();
    std::int64_t t = 0;
    for (double v : y) probe.updateModel(t++, v);
    if (probe.isInitialized()) {
      any = true;
      break;
    }
  }
  if (!any) {
    next_ = y.size() + 1;
    return false;
  }
  fitted_ = true;
  next_ = SIZE_MAX;
  return true;
}

void RegularDynamicSelectionAlgorithm::start() {
  for (auto& c : cands_) c->resetModel();
  rows_->clear();
  tick_ = 0;
}

void RegularDynamicSelectionAlgorithm::update(double y) {
  // The row goes into the shared ring once, up to the largest number of rows a candidate keeps.
  std::size_t cap = 0;
  bool shared = false;
  for (const auto& c : cands_)
    if (c->shares_rows()) {
      shared = true;
      cap = std::max(cap, c->algorithm().refit_cap());
    }
  // Once a run of missing rows has reached what every candidate's fit takes, each has dropped
  // the rows it kept (they went on with their fits): the ring goes, and the rest of the run
  // fills it no more.
  const std::size_t run = std::isfinite(y) || cands_.empty() ? 0 : forget_run();
  if (run > 0 && static_cast<std::uint64_t>(saturating_add(cands_.front()->missing_run(), 1)) >= run) {
    if (rows_->size() > 0) rows_->clear();
  } else if (shared) {
    rows_->push(std::isfinite(y) ? y : kNaN, cap);
  }
  // The row's time is taken however its updates end: a candidate's fit that is interrupted (or
  // fails) leaves the candidates after it without the row, never with a time they have seen.
  struct NextTick {
    std::int64_t& tick;
    ~NextTick() {
      if (tick < OnlinePredictor::kMaxCount) ++tick;
    }
  } next{tick_};
  for (auto& c : cands_) c->updateModel(tick_, y);
}

void RegularDynamicSelectionAlgorithm::begin_call() {
  // The candidates learn value by value as the selection's replay feeds them (their first fits
  // come as one value at a time gives them); what waits for the call's end is their estimates.
  for (auto& c : cands_) c->begin_call(/*whole_batch=*/false);
}

bool RegularDynamicSelectionAlgorithm::end_call(bool finish) {
  // Every candidate leaves the call however it ends: should one's estimate be interrupted (or
  // fail), the candidates after it leave without theirs, as from a call left by an error, and
  // the error goes on to the caller. No candidate is left inside the call, where its state would
  // learn otherwise than its saved state (a call is no part of it).
  std::exception_ptr error;
  for (auto& c : cands_) {
    if (error) {
      c->end_call(/*finish=*/false);
      continue;
    }
    try {
      c->end_call(finish);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
  return finish;
}

std::size_t RegularDynamicSelectionAlgorithm::forget_run() const {
  std::size_t run = 0;
  for (const auto& c : cands_) {
    const std::size_t r = c->algorithm().forget_run();
    if (r == 0) return 0;  // a candidate that never forgets keeps what it learnt
    run = std::max(run, r);
  }
  return run;
}

int RegularDynamicSelectionAlgorithm::best() const {
  int best = -1, first = -1;
  double best_score = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < cands_.size(); ++i) {
    const auto& c = *cands_[i];
    if (!c.isInitialized()) continue;
    if (first < 0) first = static_cast<int>(i);
    double acc = 0.0;
    bool ok = true;
    for (int h = 1; h <= horizon_; ++h) {
      const double r = c.realised_rmse(h);
      if (!std::isfinite(r)) { ok = false; break; }
      acc += r;
    }
    if (ok && acc / horizon_ < best_score) {
      best_score = acc / horizon_;
      best = static_cast<int>(i);
    }
  }
  return best >= 0 ? best : first;
}

double RegularDynamicSelectionAlgorithm::predict(int h) const {
  const int b = best();
  if (b < 0 || h < 1) return kNaN;
  return cands_[static_cast<std::size_t>(b)]->algorithm().predict(h);
}

void RegularDynamicSelectionAlgorithm::predict_path(std::span<double> out) const {
  const int b = best();
  if (b < 0) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  cands_[static_cast<std::size_t>(b)]->algorithm().predict_path(out);
}

double RegularDynamicSelectionAlgorithm::variance_factor(int h) const {
  const int b = best();
  return b < 0 ? kNaN : cands_[static_cast<std::size_t>(b)]->algorithm().variance_factor(h);
}

int RegularDynamicSelectionAlgorithm::estimated_count() const {
  const int b = best();
  return b < 0 ? 0 : cands_[static_cast<std::size_t>(b)]->algorithm().estimated_count();
}

double RegularDynamicSelectionAlgorithm::own_sigma1() const {
  const int b = best();
  return b < 0 ? kNaN : cands_[static_cast<std::size_t>(b)]->sigma1();
}

double RegularDynamicSelectionAlgorithm::model_rmse(int h) const {
  const int b = best();
  return b < 0 ? kNaN : cands_[static_cast<std::size_t>(b)]->realised_rmse(h);
}

void RegularDynamicSelectionAlgorithm::reset() {
  fitted_ = false;
  next_ = static_cast<std::size_t>(std::max<std::int64_t>(min_, 2));
  tick_ = 0;
  for (auto& c : cands_) c->resetModel();
  rows_->clear();
}

std::string RegularDynamicSelectionAlgorithm::describe() const {
  std::ostringstream o;
  o << "RegularDynamicSelectionAlgorithm(error horizon=" << horizon_ << ", min training=" << min_;
  const int b = best();
  if (b >= 0) o << ", using " << kCandidateNames[b] << ": " << cands_[static_cast<std::size_t>(b)]->algorithm().describe();
  else o << ", not fitted";
  o << ")";
  return o.str();
}

ModelState RegularDynamicSelectionAlgorithm::save() const {
  ModelState st;
  st.kind = "selection";
  // Version 2 keeps the candidates' rows once: the newest rows any candidate keeps.
  st.version = 2;
  st.ints = {horizon_, min_, fitted_, next_ == SIZE_MAX ? -1 : static_cast<std::int64_t>(next_), tick_};
  std::size_t kept = 0;
  for (const auto& c : cands_)
    if (c->shares_rows()) kept = std::max(kept, c->kept_count());
  st.ints.push_back(static_cast<std::int64_t>(kept));
  st.reals = rows_->latest(kept);
  for (const auto& c : cands_) st.children.push_back(c->save());
  return st;
}

std::unique_ptr<RegularDynamicSelectionAlgorithm> RegularDynamicSelectionAlgorithm::load(const ModelState& st) {
  // Every field is checked against the others, and the candidates against the settings, before
  // anything is built: the size of what the selection builds follows from its error horizon.
  StateCursor c(st, "selection", 2);
  const std::int64_t e = c.integer_in(1, kMaxErrorHorizon);
  const std::int64_t min = c.integer_in(1, std::int64_t{1} << 40);
  const bool fitted = c.flag();
  const std::int64_t next = c.integer_in(-1, std::int64_t{1} << 40);
  const std::int64_t tick = c.integer_in(0, std::int64_t{1} << 62);
  if (fitted != (next < 0)) c.fail("the fit flag and the next fit size disagree");
  if (!fitted && next < std::max<std::int64_t>(min, 2)) c.fail("the next fit size is below the minimum");
  static constexpr const char* kKinds[] = {"drift", "drift", "hws", "hws", "hws", "arima"};
  constexpr std::size_t kCount = sizeof(kKinds) / sizeof(kKinds[0]);
  if (st.children.size() != kCount) c.fail("wrong number of candidate models");
  for (std::size_t i = 0; i < kCount; ++i) {
    const ModelState& cs = st.children[i];
    if (cs.ints.empty() || cs.ints[0] != e) c.fail("candidate error horizon differs");
    if (cs.children.empty() || cs.children[0].kind != kKinds[i]) c.fail("candidate kinds differ");
  }
  // The candidates' shared rows (version 2).
  auto rows = std::make_shared<KeptRows>();
  if (c.version() >= 2) {
    const std::int64_t kept = c.integer_in(0, std::int64_t{1} << 40);
    const std::vector<double> values = c.reals(static_cast<std::size_t>(kept));
    for (double v : values)
      if (std::isinf(v)) c.fail("an infinite kept value");
    rows->assign(values, values.size());
  }
  std::vector<std::unique_ptr<OnlinePredictor>> loaded;
  for (std::size_t i = 0; i < kCount; ++i) {
    auto m = OnlinePredictor::load(c.child(), rows);
    if (m->getErrorHorizonLength() != e) c.fail("candidate error horizon differs");
    if (m->algorithm().kind() != kKinds[i]) c.fail("candidate kinds differ");
    if (m->getLastTimeUpdated() >= tick) c.fail("candidate times run ahead of the selection");
    m->set_screened(false);
    loaded.push_back(std::move(m));
  }
  c.end();
  auto a = std::make_unique<RegularDynamicSelectionAlgorithm>(e, min);
  a->fitted_ = fitted;
  a->next_ = next < 0 ? SIZE_MAX : static_cast<std::size_t>(next);
  a->tick_ = tick;
  a->cands_ = std::move(loaded);
  a->rows_ = rows;
  if (c.version() == 1) {
    // Each candidate kept its own rows: the newest rows of the same stream, so the longest holds
    // the others as its newest. They are kept once from here where that holds.
    std::size_t longest = 0;
    for (std::size_t i = 1; i < kCount; ++i)
      if (a->cands_[i]->kept_count() > a->cands_[longest]->kept_count()) longest = i;
    const std::vector<double> all = a->cands_[longest]->kept_ring().latest(a->cands_[longest]->kept_count());
    bool same = true;
    for (const auto& cand : a->cands_) {
      const std::vector<double> own = cand->kept_ring().latest(cand->kept_count());
      for (std::size_t j = 0; same && j < own.size(); ++j) {
        const double x = own[own.size() - 1 - j], y = all[all.size() - 1 - j];
        same = (std::isnan(x) && std::isnan(y)) || x == y;
      }
    }
    if (same) {
      rows->assign(all, all.size());
      for (auto& cand : a->cands_) cand->share_rows(rows);
    }
  }
  return a;
}

std::unique_ptr<Algorithm> load_algorithm(const ModelState& s) {
  if (s.kind == "hws") return HWSAlgorithm::load(s);
  if (s.kind == "arima") return RegularARIMAAlgorithm::load(s);
  if (s.kind == "drift") return DriftAlgorithm::load(s);
  if (s.kind == "selection") return RegularDynamicSelectionAlgorithm::load(s);
  if (s.kind == "bats") return BATSAlgorithm::load(s);
  throw std::invalid_argument("deserializeModel: unknown algorithm kind '" + s.kind + "'");
}

}  // namespace quilta::engine::forecast
