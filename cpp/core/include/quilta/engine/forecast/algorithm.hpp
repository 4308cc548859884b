// The forecasting-algorithm interface that the online model drives, and the plain versioned
// state struct every algorithm saves itself to.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilta::engine::forecast {

// The largest error horizon a model accepts: realised errors are kept for every horizon up to it.
inline constexpr std::int64_t kMaxErrorHorizon = 10000;
// std::invalid_argument naming `who` unless 1 <= h <= kMaxErrorHorizon.
void check_error_horizon(std::int64_t h, const char* who);

// A plain, versioned state: a kind, a version, integers, reals and child states. The text form
// (checksummed state text) is written and read elsewhere; loaders below re-check every
// invariant, since a state may come from untrusted text.
struct ModelState {
  std::string kind;
  int version = 1;
  std::vector<std::int64_t> ints;
  std::vector<double> reals;
  std::vector<ModelState> children;
};

// Sequential, bounds-checked reading of a ModelState; failures throw std::invalid_argument
// naming the kind.
class StateCursor {
 public:
  StateCursor(const ModelState& s, const std::string& kind, int max_version);
  std::int64_t integer();
  std::int64_t integer_in(std::int64_t lo, std::int64_t hi);
  bool flag() { return integer_in(0, 1) != 0; }
  double real();
  double finite_real();
  std::vector<double> reals(std::size_t n);
  const ModelState& child();
  void end() const;  // everything consumed
  int version() const { return state_.version; }
  [[noreturn]] void fail(const std::string& what) const;

 private:
  const ModelState& state_;
  std::size_t i_ = 0, r_ = 0, c_ = 0;
};

class Algorithm {
 public:
  virtual ~Algorithm() = default;
  virtual std::unique_ptr<Algorithm> clone() const = 0;
  virtual std::string kind() const = 0;

  // Settings read by the online model.
  virtual int error_horizon() const { return 1; }
  virtual bool use_full_error_history() const { return true; }

