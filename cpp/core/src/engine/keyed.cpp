/*
 * Implements operations on single and keyed time series, building new collections and sharing tick
 * storage where the ticks do not change; fillna_columns is the one that writes into its argument.
 * Functions over one series walk its observations in tick order, gather values and rebuild through
 * collection_of for new ticks or with_values for the old ones. Interpolators supply values at
 * ticks without an observation, from the neighbours that fillna, resample and join look up. The
 * segmentation functions reduce their rule to index ranges, which segments_of turns into segment
 * values. Multi-series functions rebuild the series store and the annotation store side by side.
 */
#include "quilta/engine/keyed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

namespace quilta::engine {

// Leaves out untouched when it returns false; fillna_columns relies on that by presetting its
// target to NaN. Integers beyond 2^53 may be rounded.
bool numeric(const Value& v, double& out) {
  switch (v.kind()) {
    case Kind::Int: out = double(v.as_int()); return true;
    case Kind::Double: out = v.as_double(); return true;
    case Kind::Bool: out = v.as_bool() ? 1.0 : 0.0; return true;
    default: return false;
  }
}

// A Bool true is required: the integer 1 does not count as true here.
static bool truthy_value(const Value& v) { return v.kind() == Kind::Bool && v.as_bool(); }

// Numbers match across Int and Double by value, so a marker of 0 matches 0.0. Bool is kept out of
// that comparison, otherwise false would match 0. A NaN marker needs its own test because NaN is
// unequal to itself, and a Null marker matches Null but not NaN.
bool matches_null(const Value& v, const Value& null) {
  if (null.is_null()) return v.is_null();
  double a, b;
  if (numeric(null, b) && numeric(v, a) && v.kind() != Kind::Bool && null.kind() != Kind::Bool) {
    if (std::isnan(b)) return std::isnan(a);
    return a == b;
  }
  return v == null;
}

namespace {

double number_of(const Value& v, const char* who) {
  double d;
  if (!numeric(v, d)) throw TypeError(std::string(who) + ": values must be numbers, got " + kind_name(v.kind()));
  return d;
}

// A default value as a double: numbers, and Null as NaN (a double column's missing value).
bool default_param(const Value& v, double& p) {
  if (v.is_null()) {
    p = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // False for a default such as a string, which keeps fillna off the path for plain doubles.
  return numeric(v, p);
}

// Has no kernel of its own; in a column of doubles fillna converts the Null it returns into NaN.
class Nullify final : public Interpolator {
 public:
  Value interpolate(std::span<const Obs>, std::span<const Obs>, std::int64_t) const override { return Value(); }
};

// The two methods serve two paths: gap_method names the kernel that impute::fill_gaps runs on
// plain doubles, interpolate handles one tick at a time for other data. With neighbours on one
// side only, the nearest of them is extended as a constant, and results are doubles even for
// integer input.
class Linear final : public Interpolator {
 public:
  bool gap_method(impute::Method& m, double&) const override { m = impute::Method::Linear; return true; }
  Value interpolate(std::span<const Obs> h, std::span<const Obs> f, std::int64_t t) const override {
    if (h.empty() && f.empty()) return Value();
    if (h.empty()) return Value::real(number_of(f.front().value, "linear"));
    if (f.empty()) return Value::real(number_of(h.back().value, "linear"));
    const Obs& a = h.back();
    const Obs& b = f.front();
    double ya = number_of(a.value, "linear"), yb = number_of(b.value, "linear");
    // Two neighbours at one tick would make the weight below a division by zero.
    if (b.tick == a.tick) return Value::real(ya);
    // Share of the way from a to b: with 1.0 at tick 10 and 3.0 at tick 20, tick 15 gives w = 0.5
    // and the value 2.0.
    double w = double(t - a.tick) / double(b.tick - a.tick);
    return Value::real(ya + (yb - ya) * w);
  }
};

class Nearest final : public Interpolator {
 public:
  bool gap_method(impute::Method& m, double&) const override { m = impute::Method::Nearest; return true; }
  Value interpolate(std::span<const Obs> h, std::span<const Obs> f, std::int64_t t) const override {
    if (h.empty() && f.empty()) return Value();
    if (h.empty()) return f.front().value;
    if (f.empty()) return h.back().value;
    // Distances as unsigned differences: ticks may span the whole int64 range.
    std::uint64_t dh = std::uint64_t(t) - std::uint64_t(h.back().tick);
    std::uint64_t df = std::uint64_t(f.front().tick) - std::uint64_t(t);
    // A tie goes to the earlier observation: halfway between ticks 10 and 20 both distances are 5.
    // The value is passed on unconverted, so non-numeric series work as well.
    return df < dh ? f.front().value : h.back().value;
  }
};

// Carries the last earlier observation forward; the default d_ is used when there is none. The
// kernel path is open only if that default can be held in a double. Next mirrors this with the
// first later observation.
class Prev final : public Interpolator {
 public:
  bool gap_method(impute::Method& m, double& p) const override { m = impute::Method::Previous; return default_param(d_, p); }
  explicit Prev(Value d) : d_(std::move(d)) {}
  Value interpolate(std::span<const Obs> h, std::span<const Obs>, std::int64_t) const override {
    return h.empty() ? d_ : h.back().value;
  }

 private:
  Value d_;
};

class Next final : public Interpolator {
 public:
  bool gap_method(impute::Method& m, double& p) const override { m = impute::Method::Next; return default_param(d_, p); }
  explicit Next(Value d) : d_(std::move(d)) {}
  Value interpolate(std::span<const Obs>, std::span<const Obs> f, std::int64_t) const override {
    return f.empty() ? d_ : f.front().value;
  }

 private:
  Value d_;
};

class Fill final : public Interpolator {
 public:
  bool gap_method(impute::Method& m, double& p) const override { m = impute::Method::Constant; return default_param(v_, p); }
  explicit Fill(Value v) : v_(std::move(v)) {}
  Value interpolate(std::span<const Obs>, std::span<const Obs>, std::int64_t) const override { return v_; }

 private:
  Value v_;
};

// Passes a polynomial through the neighbours, a true cubic only when there are two on both sides;
// three points give a parabola and two a straight line. If either side is empty it returns fill_
// rather than extrapolating.
class Cubic final : public Interpolator {
 public:
  bool gap_method(impute::Method& m, double& p) const override { m = impute::Method::Cubic; p = fill_; return true; }
  explicit Cubic(double fill) : fill_(fill) {}
  Value interpolate(std::span<const Obs> h, std::span<const Obs> f, std::int64_t t) const override {
    if (h.empty() || f.empty()) return Value::real(fill_);
    // Room for four points, because neighbours hands over at most two per side. A caller passing
    // longer spans would overrun these arrays.
    double xs[4], ys[4];
    std::size_t n = 0;
    for (const Obs& o : h) xs[n] = double(o.tick - t), ys[n++] = number_of(o.value, "cubic");
    for (const Obs& o : f) xs[n] = double(o.tick - t), ys[n++] = number_of(o.value, "cubic");
    // Lagrange form evaluated at 0 (ticks taken relative to t keep the products small).
    double acc = 0.0;
    // Each weight is the product of (0 - xs[j]) / (xs[i] - xs[j]). Values 2 and 4 at distances -1
    // and 1 get weights 0.5 and 0.5, so the result is 3.
    for (std::size_t i = 0; i < n; ++i) {
      double w = 1.0;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i) w *= (0.0 - xs[j]) / (xs[i] - xs[j]);
      acc += w * ys[i];
    }
    return Value::real(acc);
  }

 private:
  double fill_;
};

std::vector<Obs> observations_of(const Collection& c) {
  std::vector<Obs> out;
  out.reserve(c.size());
  auto ticks = c.ticks();
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back({ticks[i], c.value_at(i)});
  return out;
}

// Neighbours of tick t among `obs` (sorted): up to two strictly before, two strictly after.
void neighbours(const std::vector<Obs>& obs, std::int64_t t, std::span<const Obs>& h, std::span<const Obs>& f) {
  // Two searches are needed so that observations at t itself fall in neither span. For ticks 1, 3,
  // 5, 7, 9 and t = 5, b is 2 and a is 3: h covers 1 and 3, f covers 7 and 9. The spans point into
  // obs, which must outlive them and not be resized meanwhile.
  auto lo = std::lower_bound(obs.begin(), obs.end(), t, [](const Obs& o, std::int64_t x) { return o.tick < x; });
  auto hi = std::upper_bound(obs.begin(), obs.end(), t, [](std::int64_t x, const Obs& o) { return x < o.tick; });
  std::size_t b = std::size_t(lo - obs.begin());
  std::size_t a = std::size_t(hi - obs.begin());
  std::size_t hs = b >= 2 ? b - 2 : 0;
  h = std::span<const Obs>(obs.data() + hs, b - hs);
  f = std::span<const Obs>(obs.data() + a, std::min<std::size_t>(2, obs.size() - a));
}

Collection::Ticks shared_ticks(const Collection& c) { return c.tick_storage(); }

}  // namespace

InterpolatorPtr nullify_interpolator() { return std::make_shared<Nullify>(); }
InterpolatorPtr linear_interpolator() { return std::make_shared<Linear>(); }
InterpolatorPtr nearest_interpolator() { return std::make_shared<Nearest>(); }
InterpolatorPtr prev_interpolator(Value d) { return std::make_shared<Prev>(std::move(d)); }
InterpolatorPtr next_interpolator(Value d) { return std::make_shared<Next>(std::move(d)); }
InterpolatorPtr fill_interpolator(Value v) { return std::make_shared<Fill>(std::move(v)); }
InterpolatorPtr cubic_interpolator(double fill) { return std::make_shared<Cubic>(fill); }

// Builds a collection on new ticks, one per value. The column layout is inferred from the values,
// and iat is left unset, unlike in with_values.
CollectionPtr collection_of(std::vector<std::int64_t> ticks, std::vector<Value> values, const std::optional<TRS>& trs) {
  auto [cols, is_dict] = infer_columns(std::move(values));
  return Collection::make(Collection::Ticks::own(std::move(ticks)), std::move(cols), is_dict, std::nullopt, trs);
}

namespace {
// Expects one value per existing tick, in the same order. Ticks, iat and trs carry over, but the
// columns are inferred afresh, so the column kind can change with the values.
CollectionPtr with_values(const CollectionPtr& c, std::vector<Value> values) {
  auto [cols, is_dict] = infer_columns(std::move(values));
  return Collection::make(shared_ticks(*c), std::move(cols), is_dict, c->iat(), c->trs());
}
}  // namespace

CollectionPtr map_values(const CollectionPtr& c, const ValueFn& f) {
  std::vector<Value> out;
  out.reserve(c->size());
  for (std::size_t i = 0; i < c->size(); ++i) out.push_back(f(c->value_at(i)));
  return with_values(c, std::move(out));
}

CollectionPtr positional_apply(const CollectionPtr& c, const PairFn& f) {
  std::vector<Value> out;
  out.reserve(c->size());
  for (std::size_t i = 0; i < c->size(); ++i) out.push_back(f(c->value_at(i), Value::integer(std::int64_t(i))));
  return with_values(c, std::move(out));
}

CollectionPtr filter_values(const CollectionPtr& c, const PredFn& keep) {
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  auto t = c->ticks();
  for (std::size_t i = 0; i < c->size(); ++i) {
    Value v = c->value_at(i);
    // The predicate must see v before it is moved into the output.
    if (keep(v)) ticks.push_back(t[i]), values.push_back(std::move(v));
  }
  return collection_of(std::move(ticks), std::move(values), c->trs());
}

// Elements of a returned list share the tick of the observation they came from, so [1, 2] at tick
// 5 becomes two observations at tick 5. An empty list drops the observation.
CollectionPtr fan_out(const CollectionPtr& c, const ValueFn& f) {
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  auto t = c->ticks();
  for (std::size_t i = 0; i < c->size(); ++i) {
    Value r = f(c->value_at(i));
    if (r.kind() != Kind::List && r.kind() != Kind::Tuple)
      throw TypeError(std::string("fanOut: the function must return a list, got ") + kind_name(r.kind()));
    for (const Value& v : r.as_list()) ticks.push_back(t[i]), values.push_back(v);
  }
  return collection_of(std::move(ticks), std::move(values), c->trs());
}

// Fills through a kernel on raw doubles when column, marker and interpolator permit it, and value
// by value otherwise. A series without gaps is returned as the same pointer, not as a copy.
CollectionPtr fillna(const CollectionPtr& c, const Interpolator& interp, const Value& null) {
  const std::size_t n = c->size();
  impute::Method method;
  double param = 0, null_d;
  // The order of the tests matters: column() is asked only once a dict is ruled out, and numeric
  // sets null_d, which the mask below needs. A Null marker is not numeric and takes the general
  // path.
  if (!c->is_dict() && c->column().kind() == ColumnKind::Double && numeric(null, null_d) &&
      interp.gap_method(method, param)) {
    const double* x = static_cast<const double*>(c->column().data());
    std::vector<double> v(x, x + n);
    std::vector<std::uint8_t> missing(n);
    bool any = false;
    // The |= evaluates its right side for every i, so the mask is complete. A short-circuiting ||
    // would stop recording gaps after the first one.
    for (std::size_t i = 0; i < n; ++i) any |= (missing[i] = std::isnan(null_d) ? std::isnan(x[i]) : x[i] == null_d);
    if (!any) return c;
    impute::fill_gaps(c->ticks(), v, missing, method, param);
    return Collection::make(shared_ticks(*c), {{Value(), Column::of_doubles(std::move(v))}}, false, c->iat(), c->trs());
  }
  // The first pass separates known observations from gaps, so that a gap can see later neighbours
  // too. Filled values do not enter known: a run of gaps is interpolated from real observations,
  // not from earlier fills.
  std::vector<Obs> known;
  std::vector<Value> values;
  values.reserve(n);
  std::vector<std::size_t> gaps;
  auto t = c->ticks();
  for (std::size_t i = 0; i < n; ++i) {
    Value v = c->value_at(i);
    if (matches_null(v, null)) {
      gaps.push_back(i);
    } else {
      known.push_back({t[i], v});
    }
    values.push_back(std::move(v));
  }
  if (gaps.empty()) return c;
  // A column of doubles stays one: numbers become doubles and a missing value is NaN.
  const bool doubles = !c->is_dict() && c->column().kind() == ColumnKind::Double;
  for (std::size_t i : gaps) {
    std::span<const Obs> h, f;
    neighbours(known, t[i], h, f);
    Value v = interp.interpolate(h, f, t[i]);
    double d;
    if (doubles && v.is_null()) v = Value::real(std::numeric_limits<double>::quiet_NaN());
    else if (doubles && v.kind() != Kind::Double && numeric(v, d)) v = Value::real(d);
    values[i] = std::move(v);
  }
  return with_values(c, std::move(values));
}

// Works in place on a row-major block with one row per tick. Each column is copied out to
// contiguous storage, filled and copied back, since fill_gaps takes one series at a time.
void fillna_columns(std::span<const std::int64_t> ticks, std::span<double> values, std::size_t columns,
                    const Interpolator& interp, double null) {
  if (columns == 0) return;
  const std::size_t n = ticks.size();
  if (values.size() != n * columns) throw std::invalid_argument("fillna_columns: the block does not match the ticks");
  std::vector<double> col(n);
  std::vector<std::uint8_t> missing(n);
  impute::Method method;
  double param = 0;
  // Asked once, as the method and its parameter do not depend on the column.
  const bool kernel = interp.gap_method(method, param);
  for (std::size_t j = 0; j < columns; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      col[i] = values[i * columns + j];
      missing[i] = std::isnan(null) ? std::isnan(col[i]) : col[i] == null;
    }
    if (kernel) {
      impute::fill_gaps(ticks, col, missing, method, param);
    } else {
      // An interpolator without a kernel goes through a temporary one-column collection and
      // fillna.
      auto c = Collection::make(Collection::Ticks::own({ticks.begin(), ticks.end()}), {{Value(), Column::of_doubles(col)}},
                                false, std::nullopt, std::nullopt);
      auto f = fillna(c, interp, Value::real(null));
      for (std::size_t i = 0; i < n; ++i) {
        // Stays NaN if the filled value is not a number, because numeric then does not write to d.
        double d = std::numeric_limits<double>::quiet_NaN();
        numeric(f->value_at(i), d);
        col[i] = d;
      }
    }
    for (std::size_t i = 0; i < n; ++i) values[i * columns + j] = col[i];
  }
}

