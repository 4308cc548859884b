/*
 * Fills missing points in a time series as it streams in, appending both measured and filled
 * points to an output list in arrival order. Both fillers spot jumps in time by comparing each
 * interval with a running typical step, and drop everything before the first finite value.
 * NeighbourFiller holds points back in a queue until enough valid ones follow the last gap, then
 * computes each gap from the measured points around it. ForecastingFiller answers at once from a
 * model that it trains on the measured points. Both save their state and restore it, and
 * load_interpolator picks the class from the saved kind.
 */
#include "quilta/engine/forecast/interpolators.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMaxCursors = 100000;
// A jump over more missing steps than this is an outage, not a gap: it is not filled.
constexpr std::int64_t kMaxFill = 10000;

// Times of the points missing between `last` and `t` given a typical step.
void jump_gaps(std::int64_t last, std::int64_t t, double step, std::vector<std::int64_t>& out) {
  // A negative `last` means no point has arrived yet, and a step of 0 means no interval is known
  // yet. An interval counts as a jump from 1.5 steps up, which is where rounding first gives two
  // steps.
  if (last < 0 || !(step > 0.0) || static_cast<double>(t - last) < 1.5 * step) return;
  const double steps = static_cast<double>(t - last) / step;
  if (!(steps <= static_cast<double>(kMaxFill))) return;
  // With last 100, t 130 and step 10, steps is 3 and count is 2, giving 110 and 120. The point at
  // `t` itself is not a gap, hence the minus one.
  const std::int64_t count = static_cast<std::int64_t>(std::llround(steps)) - 1;
  for (std::int64_t k = 1; k <= count; ++k) {
    const std::int64_t g = last + static_cast<std::int64_t>(std::llround(k * step));
    // Rounding may land a time on either end, so only times strictly between the two points are
    // kept.
    if (g > last && g < t) out.push_back(g);
  }
}

// Takes the latest interval as the typical step unless it is a jump. With step 10, an interval of
// 14 becomes the new step, while one of 15 or more leaves it at 10.
double next_step(std::int64_t last, std::int64_t t, double step) {
  if (last < 0) return step;
  const double d = static_cast<double>(t - last);
  return step > 0.0 && d >= 1.5 * step ? step : d;  // jumps leave the typical step alone
}
}  // namespace

NeighbourFiller::NeighbourFiller(Method method, std::int64_t pre, std::int64_t post)
    : method_(method), pre_(pre), post_(post) {
  if (pre < 0 || post < 0 || pre > kMaxCursors || post > kMaxCursors)
    throw std::invalid_argument("OnlineInterpolator: pre and post cursors must lie in [0, 100000]");
  // With no cursor on either side, a gap would have no points to be computed from.
  if (pre + post == 0) throw std::invalid_argument("OnlineInterpolator: pre and post cursors cannot both be 0");
}

void NeighbourFiller::reset() {
  history_.clear();
  queue_.clear();
  last_t_ = -1;
  step_ = 0.0;
  seen_valid_ = false;
}

// Estimates the value at `t` from the neighbouring measured points, which must be in time order.
// Spline also needs distinct times, because it divides by the distance between neighbours.
double NeighbourFiller::fill(Method m, const std::vector<std::pair<std::int64_t, double>>& pts, std::int64_t t) {
  const std::size_t n = pts.size();
  if (n == 0) return kNaN;
  if (n == 1) return pts[0].second;
  if (m == Method::Average) {
    double acc = 0.0;
    for (const auto& p : pts) acc += p.second;
    return acc / static_cast<double>(n);
  }
  // Times are taken relative to the first point, which keeps the squared sums small and precise
  // for large timestamps.
  const double t0 = static_cast<double>(pts.front().first);
  // Least-squares line through all points. For (10, 2) and (20, 4) at t = 15, the slope b is 0.2,
  // a is 2, and the result is 2 + 0.2 * 5 = 3. If all times coincide, den is 0 and the result is
  // the mean.
  auto line = [&]() {
    double st = 0, sv = 0, stt = 0, stv = 0;
    for (const auto& p : pts) {
      const double x = static_cast<double>(p.first) - t0;
      st += x; sv += p.second; stt += x * x; stv += x * p.second;
    }
    const double dn = static_cast<double>(n), den = dn * stt - st * st;
    const double b = den != 0.0 ? (dn * stv - st * sv) / den : 0.0;
    const double a = (sv - b * st) / dn;
    return a + b * (static_cast<double>(t) - t0);
  };
  // The spline is used only between its outer points. Beyond them, for instance when pre or post
  // is 0, the fitted line extrapolates instead.
  if (m == Method::Linear || n == 2 || t < pts.front().first || t > pts.back().first) return line();
  // Natural cubic spline through the points, evaluated at t.
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) { x[i] = static_cast<double>(pts[i].first); y[i] = pts[i].second; }
  // Second derivatives M with M_0 = M_{n-1} = 0: a tridiagonal system, solved by elimination.
  std::vector<double> M(n, 0.0), diag(n, 1.0), rhs(n, 0.0), upper(n, 0.0);
  // Builds each interior row and eliminates its lower term in one pass. Row 1 has nothing to
  // eliminate because M_0 is 0.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    const double lower = h0;
    diag[i] = 2.0 * (h0 + h1);
    upper[i] = h1;
    rhs[i] = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    if (i > 1) {
      const double w = lower / diag[i - 1];
      diag[i] -= w * upper[i - 1];
      rhs[i] -= w * rhs[i - 1];
    }
  }
  // Back substitution from n - 2 down to 1; the two end values stay 0.
  for (std::size_t i = n - 1; i-- > 1;) M[i] = (rhs[i] - upper[i] * M[i + 1]) / diag[i];
  // Finds the segment holding `t`; the bound keeps k + 1 a valid index.
  std::size_t k = 0;
  while (k + 2 < n && static_cast<double>(t) > x[k + 1]) ++k;
  const double h = x[k + 1] - x[k], a = (x[k + 1] - static_cast<double>(t)) / h, b = 1.0 - a;
  return a * y[k] + b * y[k + 1] + ((a * a * a - a) * M[k] + (b * b * b - b) * M[k + 1]) * h * h / 6.0;
}

