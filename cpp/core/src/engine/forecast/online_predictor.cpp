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
}  // namespace

OnlinePredictor::OnlinePredictor(std::unique_ptr<Algorithm> algorithm, std::unique_ptr<OnlineInterpolator> interpolator)
    : algo_(std::move(algorithm)), interp_(std::move(interpolator)) {
  if (!algo_) throw std::invalid_argument("OnlinePredictor: an algorithm is required");
  horizon_ = std::max(1, algo_->error_horizon());
  full_history_ = algo_->use_full_error_history();
  window_ = static_cast<std::size_t>(std::max(horizon_, 10));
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
  initialized_ = o.initialized_;
  replayed_ = o.replayed_;
  preds_ = o.preds_;
  pred_head_ = o.pred_head_;
  last_one_step_ = o.last_one_step_;
  sum_sq_ = o.sum_sq_;
  count_ = o.count_;
  recent_ = o.recent_;
  recent_head_ = o.recent_head_;
}

void OnlinePredictor::resetModel() {
  algo_->reset();
  if (interp_) interp_->reset();
  first_call_time_ = last_call_time_ = -1;
  calls_ = 0;
  initial_time_ = last_time_ = -1;
  buffer_.clear();
  buffer_start_ = -1;
  initialized_ = false;
  replayed_ = 0;
  const std::size_t H = static_cast<std::size_t>(horizon_);
  preds_.assign(H * H, kNaN);
  pred_head_ = 0;
  last_one_step_ = kNaN;
  sum_sq_.assign(H, 0.0);
  count_.assign(H, 0);
  recent_.assign(window_ * H, kNaN);
  recent_head_.assign(H, 0);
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
  for (std::size_t i = 0; i < t.size(); ++i) updateModel(t[i], v[i]);
}

void OnlinePredictor::ingest(std::int64_t t, double v) {
  last_time_ = t;
  if (initialized_) {
    advance(v);
    return;
  }
  if (buffer_.empty()) {
    if (!std::isfinite(v)) return;  // leading gaps are dropped
    buffer_start_ = t;
  }
  buffer_.push_back(v);
  if (buffer_.size() < algo_->next_fit_size()) return;
  std::vector<double> filled = buffer_;
  fill_gaps(filled);
  if (!algo_->try_fit(filled)) return;
  initialized_ = true;
  initial_time_ = buffer_start_;
  algo_->start();
  std::fill(preds_.begin(), preds_.end(), kNaN);
  pred_head_ = 0;
  record_predictions();
  for (double x : filled) advance(x);
  replayed_ = count_[0];
  buffer_.clear();
  buffer_.shrink_to_fit();
}

void OnlinePredictor::record_predictions() {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  for (std::size_t h = 1; h <= H; ++h) preds_[pred_head_ * H + h - 1] = algo_->predict(static_cast<int>(h));
  pred_head_ = (pred_head_ + 1) % H;
}

void OnlinePredictor::advance(double v) {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  for (std::size_t k = 1; k <= H; ++k) {
    const std::size_t row = (pred_head_ + H - k) % H;
    const double p = preds_[row * H + k - 1];
    if (k == 1) last_one_step_ = p;
    if (!std::isfinite(v) || !std::isfinite(p)) continue;
    const double e2 = (v - p) * (v - p);
    sum_sq_[k - 1] += e2;
    if (count_[k - 1] < std::numeric_limits<std::int64_t>::max()) ++count_[k - 1];
    recent_[(k - 1) * window_ + recent_head_[k - 1]] = e2;
    recent_head_[k - 1] = (recent_head_[k - 1] + 1) % window_;
  }
  algo_->update(v);
  record_predictions();
}

double OnlinePredictor::realised_rmse(int h) const {
  if (h < 1 || h > horizon_) return kNaN;
  const std::size_t k = static_cast<std::size_t>(h - 1);
  if (full_history_) return count_[k] >= 2 ? std::sqrt(sum_sq_[k] / static_cast<double>(count_[k])) : kNaN;
  double acc = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < window_; ++i) {
    const double e2 = recent_[k * window_ + i];
    if (std::isfinite(e2)) { acc += e2; ++n; }
  }
  return n >= 2 ? std::sqrt(acc / static_cast<double>(n)) : kNaN;
}

double OnlinePredictor::sigma1() const {
  const double own = own_sigma1_of_history();
  return std::isfinite(own) ? own : algo_->own_sigma1();
}