namespace {
// The most grid ticks a resampling may produce.
constexpr std::int64_t kMaxResampleTicks = 10'000'000;
}  // namespace

// Puts the series on the multiples of period between its first and last tick. Ticks from 7 to 23
// with period 5 give 10, 15 and 20. A grid tick that was observed keeps its value, the others are
// interpolated. An empty series comes back unchanged.
CollectionPtr resample(const CollectionPtr& c, std::int64_t period, const Interpolator& interp) {
  if (period <= 0) throw std::invalid_argument("resampleSeries: the period must be positive, got " + std::to_string(period));
  if (c->size() == 0) return c;
  std::vector<Obs> obs = observations_of(*c);
  std::int64_t first = obs.front().tick, last = obs.back().tick;
  // Smallest multiple of the period at or after `first` (floor division for negatives).
  std::int64_t q = first / period;
  // Division truncates toward zero, which is already the ceiling for negative ticks: -7 / 5 is -1
  // and -5 lies after -7. For 7 / 5 = 1 the multiple 5 lies before 7, so q moves on to 2.
  if (q * period < first) ++q;
  // The grid is counted before anything is built: a sparse series with a small period would
  // otherwise ask for more memory than any machine has.
  const __int128 start = __int128(q) * period;
  // From start 10 to last 23 this is 13 / 5 + 1 = 3. When no multiple falls inside the range, as
  // for ticks 11 to 13 with period 5, the count is 0 and the result is empty.
  const __int128 count = start > last ? 0 : (__int128(last) - start) / period + 1;
  if (count > kMaxResampleTicks)
    throw std::invalid_argument("resampleSeries: a period of " + std::to_string(period) + " gives " +
                                std::to_string(static_cast<unsigned long long>(std::min<__int128>(count, ~0ULL))) + " grid ticks between " +
                                std::to_string(first) + " and " + std::to_string(last) + ", more than the " +
                                std::to_string(kMaxResampleTicks) + " supported; use a larger period");
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  ticks.reserve(static_cast<std::size_t>(count));
  values.reserve(static_cast<std::size_t>(count));
  std::size_t k = 0;
  // The wide counter lets the final g += period step past the int64 range without overflow; inside
  // the loop g is at most last, so the narrowing is exact.
  for (__int128 g = __int128(q) * period; g <= last; g += period) {
    std::int64_t tick = std::int64_t(g);
    while (k < obs.size() && obs[k].tick < tick) ++k;
    // k never moves back, as both grid and observations ascend, so finding exact matches costs one
    // pass over obs in total.
    std::size_t e = k;
    while (e < obs.size() && obs[e].tick == tick) ++e;
    ticks.push_back(tick);
    if (e > k) {
      // Among several observations at the same tick, the last one wins.
      values.push_back(obs[e - 1].value);
    } else {
      std::span<const Obs> h, f;
      neighbours(obs, tick, h, f);
      values.push_back(interp.interpolate(h, f, tick));
    }
  }
  return collection_of(std::move(ticks), std::move(values), c->trs());
}