// Accepts one point and may append none, one or many to `out`. A non-finite `v` marks the point
// itself as a gap.
void NeighbourFiller::push(std::int64_t t, double v, std::vector<std::pair<std::int64_t, double>>& out) {
  std::vector<std::int64_t> gaps;
  // Must run before step_ and last_t_ are updated, since the jump is measured against the previous
  // point.
  jump_gaps(last_t_, t, step_, gaps);
  step_ = next_step(last_t_, t, step_);
  last_t_ = t;
  const bool valid = std::isfinite(v);
  if (!seen_valid_) {
    if (!valid) return;  // leading gap: dropped
    seen_valid_ = true;
    // Missing points also move last_t_, so a jump may be found before the first valid value; it
    // belongs to the dropped leading gap.
    gaps.clear();
  }
  for (std::int64_t g : gaps) queue_.push_back({g, kNaN, true});
  // Without a pending gap a valid point passes straight through. Otherwise it has to queue behind
  // the gap, so that `out` keeps its order.
  if (queue_.empty() && valid) {
    out.emplace_back(t, v);
    history_.emplace_back(t, v);
    while (static_cast<std::int64_t>(history_.size()) > pre_) history_.pop_front();
    return;
  }
  queue_.push_back({t, valid ? v : kNaN, !valid});
  // Resolved once `post` valid points follow the last gap.
  std::int64_t after = 0;
  // Counts the valid points at the tail of the queue. A new gap restarts the count, so earlier
  // gaps wait as well; with post 0 the queue resolves at once.
  for (std::size_t i = queue_.size(); i-- > 0;) {
    if (queue_[i].gap) break;
    ++after;
  }
  if (after >= post_) resolve(out);
}

// Emits the whole queue in order. Gaps are computed from measured values only, never from other
// filled values.
void NeighbourFiller::resolve(std::vector<std::pair<std::int64_t, double>>& out) {
  std::vector<std::pair<std::int64_t, double>> valid(history_.begin(), history_.end());
  const std::size_t hist = valid.size();
  for (const auto& it : queue_)
    if (!it.gap) valid.emplace_back(it.t, it.v);
  std::size_t vi = hist;  // first valid point after the current item
  for (const auto& it : queue_) {
    if (!it.gap) {
      out.emplace_back(it.t, it.v);
      ++vi;
      continue;
    }
    // Takes up to `pre` valid points before the gap and up to `post` after it. With pre 2, post 1
    // and vi 5, these are the points 3, 4 and 5. Near the start of the series there may be fewer
    // before it.
    const std::size_t lo = vi >= static_cast<std::size_t>(pre_) ? vi - static_cast<std::size_t>(pre_) : 0;
    const std::size_t hi = std::min(valid.size(), vi + static_cast<std::size_t>(post_));
    std::vector<std::pair<std::int64_t, double>> pts(valid.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     valid.begin() + static_cast<std::ptrdiff_t>(hi));
    out.emplace_back(it.t, fill(method_, pts, it.t));
  }
  for (std::size_t i = hist; i < valid.size(); ++i) history_.push_back(valid[i]);
  while (static_cast<std::int64_t>(history_.size()) > pre_) history_.pop_front();
  queue_.clear();
}

std::string NeighbourFiller::describe() const {
  // Indexed by the numeric value of Method, so the names must stay in the enum's order.
  static constexpr const char* kNames[] = {"OnlineLinearInterpolator", "OnlineSplineInterpolator",
                                           "OnlineAveragingInterpolator"};
  std::ostringstream o;
  o << kNames[static_cast<int>(method_)] << "(pre=" << pre_ << ", post=" << post_ << ")";
  return o.str();
}