  // Training: the online model buffers values (non-finite interior values interpolated) and calls
  // try_fit once the buffer holds next_fit_size() values. try_fit estimates the parameters and
  // returns true, or returns false and moves next_fit_size() on (SIZE_MAX: it gives up).
  virtual std::size_t next_fit_size() const = 0;
  virtual bool try_fit(std::span<const double> y) = 0;
  virtual bool fitted() const = 0;
  // Whether values that come in one batch (one updateMany call) are fitted as a whole: the online
  // model then buffers the batch to its end and calls try_fit once on everything it holds,
  // rather than on the first next_fit_size() values. Later single updates are unaffected.
  virtual bool fits_whole_batch() const { return false; }
  // For such an algorithm, the least values a batch must leave in the buffer for the fit at its
  // end: a batch may already hold all an algorithm would wait for, sooner than next_fit_size().
  virtual std::size_t batch_fit_size() const { return next_fit_size(); }
  // The fit at the end of such a batch: the batch is all the data the caller has given, so an
  // algorithm whose tries would wait for more data may make this its last try. By default the
  // same as try_fit.
  virtual bool try_fit_batch(std::span<const double> y) { return try_fit(y); }
  // Whether try_fit takes its training data with the missing values (NaN) left in, as values
  // that were not observed: its estimate then sums errors over the observed values only, and
  // the online model replays a missing value as a prediction-only step. Otherwise the online
  // model fills the gaps first and fits and replays the filled values.
  virtual bool fits_missing_values() const { return false; }
  // Whether the last successful try, given missing values, fitted the values with the gaps
  // filled instead (the observed values alone being too few for its fit): the online model then
  // replays the filled values, as for an algorithm that does not take missing values.
  virtual bool fitted_filled_values() const { return false; }
  // The training data given to try_fit are the rows given, missing ones included (sizes count
  // rows, missing or not), from the first observed row on: rows before it hold nothing to learn
  // from and the online model never passes them on. A successful try's states belong to the
  // row at this index of its data (its fit window moved past rows holding too few observed
  // values); the online model replays the rows from there.
  virtual std::size_t fit_offset() const { return 0; }
  // The rows from that offset the last successful try estimated its parameters on (0: all of
  // them): an algorithm that estimates a long batch on its first rows filters the rest with the
  // parameters found, as values that came after the fit.
  virtual std::size_t estimated_rows() const { return 0; }
  // The rows a fit is sized for, counted from the first observed row (0: no such size). The
  // online model holds a fit made on fewer observed values than this (missing rows among its
  // rows) as provisional and refits once the rows from its start hold as many observed values;
  // a run of this many missing rows after fewer observed values than that leaves nothing before
  // it to fit, and the rows before it are dropped.
  virtual std::size_t training_size() const { return 0; }
  // The size of a head before an outage: a run of this many missing rows after fewer observed
  // values than this marks the rows after it, which stand alone once they hold as many observed
  // values before the next such run (the head is left out), and otherwise join the rows before
  // them. The training size, unless the algorithm needs more values to identify its model.
  virtual std::size_t head_size() const { return training_size(); }
  // The observed values after an outage that values before it reaching the head size wait for
  // before a fit stands on them alone (see OnlinePredictor::values_short_after_outage): the head
  // size, unless the model in force needs fewer values to go on than it took to be found.
  virtual std::size_t after_outage_size() const { return head_size(); }
  // A fresh copy given the values after an outage alone tries a fit once it holds this many (the
  // fit in force's after_outage_size), where its own first fit waits for more (no effect: the
  // algorithm's next_fit_size stands).
  virtual void fit_after_outage_from(std::size_t /*values*/) {}
  // Whether an estimate after an outage whose values show the fit made before it wrong (a level
  // that moved) may keep a fit of those values alone where it forecasts them clearly better (see
  // OnlinePredictor::estimate_again); false (the default): the estimate is made on all the rows kept.
  virtual bool chooses_values_after_outage() const { return false; }
  // The rows from which a fit made afresh forecasts as its model will go on to: the training
  // size, unless the model itself is still being found as rows come (0). After a long run of
  // missing rows the values after it may show the fit kept through the run wrong from here on
  // (see OnlinePredictor::biased_after_run); with 0 only once they fill the window.
  virtual std::size_t settled_size() const { return training_size(); }
  // The most rows a fit of this algorithm takes (the latest ones): the online model keeps that
  // many of the rows it has filtered and, each time its history has doubled since the last fit,
  // estimates the parameters again on them, as a fit given those rows in one call would (0:
  // never; such an algorithm learns otherwise, or not at all).
  virtual std::size_t refit_cap() const { return 0; }
  // The rows kept at which a fit that looked for its season and found none looks again before its
  // history has doubled (0: at the doubling): a season its last try's rows were too few to show
  // may show in half as many again.
  virtual std::size_t search_again_rows() const { return 0; }
  // Whether the fit in force forecasts back towards a mean estimated on its rows (a stationary
  // ARMA): made on rows that hold a level step near their end, it follows the step in part only,
  // while its one-step errors, taking the new values up, hide what is left. The online model then
  // judges its forecast of the values after that estimate, and estimates again on them alone where
  // it forecast them off (see OnlinePredictor::step_rows_); a model whose state takes a level up
  // (a difference, a smoothed level) needs no such estimate.
  virtual bool returns_to_fitted_mean() const { return false; }
  // A run of this many missing rows leaves none of the rows kept before it that a fit could still
  // use (0: never): the online model drops them and goes on with its fit, which the values after
  // the run replace once they show it wrong or reach the rows it was made on; a model not yet
  // fitted forgets what it held. The rows a fit takes (the most it is estimated on, and never
  // fewer than its training or head size), unless the algorithm learns otherwise.
  virtual std::size_t forget_run() const { return refit_cap() == 0 ? 0 : std::max(refit_cap(), head_size()); }
  // The online model's calls (see OnlinePredictor::begin_call): an algorithm made of online
  // models (the selection) lets them take the call's values as one call too. end_call is told
  // whether the call finished (false: left by an error) and returns true when the forecasts
  // changed at its end.
  // A state written before the algorithm kept the size of the fit in force (the online model's
  // state version 4 and earlier): the fit is taken to have been made on these rows.
  virtual void assume_fit_rows(std::size_t /*rows*/) {}
  virtual void begin_call() {}
  virtual bool end_call(bool /*finish*/) { return false; }

  // Filtering with fixed parameters: start() puts the state at the beginning of the training
  // data; update(y) moves it one step (a non-finite y is a prediction-only step).
  virtual void start() = 0;
  virtual void update(double y) = 0;
  // The h-step forecast (h >= 1) from the current state; NaN when not computable.
  virtual double predict(int h) const = 0;
  // The forecasts for h = 1..out.size() from the current state, in one pass.
  virtual void predict_path(std::span<double> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = predict(static_cast<int>(i + 1));
  }
  // The same path with the level the state holds for the next value carried flat and the seasons
  // read on as they stand: no trend carried on, no error terms. An algorithm that tells no such
  // level gives predict_path.
  virtual void predict_path_level_held(std::span<double> out) const { predict_path(out); }
  // The number of quantities estimated from the training data (parameters and initial states):
  // the degrees of freedom the in-sample one-step errors lose.
  virtual int estimated_count() const { return 0; }
  // A one-step error standard deviation the algorithm knows itself (NaN: none); the online model
  // uses it while its own history holds fewer than two errors.
  virtual double own_sigma1() const { return std::numeric_limits<double>::quiet_NaN(); }
  // An algorithm that forecasts with one of its own online models (the selection) errs as that
  // model does: its realised h-step RMSE (NaN: not known) and own_sigma1() are that model's, and
  // the online model's bounds and error estimates take them before its own record, which holds
  // the errors of forecasts made inside calls by fits that never forecast outside them.
  virtual bool errs_as_its_model() const { return false; }
  virtual double model_rmse(int /*h*/) const { return std::numeric_limits<double>::quiet_NaN(); }
  // The h-step forecast variance relative to the one-step variance (v_1 = 1); NaN if unknown.
  virtual double variance_factor(int h) const = 0;