// Moves the ticks and leaves the values with them, a positive amount meaning later. An overflowing
// tick throws instead of wrapping, which would break the tick order.
CollectionPtr lag(const CollectionPtr& c, std::int64_t amount) {
  std::vector<std::int64_t> ticks(c->ticks().begin(), c->ticks().end());
  for (auto& t : ticks)
    if (__builtin_add_overflow(t, amount, &t)) throw std::overflow_error("lag: a time tick overflows");
  std::vector<std::pair<Value, Column>> cols = c->columns();
  return Collection::make(Collection::Ticks::own(std::move(ticks)), std::move(cols), c->is_dict(), c->iat(), c->trs());
}

// Moves values by positions while the ticks stay. An amount of 1 turns a, b, c into fill, a, b; an
// amount of -1 gives b, c, fill.
CollectionPtr shift(const CollectionPtr& c, std::int64_t amount, const Value& fill) {
  const std::int64_t n = std::int64_t(c->size());
  std::vector<Value> values;
  values.reserve(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t src = i - amount;
    values.push_back(src >= 0 && src < n ? c->value_at(std::size_t(src)) : fill);
  }
  return with_values(c, std::move(values));
}

namespace {
// Copies annotations only where they exist, so that series without any get no empty entry.
void keep_annotations(const BoundMultiTimeSeries& m, const Value& from, const Value& to, KeyedStore<ValueMap>& out) {
  if (const ValueMap* a = m.annotations().find(from)) out.put(to, *a);
}
}  // namespace

