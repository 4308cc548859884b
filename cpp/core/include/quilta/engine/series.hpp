// Lazy series (a source plus a chain of transforms), keyed multi-series and the
// observation builder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quilta/engine/collection.hpp"

namespace quilta::engine {

class TimeSeries;

// A transform evaluated on demand; host transforms implement it through the bindings.
class UnaryTransform {
 public:
  virtual ~UnaryTransform() = default;
  // Observations of the transformed series with ticks in [start, end] (or [start, end)).
  virtual CollectionPtr evaluate(const std::shared_ptr<const TimeSeries>& input, std::int64_t start,
                                 std::int64_t end, bool inclusive) const = 0;
};

class TimeSeries : public std::enable_shared_from_this<TimeSeries> {
 public:
  // `copy` true stores an owned copy of the observations instead of sharing them.
  static std::shared_ptr<const TimeSeries> from_observations(const CollectionPtr& obs, bool copy,
                                                             std::optional<TRS> trs);
  std::shared_ptr<const TimeSeries> transform(std::shared_ptr<const UnaryTransform> t) const;
  std::shared_ptr<const TimeSeries> with_trs(std::optional<TRS> trs) const;

  // The whole series, then its [start, end] or [start, end) part. Transforms run again at
  // every call; nothing is cached.
  CollectionPtr materialize() const;
  CollectionPtr materialize(std::int64_t start, std::int64_t end, bool inclusive) const;
  const std::optional<TRS>& trs() const { return trs_; }
  bool is_lazy() const { return transform_ != nullptr; }
  // The parts of a lazy series (for the bindings' walk over the host objects it holds).
  const CollectionPtr& source() const { return source_; }
  const std::shared_ptr<const TimeSeries>& parent() const { return parent_; }
  const std::shared_ptr<const UnaryTransform>& transform_step() const { return transform_; }

 private:
  CollectionPtr source_;
  std::shared_ptr<const TimeSeries> parent_;
  std::shared_ptr<const UnaryTransform> transform_;
  std::optional<TRS> trs_;
};

using TimeSeriesPtr = std::shared_ptr<const TimeSeries>;

// Keys in first-appearance order with a hash index.
template <typename T>
class KeyedStore {
 public:
  void put(const Value& key, T item) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(item);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(item));
  }
  const T* find(const Value& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  T* find_mut(const Value& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const T& get(const Value& key) const {
    if (const T* p = find(key)) return *p;
    throw KeyError("no series under the key " + key.to_string());
  }
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<Value, T>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<Value, T>> entries_;
  std::unordered_map<Value, std::size_t, ValueHash> index_;
};

class BoundMultiTimeSeries {
 public:
  // `annotations`: an ordered map of named values per series key (keys without series are ignored).
  explicit BoundMultiTimeSeries(KeyedStore<CollectionPtr> s, KeyedStore<ValueMap> annotations = {})
      : store_(std::move(s)), annotations_(std::move(annotations)) {}
  const KeyedStore<CollectionPtr>& store() const { return store_; }
  std::size_t size() const { return store_.size(); }
  const KeyedStore<ValueMap>& annotations() const { return annotations_; }
  // The annotations of one series; empty when it has none.
  const ValueMap& annotations_of(const Value& key) const {
    static const ValueMap none;
    const ValueMap* m = annotations_.find(key);
    return m ? *m : none;
  }

 private:
  KeyedStore<CollectionPtr> store_;
  KeyedStore<ValueMap> annotations_;
};

class MultiTimeSeries {
 public:
  explicit MultiTimeSeries(KeyedStore<TimeSeriesPtr> s) : store_(std::move(s)) {}
  // (key, tick, value) triples grouped by key in first-appearance order; within a key the
  // observations are stable-sorted by tick.
  static std::shared_ptr<const MultiTimeSeries> from_observations(
      const std::vector<std::pair<Value, std::pair<std::int64_t, Value>>>& obs);
  const KeyedStore<TimeSeriesPtr>& store() const { return store_; }
  std::size_t size() const { return store_.size(); }
  std::shared_ptr<const BoundMultiTimeSeries> materialize() const;
  std::shared_ptr<const BoundMultiTimeSeries> materialize(std::int64_t start, std::int64_t end, bool inclusive) const;

 private:
  KeyedStore<TimeSeriesPtr> store_;
};

// Collects observations in any order. Values of one kind give a typed column (numbers,
// booleans, equal-length double arrays), maps that share their keys give a dict of
// columns, anything else a generic column. Ticks are stable-sorted only when they arrived
// out of order; duplicates are kept; the content stays until `clear`.
class ObservationBuilder {
 public:
  void add(std::int64_t tick, Value v);
  std::size_t size() const { return ticks_.size(); }
  bool empty() const { return ticks_.empty(); }
  void clear();
  CollectionPtr result(std::optional<TRS> trs = std::nullopt);

 private:
  void sort_if_needed();
  std::vector<std::int64_t> ticks_;
  std::vector<Value> values_;
  bool sorted_ = true;
};

// Builds one column from values, inferring its kind (see ObservationBuilder).
Column infer_column(std::vector<Value> values);
// Builds the columns of a collection from values: a dict of columns when every value is a
// map with the same keys in the same order, else one inferred column.
std::pair<std::vector<std::pair<Value, Column>>, bool> infer_columns(std::vector<Value> values);

}  // namespace quilta::engine