double OnlinePredictor::own_sigma1_of_history() const {
  if (!full_history_) return realised_rmse(1);
  // The in-sample part of the history lost the degrees of freedom of the fitted quantities.
  const std::int64_t k = std::min<std::int64_t>(algo_->estimated_count(), replayed_);
  const std::int64_t dof = count_[0] - k;
  return dof >= 2 ? std::sqrt(sum_sq_[0] / static_cast<double>(dof)) : kNaN;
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
  st.version = 1;
  st.ints = {horizon_, full_history_, static_cast<std::int64_t>(window_), first_call_time_, last_call_time_, calls_,
             initial_time_, last_time_, buffer_start_, initialized_, static_cast<std::int64_t>(pred_head_),
             static_cast<std::int64_t>(buffer_.size()), interp_ != nullptr, replayed_};
  st.ints.insert(st.ints.end(), count_.begin(), count_.end());
  for (std::size_t h : recent_head_) st.ints.push_back(static_cast<std::int64_t>(h));
  st.reals = {last_one_step_};
  st.reals.insert(st.reals.end(), buffer_.begin(), buffer_.end());
  st.reals.insert(st.reals.end(), preds_.begin(), preds_.end());
  st.reals.insert(st.reals.end(), sum_sq_.begin(), sum_sq_.end());
  st.reals.insert(st.reals.end(), recent_.begin(), recent_.end());
  st.children.push_back(algo_->save());
  if (interp_) st.children.push_back(interp_->save());
  return st;
}

std::unique_ptr<OnlinePredictor> OnlinePredictor::load(const ModelState& st) {
  StateCursor c(st, "online_predictor", 1);
  const std::int64_t H = c.integer_in(1, kMaxErrorHorizon);
  const bool full = c.flag();
  const std::int64_t window = c.integer_in(10, std::max<std::int64_t>(kMaxErrorHorizon, 10));
  if (window != std::max<std::int64_t>(H, 10)) c.fail("error window does not match the horizon");
  const std::int64_t first_call = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t last_call = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t calls = c.integer_in(0, std::int64_t{1} << 62);
  const std::int64_t initial_time = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t last_time = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t buffer_start = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const bool initialized = c.flag();
  const std::int64_t pred_head = c.integer_in(0, H - 1);
  const std::int64_t buffer_size = c.integer_in(0, static_cast<std::int64_t>(st.reals.size()));
  const bool has_interp = c.flag();
  const std::int64_t replayed = c.integer_in(0, std::int64_t{1} << 62);
  if ((calls == 0) != (first_call < 0) || last_call < first_call || (calls == 1 && last_call != first_call))
    c.fail("inconsistent update times");
  // Update times increase strictly: no more calls than whole ticks from the first to the last.
  if (calls > 0 && calls - 1 > last_call - first_call) c.fail("more updates than times between the first and the last");
  if (initialized && buffer_size != 0) c.fail("an initialised model keeps no training buffer");
  if (H * H > static_cast<std::int64_t>(st.reals.size()) || window * H > static_cast<std::int64_t>(st.reals.size()))
    c.fail("fewer real fields than the counts announce");
  std::vector<std::int64_t> counts(static_cast<std::size_t>(H));
  for (auto& v : counts) v = c.integer_in(0, std::int64_t{1} << 62);
  std::vector<std::size_t> heads(static_cast<std::size_t>(H));
  for (auto& v : heads) v = static_cast<std::size_t>(c.integer_in(0, window - 1));
  const double last_one_step = c.real();
  auto buffer = c.reals(static_cast<std::size_t>(buffer_size));
  auto preds = c.reals(static_cast<std::size_t>(H * H));
  auto sums = c.reals(static_cast<std::size_t>(H));
  auto recent = c.reals(static_cast<std::size_t>(window * H));
  for (double s : sums)
    if (!(s >= 0.0) || !std::isfinite(s)) c.fail("error sums must be finite and >= 0");
  for (double r : recent)
    if (!std::isnan(r) && !(r >= 0.0 && std::isfinite(r))) c.fail("recent errors must be finite and >= 0");
  auto algo = load_algorithm(c.child());
  if (algo->error_horizon() != H || algo->use_full_error_history() != full)
    c.fail("error settings differ from the algorithm's");
  if (initialized != algo->fitted()) c.fail("initialisation differs from the algorithm's");
  std::unique_ptr<OnlineInterpolator> interp;
  if (has_interp) interp = load_interpolator(c.child());
  c.end();
  auto m = std::make_unique<OnlinePredictor>(std::move(algo), std::move(interp));
  // The constructor reset the algorithm's state: restore it.
  m->algo_ = load_algorithm(st.children[0]);
  if (has_interp) m->interp_ = load_interpolator(st.children[1]);
  m->first_call_time_ = first_call;
  m->last_call_time_ = last_call;
  m->calls_ = calls;
  m->initial_time_ = initial_time;
  m->last_time_ = last_time;
  m->buffer_start_ = buffer_start;
  m->initialized_ = initialized;
  m->replayed_ = replayed;
  m->pred_head_ = static_cast<std::size_t>(pred_head);
  m->buffer_ = std::move(buffer);
  m->preds_ = std::move(preds);
  m->last_one_step_ = last_one_step;
  m->sum_sq_ = std::move(sums);
  m->count_ = std::move(counts);
  m->recent_ = std::move(recent);
  m->recent_head_ = std::move(heads);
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