  // Back to unfitted, settings kept.
  virtual void reset() = 0;
  virtual ModelState save() const = 0;
  virtual std::string describe() const = 0;
};

// An error horizon of at most kMaxErrorHorizon (values below 1 mean 1); std::invalid_argument
// naming `who` and the cap otherwise.
inline int checked_error_horizon(std::int64_t h, const char* who) {
  if (h > kMaxErrorHorizon) check_error_horizon(h, who);
  return h < 1 ? 1 : static_cast<int>(h);
}

// Rebuilds any algorithm from its state (dispatch on kind); std::invalid_argument when the
// state is malformed or breaks an invariant.
std::unique_ptr<Algorithm> load_algorithm(const ModelState& s);

// Linear interpolation of non-finite interior values; leading and trailing runs take the nearest
// finite value. Returns false when no value is finite.
bool fill_gaps(std::vector<double>& y);

// The values of y up to its last finite one, non-finite values inside interpolated linearly:
// what the parts of a fit that need a value at every step (initial states, the start of a
// transform's parameter) are computed on, where missing values are otherwise unobserved. A
// missing tail is left out rather than carried. Empty when no value is finite.
inline std::vector<double> observed_run_filled(std::span<const double> y) {
  std::size_t end = y.size();
  while (end > 0 && !std::isfinite(y[end - 1])) --end;
  std::vector<double> out(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(end));
  if (!fill_gaps(out)) out.clear();
  return out;
}

// Whether the missing values of y recur with a period: some phase of a period k has none of its
// values observed, over at least kPhaseValues of them (every sixth month missing, outages that
// come back each day or week). Values missing at random leave no such phase: at 20 % missing, a
// phase of 16 values lacks all of them with a chance of about 1e-11. Each phase is walked only up
// to its first observed value.
inline constexpr std::size_t kPhaseValues = 16;
inline bool periodic_gaps(std::span<const double> y) {
  for (std::size_t k = 2; k * kPhaseValues <= y.size(); ++k)
    for (std::size_t j = 0; j < k; ++j) {
      std::size_t t = j;
      while (t < y.size() && !std::isfinite(y[t])) t += k;
      if (t >= y.size()) return true;
    }
  return false;
}

// a + b for b >= 0, saturating at the largest int64 (counts read from a state may lie near it).
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// The number of non-finite values before y's first finite one (y.size() when none is finite).
inline std::size_t leading_missing(std::span<const double> y) {
  std::size_t k = 0;
  while (k < y.size() && !std::isfinite(y[k])) ++k;
  return k;
}

// Season states of positions that no observed value of y reaches (every third month missing,
// say, leaves four months of the year unseen): the data never estimate them, and each takes the
// states of its nearest observed positions on either side around the season, interpolated
// linearly. y[i] belongs to season[(first + i) % season.size()]; nothing changes when every
// position, or none, is observed.
inline void fill_unseen_season(std::span<const double> y, std::size_t first, std::vector<double>& season) {
  const std::size_t m = season.size();
  if (m < 2) return;
  std::vector<char> seen(m, 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < y.size() && count < m; ++i)
    if (std::isfinite(y[i])) {
      char& s = seen[(first + i) % m];
      if (!s) ++count;
      s = 1;
    }
  if (count == 0 || count == m) return;
  const std::vector<double> observed = season;
  for (std::size_t j = 0; j < m; ++j) {
    if (seen[j]) continue;
    std::size_t back = 1, ahead = 1;
    while (!seen[(j + m - back) % m]) ++back;
    while (!seen[(j + ahead) % m]) ++ahead;
    const double a = observed[(j + m - back) % m], b = observed[(j + ahead) % m];
    season[j] = (a * static_cast<double>(ahead) + b * static_cast<double>(back)) / static_cast<double>(back + ahead);
  }
}

// The number of finite values of y.
inline std::size_t observed_count(std::span<const double> y) {
  std::size_t n = 0;
  for (double v : y)
    if (std::isfinite(v)) ++n;
  return n;
}

}  // namespace quilta::engine::forecast