BoundMultiPtr map_series(const BoundMultiTimeSeries& m, const SeriesFn& f) {
  KeyedStore<CollectionPtr> out;
  KeyedStore<ValueMap> notes;
  for (const auto& [k, c] : m.store().entries()) {
    out.put(k, f(k, c));
    keep_annotations(m, k, k, notes);
  }
  return std::make_shared<const BoundMultiTimeSeries>(std::move(out), std::move(notes));
}

BoundMultiPtr filter_series(const BoundMultiTimeSeries& m,
                            const std::function<bool(const Value&, const CollectionPtr&)>& keep) {
  KeyedStore<CollectionPtr> out;
  KeyedStore<ValueMap> notes;
  for (const auto& [k, c] : m.store().entries())
    if (keep(k, c)) {
      out.put(k, c);
      keep_annotations(m, k, k, notes);
    }
  return std::make_shared<const BoundMultiTimeSeries>(std::move(out), std::move(notes));
}

BoundMultiPtr rewrite_key(const BoundMultiTimeSeries& m, const ValueFn& f) {
  KeyedStore<CollectionPtr> out;
  KeyedStore<ValueMap> notes;
  for (const auto& [k, c] : m.store().entries()) {
    Value nk = f(k);
    // Checked before the put, so that two old keys mapped to one new key raise an error instead of
    // one series replacing the other.
    if (out.find(nk)) throw std::invalid_argument("rewriteKey: the new key " + nk.to_string() + " is produced twice");
    out.put(nk, c);
    keep_annotations(m, k, nk, notes);
  }
  return std::make_shared<const BoundMultiTimeSeries>(std::move(out), std::move(notes));
}

// Sets the annotation name on each series to f's result, replacing a value of that name in place
// or appending it. The function sees the annotations' owner only as key and series, and the
// results are gathered before notes is changed. The series themselves are shared with the input.
BoundMultiPtr add_annotation(const BoundMultiTimeSeries& m, const Value& name, const SeriesValueFn& f) {
  KeyedStore<ValueMap> notes = m.annotations();
  std::vector<std::pair<Value, Value>> computed;
  for (const auto& [k, c] : m.store().entries()) computed.emplace_back(k, f(k, c));
  for (auto& [k, v] : computed) {
    ValueMap a = m.annotations_of(k);
    bool found = false;
    for (auto& [n, x] : a)
      if (n == name) x = v, found = true;
    if (!found) a.emplace_back(name, std::move(v));
    notes.put(k, std::move(a));
  }
  return std::make_shared<const BoundMultiTimeSeries>(m.store(), std::move(notes));
}

// The annotation map is built once per series and passed as the second argument for each of its
// values.
BoundMultiPtr map_with_annotation(const BoundMultiTimeSeries& m, const PairFn& f) {
  return map_series(m, [&](const Value& k, const CollectionPtr& c) {
    Value notes = Value::map(m.annotations_of(k));
    return map_values(c, [&](const Value& v) { return f(v, notes); });
  });
}

