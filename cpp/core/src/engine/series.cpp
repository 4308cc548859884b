/*
 * Builds time series from observations and evaluates them on demand. A series node either holds a
 * collection or refers to a parent and a transform; adding a transform computes nothing, and
 * materializing runs it. The keyed variant does the same for each key. Observations enter through
 * a builder that accepts ticks in any order, sorts them when the result is requested and picks the
 * most compact column layout the values allow.
 */
#include "quilta/engine/series.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quilta::engine {

TimeSeriesPtr TimeSeries::from_observations(const CollectionPtr& obs, bool copy, std::optional<TRS> trs) {
  if (!obs) throw std::invalid_argument("fromObservations: no observations given");
  auto ts = std::make_shared<TimeSeries>();
  CollectionPtr src = copy ? obs->deep_copy() : obs;
  // An explicit time reference wins over the one the observations carry; the collection is
  // re-tagged only if the two differ.
  ts->trs_ = trs ? trs : obs->trs();
  if (ts->trs_ != src->trs()) src = src->with_trs(ts->trs_);
  ts->source_ = std::move(src);
  return ts;
}

TimeSeriesPtr TimeSeries::transform(std::shared_ptr<const UnaryTransform> t) const {
  if (!t) throw std::invalid_argument("transform: no transform given");
  auto ts = std::make_shared<TimeSeries>();
  // The child shares ownership of its parent, so a chain stays alive through its last node.
  // shared_from_this needs this node to be owned by a shared_ptr already.
  ts->parent_ = shared_from_this();
  ts->transform_ = std::move(t);
  ts->trs_ = trs_;
  return ts;
}

TimeSeriesPtr TimeSeries::with_trs(std::optional<TRS> trs) const {
  auto ts = std::make_shared<TimeSeries>(*this);
  ts->trs_ = trs;
  // Only a node with a source can be re-tagged at once. For a transformed node the new reference
  // is kept in trs_ and applied when materialize has a result.
  if (ts->source_) ts->source_ = ts->source_->with_trs(trs);
  return ts;
}

CollectionPtr TimeSeries::materialize() const {
  if (!transform_) return source_;
  // The parent is handed over unevaluated with the full tick range. The result is not stored in
  // this node, so each call asks the transform again.
  CollectionPtr r = transform_->evaluate(parent_, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max(), true);
  if (!r) throw std::runtime_error("transform: the evaluation returned no observations");
  return r->trs() == trs_ ? r : r->with_trs(trs_);
}

CollectionPtr TimeSeries::materialize(std::int64_t start, std::int64_t end, bool inclusive) const {
  // The interval is cut from the complete result, so a short interval does not shorten the
  // evaluation.
  return materialize()->range(start, end, inclusive);
}

std::shared_ptr<const MultiTimeSeries> MultiTimeSeries::from_observations(
    const std::vector<std::pair<Value, std::pair<std::int64_t, Value>>>& obs) {
  KeyedStore<ObservationBuilder> groups;
  for (const auto& [key, tv] : obs) {
    ObservationBuilder* b = groups.find_mut(key);
    if (!b) {
      groups.put(key, ObservationBuilder());
      b = groups.find_mut(key);
    }
    b->add(tv.first, tv.second);
  }
  KeyedStore<TimeSeriesPtr> store;
  for (const auto& [key, b] : groups.entries()) {
    // result() may sort the builder, but the entries are const here, hence the copy.
    ObservationBuilder copy = b;
    store.put(key, TimeSeries::from_observations(copy.result(), false, std::nullopt));
  }
  return std::make_shared<MultiTimeSeries>(std::move(store));
}

std::shared_ptr<const BoundMultiTimeSeries> MultiTimeSeries::materialize() const {
  KeyedStore<CollectionPtr> s;
  for (const auto& [k, ts] : store_.entries()) s.put(k, ts->materialize());
  return std::make_shared<BoundMultiTimeSeries>(std::move(s));
}

std::shared_ptr<const BoundMultiTimeSeries> MultiTimeSeries::materialize(std::int64_t start, std::int64_t end,
                                                                         bool inclusive) const {
  KeyedStore<CollectionPtr> s;
  for (const auto& [k, ts] : store_.entries()) s.put(k, ts->materialize(start, end, inclusive));
  return std::make_shared<BoundMultiTimeSeries>(std::move(s));
}

void ObservationBuilder::add(std::int64_t tick, Value v) {
  // Equal ticks keep the flag set; only a step backwards calls for a sort.
  if (!ticks_.empty() && tick < ticks_.back()) sorted_ = false;
  ticks_.push_back(tick);
  values_.push_back(std::move(v));
}