// load reads the fields back in exactly this order, so the two must change together. The counts of
// history and queue come before their items.
ModelState NeighbourFiller::save() const {
  ModelState st;
  st.kind = "neighbour_filler";
  st.ints = {static_cast<std::int64_t>(method_), pre_, post_, last_t_, seen_valid_,
             static_cast<std::int64_t>(history_.size()), static_cast<std::int64_t>(queue_.size())};
  st.reals = {step_};
  for (const auto& [t, v] : history_) { st.ints.push_back(t); st.reals.push_back(v); }
  for (const auto& it : queue_) { st.ints.push_back(it.t); st.ints.push_back(it.gap); st.reals.push_back(it.v); }
  return st;
}

std::unique_ptr<NeighbourFiller> NeighbourFiller::load(const ModelState& st) {
  StateCursor c(st, "neighbour_filler", 1);
  const auto m = static_cast<Method>(c.integer_in(0, 2));
  const std::int64_t pre = c.integer_in(0, kMaxCursors), post = c.integer_in(0, kMaxCursors);
  if (pre + post == 0) c.fail("pre and post cursors are both 0");
  auto f = std::make_unique<NeighbourFiller>(m, pre, post);
  f->last_t_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  f->seen_valid_ = c.flag();
  const std::int64_t nh = c.integer_in(0, pre);
  // Each queued item takes two integers, so a count above the size of the list cannot be genuine.
  const std::int64_t nq = c.integer_in(0, static_cast<std::int64_t>(st.ints.size()));
  f->step_ = c.finite_real();
  if (f->step_ < 0.0) c.fail("negative step");
  for (std::int64_t i = 0; i < nh; ++i) {
    const std::int64_t t = c.integer();
    f->history_.emplace_back(t, c.finite_real());
  }
  for (std::int64_t i = 0; i < nq; ++i) {
    const std::int64_t t = c.integer();
    const bool gap = c.flag();
    // Gaps are stored as NaN, so a non-finite value is accepted here and rejected only for a
    // measured point.
    const double v = c.real();
    if (!gap && !std::isfinite(v)) c.fail("a queued point without a value");
    f->queue_.push_back({t, v, gap});
  }
  c.end();
  return f;
}

ForecastingFiller::ForecastingFiller(std::shared_ptr<OnlinePredictor> model) : model_(std::move(model)) {
  if (!model_) throw std::invalid_argument("OnlineForecastingInterpolator: a forecasting model is required");
}

// Copies the model itself, not just the pointer; otherwise pushing to one filler would train the
// other.
ForecastingFiller::ForecastingFiller(const ForecastingFiller& o)
    : OnlineInterpolator(o), model_(std::make_shared<OnlinePredictor>(*o.model_)), last_t_(o.last_t_),
      step_(o.step_), seen_valid_(o.seen_valid_) {}

void ForecastingFiller::reset() {
  model_->resetModel();
  last_t_ = -1;
  step_ = 0.0;
  seen_valid_ = false;
}

void ForecastingFiller::push(std::int64_t t, double v, std::vector<std::pair<std::int64_t, double>>& out) {
  std::vector<std::int64_t> gaps;
  jump_gaps(last_t_, t, step_, gaps);
  step_ = next_step(last_t_, t, step_);
  last_t_ = t;
  const bool valid = std::isfinite(v);
  if (!seen_valid_) {
    if (!valid) return;
    seen_valid_ = true;
    gaps.clear();
  }
  // Gaps are forecast before the model sees the new value, so they rest on earlier data only.
  // Filled values are never fed back into the model.
  for (std::int64_t g : gaps) out.emplace_back(g, model_->forecastAt(static_cast<double>(g)));
  if (valid) {
    // A model already updated to this time or later is not trained again, but the measured value
    // is still emitted.
    if (t > model_->getLastTimeUpdated()) model_->updateModel(t, v);
    out.emplace_back(t, v);
  } else {
    out.emplace_back(t, model_->forecastAt(static_cast<double>(t)));
  }
}

std::string ForecastingFiller::describe() const {
  return "OnlineForecastingInterpolator(" + model_->toString() + ")";
}

ModelState ForecastingFiller::save() const {
  ModelState st;
  st.kind = "forecasting_filler";
  st.ints = {last_t_, seen_valid_};
  st.reals = {step_};
  st.children.push_back(model_->save());
  return st;
}

std::unique_ptr<ForecastingFiller> ForecastingFiller::load(const ModelState& st) {
  StateCursor c(st, "forecasting_filler", 1);
  const std::int64_t last = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const bool seen = c.flag();
  const double step = c.finite_real();
  if (step < 0.0) c.fail("negative step");
  // The nested model is restored from the child state that save wrote.
  auto f = std::make_unique<ForecastingFiller>(std::shared_ptr<OnlinePredictor>(OnlinePredictor::load(c.child())));
  c.end();
  f->last_t_ = last;
  f->seen_valid_ = seen;
  f->step_ = step;
  return f;
}

// The kind strings must match those written by the two save methods.
std::unique_ptr<OnlineInterpolator> load_interpolator(const ModelState& s) {
  if (s.kind == "neighbour_filler") return NeighbourFiller::load(s);
  if (s.kind == "forecasting_filler") return ForecastingFiller::load(s);
  throw std::invalid_argument("deserializeModel: unknown interpolator kind '" + s.kind + "'");
}

}  // namespace quilta::engine::forecast