namespace {
// Segments over index ranges [b, e) of c; bounds given per range or taken from the ticks.
struct Cut {
  // Observation indices, b included and e excluded.
  std::size_t b, e;
  // Ticks, both inclusive: by_index takes the tick of the last observation, and segment_by_time
  // passes e - 1 for its half-open window.
  std::int64_t start, end;
};
// Each segment is stamped with its start tick, so callers supply cuts in ascending order of start
// to keep the result sorted.
CollectionPtr segments_of(const CollectionPtr& c, const std::vector<Cut>& cuts) {
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  for (const Cut& k : cuts) {
    auto seg = std::make_shared<SegmentValue>();
    seg->observations = c->slice(k.b, k.e);
    seg->start = k.start;
    seg->end = k.end;
    ticks.push_back(k.start);
    values.push_back(Value::segment(std::move(seg)));
  }
  return Collection::make(Collection::Ticks::own(std::move(ticks)), {{Value(), Column::of_values(std::move(values))}},
                          false, std::nullopt, c->trs());
}
// Needs e > b, since it reads the tick at e - 1; callers check for empty ranges first.
Cut by_index(const CollectionPtr& c, std::size_t b, std::size_t e) { return {b, e, c->ticks()[b], c->ticks()[e - 1]}; }
void positive(std::int64_t v, const char* who, const char* what) {
  if (v <= 0) throw std::invalid_argument(std::string(who) + ": " + what + " must be positive, got " + std::to_string(v));
}
}  // namespace

// A step below the window makes segments overlap, a larger one leaves observations out. Five
// observations with window 3 and step 2 give [0, 3), [2, 5) and [4, 5).
CollectionPtr segment_count(const CollectionPtr& c, std::int64_t window, std::int64_t step, bool enforce_size) {
  positive(window, "segment", "the window");
  positive(step, "segment", "the step");
  const std::size_t n = c->size(), w = std::size_t(window), st = std::size_t(step);
  std::vector<Cut> cuts;
  for (std::size_t b = 0; b < n; b += st) {
    std::size_t e = std::min(n, b + w);
    // Once a window is cut short by the end, later ones are shorter still, so the loop can stop.
    // In the example above this drops [4, 5).
    if (enforce_size && e - b < w) break;
    cuts.push_back(by_index(c, b, e));
  }
  return segments_of(c, cuts);
}

// Windows start at the first tick and advance by step, and those holding no observation produce no
// segment. Ticks 0, 4 and 10 with window and step 5 give one segment with 0 and 4 and one with 10,
// the latter reported as 10 to 14.
CollectionPtr segment_by_time(const CollectionPtr& c, std::int64_t window, std::int64_t step) {
  positive(window, "segmentByTime", "the window");
  positive(step, "segmentByTime", "the step");
  std::vector<Cut> cuts;
  if (c->size() == 0) return segments_of(c, cuts);
  auto t = c->ticks();
  const __int128 last = t.back();
  for (__int128 s = t.front(); s <= last; s += step) {
    __int128 e = s + window;  // the window is [s, e)
    std::size_t b = std::size_t(std::lower_bound(t.begin(), t.end(), std::int64_t(s)) - t.begin());
    // Past the last tick the search is skipped: the window takes the remaining observations, and
    // e, which may not fit an int64, is not narrowed for it.
    std::size_t f = e > last ? t.size() : std::size_t(std::lower_bound(t.begin(), t.end(), std::int64_t(e)) - t.begin());
    if (f > b) cuts.push_back({b, f, std::int64_t(s), std::int64_t(e - 1)});
  }
  return segments_of(c, cuts);
}

// Builds the inclusive window from tick - left to tick + right around each observation that anchor
// accepts; a null anchor accepts them all. With max_overlap, a window sharing too much with the
// previously accepted one is left out.
std::vector<AnchorWindow> anchor_windows(const CollectionPtr& c, const PredFn* anchor, std::int64_t left,
                                         std::int64_t right, std::optional<double> max_overlap) {
  auto t = c->ticks();
  std::vector<AnchorWindow> windows;
  bool have_last = false;
  std::int64_t last_end = 0;
  for (std::size_t i = 0; i < c->size(); ++i) {
    if (anchor && !(*anchor)(c->value_at(i))) continue;
    std::int64_t s = t[i] - left, e = t[i] + right;
    if (max_overlap && have_last && last_end >= s) {
      // Share of this window's ticks already covered. With left = right = 5 and anchors at 10 and
      // 14, the last end is 15 and the window is 9 to 19, so 7 / 11, about 0.64, is shared and a
      // limit of 0.5 rejects it.
      double share = double(last_end - s + 1) / double(e - s + 1);
      if (share > *max_overlap) continue;
    }
    std::size_t b = std::size_t(std::lower_bound(t.begin(), t.end(), s) - t.begin());
    std::size_t f = std::size_t(std::upper_bound(t.begin(), t.end(), e) - t.begin());
    windows.push_back({b, f, s, e});
    // Reached by accepted windows only, so a rejected one does not affect later comparisons.
    have_last = true;
    last_end = e;
  }
  return windows;
}

CollectionPtr segment_by_anchor(const CollectionPtr& c, const PredFn& anchor, std::int64_t left, std::int64_t right,
                                std::optional<double> max_overlap) {
  // Non-negative deltas keep the anchor inside its own window, so no window is empty.
  if (left < 0 || right < 0) throw std::invalid_argument("segmentByAnchor: the deltas must not be negative");
  std::vector<Cut> cuts;
  for (const AnchorWindow& w : anchor_windows(c, &anchor, left, right, max_overlap))
    cuts.push_back({w.begin, w.end, w.start, w.stop});
  return segments_of(c, cuts);
}

CollectionPtr segment_by_change_point(const CollectionPtr& c, const PairFn* changed) {
  std::vector<Cut> cuts;
  const std::size_t n = c->size();
  std::size_t b = 0;
  Value prev;
  for (std::size_t i = 0; i < n; ++i) {
    Value v = c->value_at(i);
    if (i > 0) {
      // Compares neighbours, not the first value of the segment, so slow drift goes unnoticed by a
      // threshold in changed. Without that function any inequality cuts: 1, 1, 2, 2, 1 gives three
      // segments.
      bool cut = changed ? truthy_value(( *changed)(prev, v)) : !(v == prev);
      if (cut) cuts.push_back(by_index(c, b, i)), b = i;
    }
    prev = std::move(v);
  }
  // Closes the run still open at the end; an empty series has none.
  if (n > b) cuts.push_back(by_index(c, b, n));
  return segments_of(c, cuts);
}