void ObservationBuilder::clear() {
  ticks_.clear();
  values_.clear();
  sorted_ = true;
}

void ObservationBuilder::sort_if_needed() {
  if (sorted_) return;
  std::vector<std::size_t> order(ticks_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices lets ticks and values be rearranged together, and stability keeps observations
  // with equal ticks in the order they were added. Ticks 5, 3, 5 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ticks_[a] < ticks_[b]; });
  std::vector<std::int64_t> t(order.size());
  std::vector<Value> v(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    t[i] = ticks_[order[i]];
    v[i] = std::move(values_[order[i]]);
  }
  ticks_ = std::move(t);
  values_ = std::move(v);
  sorted_ = true;
}

CollectionPtr ObservationBuilder::result(std::optional<TRS> trs) {
  sort_if_needed();
  // values_ is passed as a copy, so the builder keeps its observations and can take more after a
  // result.
  auto [cols, is_dict] = infer_columns(values_);
  return Collection::make(Collection::Ticks::own(ticks_), std::move(cols), is_dict, std::nullopt, std::move(trs));
}

// Picks typed storage only when all values share one kind, with no conversion between kinds: a mix
// of integers and doubles goes to the generic column. Arrays must also share one non-zero length.
Column infer_column(std::vector<Value> values) {
  if (values.empty()) return Column();
  Kind k = values.front().kind();
  std::size_t width = k == Kind::DoubleArray ? values.front().as_array().size() : 0;
  bool same = k == Kind::Double || k == Kind::Int || k == Kind::Bool || (k == Kind::DoubleArray && width > 0);
  for (const auto& v : values) {
    if (!same) break;
    if (v.kind() != k || (k == Kind::DoubleArray && v.as_array().size() != width)) same = false;
  }
  if (!same) return Column::of_values(std::move(values));
  switch (k) {
    case Kind::Double: {
      std::vector<double> d(values.size());
      for (std::size_t i = 0; i < d.size(); ++i) d[i] = values[i].as_double();
      return Column::of_doubles(std::move(d));
    }
    case Kind::Int: {
      std::vector<std::int64_t> d(values.size());
      for (std::size_t i = 0; i < d.size(); ++i) d[i] = values[i].as_int();
      return Column::of_ints(std::move(d));
    }
    case Kind::Bool: {
      std::vector<std::uint8_t> d(values.size());
      for (std::size_t i = 0; i < d.size(); ++i) d[i] = values[i].as_bool();
      return Column::of_bools(std::move(d));
    }
    default: {
      // The rows are laid end to end: with width 2, the arrays {1, 2} and {3, 4} become 1, 2, 3,
      // 4.
      std::vector<double> flat;
      flat.reserve(values.size() * width);
      for (const auto& v : values) flat.insert(flat.end(), v.as_array().begin(), v.as_array().end());
      return Column::of_vectors(std::move(flat), width);
    }
  }
}

std::pair<std::vector<std::pair<Value, Column>>, bool> infer_columns(std::vector<Value> values) {
  std::vector<std::pair<Value, Column>> cols;
  // The first value decides whether a column per key is possible; an empty map is not split, as it
  // would leave no column to hold the rows.
  bool dict = !values.empty() && values.front().kind() == Kind::Map && !values.front().as_map().empty();
  if (dict) {
    const ValueMap& first = values.front().as_map();
    for (const auto& v : values) {
      if (v.kind() != Kind::Map || v.as_map().size() != first.size()) {
        dict = false;
        break;
      }
      const ValueMap& m = v.as_map();
      // Keys must match by position, value and kind. A row with the same keys in another order
      // therefore turns the whole series into one generic column of maps.
      for (std::size_t j = 0; j < m.size() && dict; ++j)
        if (!(m[j].first == first[j].first) || m[j].first.kind() != first[j].first.kind()) dict = false;
      if (!dict) break;
    }
  }
  if (!dict) {
    cols.emplace_back(Value(), infer_column(std::move(values)));
    return {std::move(cols), false};
  }
  const ValueMap first = values.front().as_map();
  for (std::size_t j = 0; j < first.size(); ++j) {
    std::vector<Value> col(values.size());
    // Position j means the same key in every row, thanks to the check above, so no lookup is
    // needed.
    for (std::size_t i = 0; i < values.size(); ++i) col[i] = values[i].as_map()[j].second;
    cols.emplace_back(first[j].first, infer_column(std::move(col)));
  }
  return {std::move(cols), true};
}

}  // namespace quilta::engine