namespace {
double regression_value(const Value& v) {
  double d;
  switch (v.kind()) {
    case Kind::Double: d = v.as_double(); break;
    case Kind::Int: d = double(v.as_int()); break;
    case Kind::Bool: d = v.as_bool() ? 1.0 : 0.0; break;
    default: throw TypeError(std::string("regression: expected numeric values, got ") + kind_name(v.kind()));
  }
  // One NaN or infinity would spread through the running means and make the fit meaningless for
  // the rest of the segment.
  if (!std::isfinite(d)) throw std::invalid_argument("regression: values must be finite, got " + format_double(d));
  return d;
}
}  // namespace

// Grows a segment greedily while one least-squares line stays within the tolerance at all its
// points; the observation that breaks the fit starts the next segment. Each extension tests the
// whole segment again, so time grows with the square of segment length.
CollectionPtr segment_by_regression(const CollectionPtr& c, double max_error, std::int64_t skip, bool use_relative) {
  if (!std::isfinite(max_error) || max_error < 0)
    throw std::invalid_argument("regression: max_error must be a finite number >= 0, got " + format_double(max_error));
  if (skip < 0) throw std::invalid_argument("regression: skip must not be negative, got " + std::to_string(skip));
  const std::size_t n = c->size();
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = regression_value(c->value_at(i));
  auto t = c->ticks();
  // Two points at distinct ticks lie on a line anyway, so testing starts with the third at the
  // earliest. A larger skip postpones it, making segments at least that long unless the series
  // ends.
  const std::size_t untested = std::max<std::size_t>(2, std::size_t(skip));

  std::vector<Cut> cuts;
  std::size_t b = 0;
  while (b < n) {
    // Running means and co-moments of (x, y) over [b, e), x the tick relative to the first one.
    double mx = 0, my = 0, cxx = 0, cxy = 0, lo = y[b], hi = y[b], top = std::abs(y[b]);
    std::size_t e = b;
    for (; e < n; ++e) {
      const double x = double(t[e] - t[b]), v = y[e];
      const double k = double(e - b + 1);
      const double dx = x - mx;
      const double mx_new = mx + dx / k, my_new = my + (v - my) / k;
      // Updates the co-moments without a second pass, using the old mean in dx and the new one in
      // the other factor. Adding (1, 1) to (0, 0) moves both means to 0.5 and gives cxx = cxy =
      // 0.5, a slope of 1.
      const double cxx_new = cxx + dx * (x - mx_new), cxy_new = cxy + dx * (v - my_new);
      const double lo_new = std::min(lo, v), hi_new = std::max(hi, v), top_new = std::max(top, std::abs(v));
      if (e - b + 1 > untested) {
        // If the ticks are all equal cxx is 0, and a flat line through the mean is used.
        const double slope = cxx_new > 0 ? cxy_new / cxx_new : 0.0;
        // In relative mode the limit scales with the range of values in the segment. The small
        // term proportional to the largest magnitude absorbs rounding, so max_error = 0 still
        // accepts an exact line.
        const double tol = (use_relative ? max_error * (hi_new - lo_new) : max_error) + 1e-9 * top_new;
        bool fits = true;
        // Earlier points are tested again because the new observation also moves the line for
        // them.
        for (std::size_t j = b; j <= e && fits; ++j) {
          const double fit = my_new + slope * (double(t[j] - t[b]) - mx_new);
          fits = std::abs(y[j] - fit) <= tol;
        }
        if (!fits) break;
      }
      mx = mx_new, my = my_new, cxx = cxx_new, cxy = cxy_new, lo = lo_new, hi = hi_new, top = top_new;
    }
    // The first observation is accepted untested, so e exceeds b here and the outer loop always
    // advances.
    cuts.push_back(by_index(c, b, e));
    b = e;
  }
  return segments_of(c, cuts);
}

// Groups consecutive observations with equal keys. A key that returns later opens a new segment
// rather than joining the old one.
CollectionPtr segment_by(const CollectionPtr& c, const ValueFn& f) {
  std::vector<Cut> cuts;
  const std::size_t n = c->size();
  std::size_t b = 0;
  Value prev;
  for (std::size_t i = 0; i < n; ++i) {
    Value k = f(c->value_at(i));
    if (i > 0 && !(k == prev)) cuts.push_back(by_index(c, b, i)), b = i;
    prev = std::move(k);
  }
  if (n > b) cuts.push_back(by_index(c, b, n));
  return segments_of(c, cuts);
}

namespace {
void add_span(const CollectionPtr& c, std::vector<Cut>& cuts, std::size_t s, std::size_t e, bool si, bool ei) {
  // Indices s and e are the marker observations (or the series' edges, always included).
  std::size_t b = si ? s : s + 1;
  std::size_t f = ei ? e + 1 : e;
  // Adjacent markers that are both excluded leave nothing between them: s = 3 and e = 4 give b = f
  // = 4 and no cut.
  if (f > b) cuts.push_back(by_index(c, b, f));
}
}  // namespace

// Scans once, pairing start markers with end markers. With end_on_first the first end closes the
// span; otherwise it waits for the last end before the next start. For a start at 0, ends at 2 and
// 4 and a start at 5, the first span runs from 0 to 2 or from 0 to 4 respectively.
CollectionPtr segment_by_markers(const CollectionPtr& c, const PredFn& start, const PredFn& end, bool start_inclusive,
                                 bool end_inclusive, bool start_on_first, bool end_on_first) {
  std::vector<Cut> cuts;
  // Positions of the open start marker and of the last end marker seen since; kNone when unset.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t open = kNone, pending_end = kNone;
  for (std::size_t i = 0; i < c->size(); ++i) {
    Value v = c->value_at(i);
    if (open != kNone && end(v)) {
      if (end_on_first) {
        add_span(c, cuts, open, i, start_inclusive, end_inclusive);
        open = kNone;
        // An observation that closes a span here is not considered as a start marker.
        continue;
      }
      // The same observation is still offered to start below, so one that matches both can close a
      // span and open the next.
      pending_end = i;
    }
    if (start(v)) {
      if (open != kNone && pending_end != kNone) {
        add_span(c, cuts, open, pending_end, start_inclusive, end_inclusive);
        open = i;
        pending_end = kNone;
      } else if (open == kNone || !start_on_first) {
        // A repeated start with no end in between moves the opening forward, unless start_on_first
        // keeps the earliest.
        open = i;
      }
    }
  }
  // Emits the last span when an end was seen for it; an open start without an end is dropped.
  if (open != kNone && pending_end != kNone) {
    add_span(c, cuts, open, pending_end, start_inclusive, end_inclusive);
  }
  return segments_of(c, cuts);
}

// Cuts between consecutive markers, and unless both ends are required also before the first and
// after the last. Six observations with markers at 2 and 4 give 0 to 2, 2 to 4 and 4 to 5. With
// both inclusive flags set, a marker belongs to the segments on both of its sides.
CollectionPtr segment_by_marker(const CollectionPtr& c, const PredFn& marker, bool start_inclusive, bool end_inclusive,
                                bool requires_start_and_end) {
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < c->size(); ++i)
    if (marker(c->value_at(i))) marks.push_back(i);
  std::vector<Cut> cuts;
  const std::size_t n = c->size();
  if (n == 0) return segments_of(c, cuts);
  if (marks.empty()) {
    if (!requires_start_and_end) cuts.push_back(by_index(c, 0, n));
    return segments_of(c, cuts);
  }
  // The edge of the series is included whatever the flags say, since it is not a marker. A marker
  // at index 0 has nothing before it and adds no leading piece.
  if (!requires_start_and_end && marks.front() > 0) add_span(c, cuts, 0, marks.front(), true, end_inclusive);
  for (std::size_t j = 0; j + 1 < marks.size(); ++j) add_span(c, cuts, marks[j], marks[j + 1], start_inclusive, end_inclusive);
  if (!requires_start_and_end && marks.back() + 1 < n) add_span(c, cuts, marks.back(), n - 1, start_inclusive, true);
  return segments_of(c, cuts);
}

namespace {
// Replaces the value of `name` in `notes`, or appends it.
void set_note(ValueMap& notes, const Value& name, Value v) {
  for (auto& [n, x] : notes)
    if (n == name) {
      x = std::move(v);
      return;
    }
  notes.emplace_back(name, std::move(v));
}

// Skips column inference, since the values are known to be segments, and expects one per existing
// tick.
CollectionPtr with_segments(const CollectionPtr& c, std::vector<Value> segments) {
  return Collection::make(shared_ticks(*c), {{Value(), Column::of_values(std::move(segments))}}, false, c->iat(),
                          c->trs());
}
}  // namespace

// The reference reaches into what v holds, so callers keep the Value in a local while they use it.
const SegmentValue& segment_of(const Value& v, const char* who) {
  if (v.kind() != Kind::Segment)
    throw TypeError(std::string(who) + ": the values are not segments, got " + kind_name(v.kind()));
  return v.as_segment();
}

CollectionPtr annotate_segments(const CollectionPtr& c, const Value& name, const SegmentValueFn& f) {
  std::vector<Value> out;
  out.reserve(c->size());
  for (std::size_t i = 0; i < c->size(); ++i) {
    Value v = c->value_at(i);
    const SegmentValue& s = segment_of(v, "addSegmentAnnotation");
    // Works on a copy: segments are held by shared pointers, and writing to the original would
    // change the input collection as well.
    auto seg = std::make_shared<SegmentValue>(s);
    set_note(seg->annotations, name, f(s));
    out.push_back(Value::segment(std::move(seg)));
  }
  return with_segments(c, std::move(out));
}

// Replaces the observations of each segment with the transformed series and keeps its bounds and
// annotations. Recorded statistics become annotations: under their own names without a mapper,
// otherwise just those it lists, under the names it maps them to.
CollectionPtr transform_segments(const CollectionPtr& c, const RecordingFn& f, const ValueMap* mapper) {
  std::vector<Value> out;
  out.reserve(c->size());
  for (std::size_t i = 0; i < c->size(); ++i) {
    Value v = c->value_at(i);
    const SegmentValue& s = segment_of(v, "transformSegments");
    Recorded r = f(s.observations);
    auto seg = std::make_shared<SegmentValue>();
    seg->observations = std::move(r.series);
    seg->start = s.start;
    seg->end = s.end;
    seg->annotations = s.annotations;
    if (mapper) {
      for (const auto& [from, to] : *mapper) {
        // The search runs to the end, so if a name was recorded twice the later value counts, as
        // it does with set_note in the other branch.
        const Value* found = nullptr;
        for (const auto& [n, x] : r.statistics)
          if (n == from) found = &x;
        if (!found)
          throw KeyError("transformSegments: the transform recorded no statistic " + from.to_string() +
                         " (it recorded " + Value::map(r.statistics).to_string() + ")");
        // Copied rather than moved, so a mapper may store one statistic under several names.
        set_note(seg->annotations, to, *found);
      }
    } else {
      for (auto& [n, x] : r.statistics) set_note(seg->annotations, n, std::move(x));
    }
    out.push_back(Value::segment(std::move(seg)));
  }
  return with_segments(c, std::move(out));
}

namespace {
// Turns segments into separate series keyed by key_of or by the segment's tick. With an outer key
// the result is the pair (outer, inner), which keeps segments at tick 0 of series a and b apart.
// Segment annotations become series annotations.
void flatten_into(const CollectionPtr& c, const Value* outer, const ValueFn* key_of, KeyedStore<CollectionPtr>& out,
                  KeyedStore<ValueMap>& notes) {
  for (std::size_t i = 0; i < c->size(); ++i) {
    Value v = c->value_at(i);
    const SegmentValue& s = segment_of(v, "flatten");
    Value inner = key_of ? (*key_of)(v) : Value::integer(c->ticks()[i]);
    Value key = outer ? Value::tuple({*outer, inner}) : inner;
    // A repeated key is refused, as put would otherwise lose one of the segments. Two segments at
    // one tick therefore need a key_of that tells them apart.
    if (out.find(key))
      throw std::invalid_argument("flatten: the key " + key.to_string() + " is produced twice");
    out.put(key, s.observations);
    if (!s.annotations.empty()) notes.put(key, s.annotations);
  }
}
}  // namespace

// Annotations of the source series are not carried over; the new series get those of their
// segments.
BoundMultiPtr flatten_segments(const BoundMultiTimeSeries& m, const ValueFn* key_of) {
  KeyedStore<CollectionPtr> out;
  KeyedStore<ValueMap> notes;
  for (const auto& [k, c] : m.store().entries()) flatten_into(c, &k, key_of, out, notes);
  return std::make_shared<const BoundMultiTimeSeries>(std::move(out), std::move(notes));
}

BoundMultiPtr flatten_segments(const CollectionPtr& c, const ValueFn* key_of) {
  KeyedStore<CollectionPtr> out;
  KeyedStore<ValueMap> notes;
  flatten_into(c, nullptr, key_of, out, notes);
  return std::make_shared<const BoundMultiTimeSeries>(std::move(out), std::move(notes));
}

BoundMultiPtr map_series_recorded(const BoundMultiTimeSeries& m,
                                  const std::function<Recorded(const Value&, const CollectionPtr&)>& f) {
  KeyedStore<CollectionPtr> out;
  KeyedStore<ValueMap> notes;
  for (const auto& [k, c] : m.store().entries()) {
    Recorded r = f(k, c);
    out.put(k, std::move(r.series));
    ValueMap a = m.annotations_of(k);
    // A recorded statistic replaces an existing annotation of the same name.
    for (auto& [n, x] : r.statistics) set_note(a, n, std::move(x));
    if (!a.empty()) notes.put(k, std::move(a));
  }
  return std::make_shared<const BoundMultiTimeSeries>(std::move(out), std::move(notes));
}

// Merges the series over the union of their ticks and calls f on a list with one slot per key, in
// store order. Ticks 1, 2 and 2, 3 give three rows, the middle one with both slots set. A slot
// stays a default Value where a series has nothing at that tick.
CollectionPtr aggregate_series(const BoundMultiTimeSeries& m, const ValueFn& f) {
  const auto& entries = m.store().entries();
  const std::size_t k = entries.size();
  std::vector<std::size_t> at(k, 0);
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  std::optional<TRS> trs;
  // The result takes the trs of the first series that has one.
  for (const auto& [key, c] : entries)
    if (!trs && c->trs()) trs = c->trs();
  for (;;) {
    // The next tick is the smallest one not yet taken over all keys.
    bool any = false;
    std::int64_t next = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const CollectionPtr& c = entries[j].second;
      if (at[j] < c->size() && (!any || c->ticks()[at[j]] < next)) next = c->ticks()[at[j]], any = true;
    }
    if (!any) break;
    ValueList row(k);
    for (std::size_t j = 0; j < k; ++j) {
      const CollectionPtr& c = entries[j].second;
      // Takes one observation per series and pass, so a tick repeated within a series yields
      // further rows at that tick.
      if (at[j] < c->size() && c->ticks()[at[j]] == next) row[j] = c->value_at(at[j]++);
    }
    ticks.push_back(next);
    values.push_back(f(Value::list(std::move(row))));
  }
  return collection_of(std::move(ticks), std::move(values), trs);
}

// Walks both sides in tick order, one group of equal ticks at a time, and pairs the observations
// of a group by position. A missing partner is interpolated from its own side's neighbours
// strictly before and after the tick. The result takes the trs of the left side.
CollectionPtr join(const CollectionPtr& left, const CollectionPtr& right, JoinKind kind, const PairFn& combine,
                   const Interpolator& left_interp, const Interpolator& right_interp) {
  std::vector<Obs> lo = observations_of(*left), ro = observations_of(*right);
  std::vector<std::int64_t> ticks;
  std::vector<Value> values;
  std::size_t i = 0, j = 0;
  auto fill = [&](const std::vector<Obs>& side, const Interpolator& interp, std::int64_t t) {
    std::span<const Obs> h, f;
    neighbours(side, t, h, f);
    return interp.interpolate(h, f, t);
  };
  while (i < lo.size() || j < ro.size()) {
    std::int64_t t;
    // Picks the smaller of the two head ticks, or that of the side not yet exhausted.
    if (j >= ro.size() || (i < lo.size() && lo[i].tick < ro[j].tick)) t = lo[i].tick;
    else t = ro[j].tick;
    std::size_t ie = i, je = j;
    while (ie < lo.size() && lo[ie].tick == t) ++ie;
    while (je < ro.size() && ro[je].tick == t) ++je;
    std::size_t a = ie - i, b = je - j, rows = 0;
    // Decides how many rows the group yields. Two observations on the left and one on the right
    // give 1 row for Inner and Right, 2 for Full and Left. LeftOuter and RightOuter keep just the
    // ticks absent from the other side.
    switch (kind) {
      case JoinKind::Inner: rows = std::min(a, b); break;
      case JoinKind::Full: rows = std::max(a, b); break;
      case JoinKind::Left: rows = a; break;
      case JoinKind::Right: rows = b; break;
      case JoinKind::LeftOuter: rows = b == 0 ? a : 0; break;
      case JoinKind::RightOuter: rows = a == 0 ? b : 0; break;
    }
    for (std::size_t r = 0; r < rows; ++r) {
      Value lv = r < a ? lo[i + r].value : fill(lo, left_interp, t);
      Value rv = r < b ? ro[j + r].value : fill(ro, right_interp, t);
      ticks.push_back(t);
      values.push_back(combine(lv, rv));
    }
    // Both sides move past the group even when it gave no rows; otherwise the loop would not end.
    i = ie;
    j = je;
  }
  return collection_of(std::move(ticks), std::move(values), left->trs());
}

}  // namespace quilta::engine
