/*
 * Stores time-stamped observations as columns of raw memory. A Column pairs an untyped data
 * pointer with a kind that says how to read it and an owner that keeps the memory alive.
 * Collection::make checks lengths, sorts ticks and columns together and records the smallest and
 * largest gap. range depends on that order, slice and derive share memory instead of copying, and
 * gather and deep_copy allocate new buffers.
 */
#include "quilta/engine/collection.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace quilta::engine {

const char* column_kind_name(ColumnKind k) {
  switch (k) {
    case ColumnKind::Double: return "double";
    case ColumnKind::Int: return "int";
    case ColumnKind::Bool: return "bool";
    case ColumnKind::Vector: return "vector";
    case ColumnKind::Generic: return "generic";
  }
  return "?";
}

namespace {
std::size_t elem_bytes(ColumnKind k) {
  switch (k) {
    case ColumnKind::Double:
    case ColumnKind::Vector: return sizeof(double);
    case ColumnKind::Int: return sizeof(std::int64_t);
    case ColumnKind::Bool: return 1;
    case ColumnKind::Generic: return sizeof(Value);
  }
  return 0;
}

// Moves the vector into a shared holder, so the data pointer stays valid as long as some copy or
// slice of the column lives. The result still carries the borrowed flag set by borrow, which the
// of_ factories clear.
template <typename T>
Column own(ColumnKind kind, std::vector<T> v, std::size_t size, std::size_t width) {
  auto holder = std::make_shared<std::vector<T>>(std::move(v));
  const void* data = holder->data();
  Column c = Column::borrow(kind, data, size, width, holder);
  return c;
}
}  // namespace

// Copies nothing: data must hold size elements of the given kind, or size * width doubles for
// Vector, and the owner has to keep them alive.
Column Column::borrow(ColumnKind kind, const void* data, std::size_t size, std::size_t width, Owner owner) {
  Column c;
  c.kind_ = kind;
  c.size_ = size;
  c.width_ = kind == ColumnKind::Vector ? width : 0;
  c.data_ = data;
  c.owner_ = std::move(owner);
  c.borrowed_ = true;
  return c;
}

Column Column::of_doubles(std::vector<double> v) {
  auto n = v.size();
  Column c = own(ColumnKind::Double, std::move(v), n, 0);
  c.borrowed_ = false;
  return c;
}
Column Column::of_double_buffer(std::shared_ptr<double[]> data, std::size_t size) {
  const void* p = data.get();
  // The aliasing constructor shares the array's reference count behind an untyped pointer, so the
  // buffer is taken over without a copy.
  Column c = Column::borrow(ColumnKind::Double, p, size, 0, std::shared_ptr<const void>(data, p));
  c.borrowed_ = false;
  return c;
}
Column Column::of_ints(std::vector<std::int64_t> v) {
  auto n = v.size();
  Column c = own(ColumnKind::Int, std::move(v), n, 0);
  c.borrowed_ = false;
  return c;
}
Column Column::of_bools(std::vector<std::uint8_t> v) {
  auto n = v.size();
  Column c = own(ColumnKind::Bool, std::move(v), n, 0);
  c.borrowed_ = false;
  return c;
}
// Takes rows laid end to end: 6 doubles with width 3 give 2 observations, while 7 doubles are
// rejected. An empty buffer with a positive width gives 0 rows.
Column Column::of_vectors(std::vector<double> flat, std::size_t width) {
  if (width == 0) throw std::invalid_argument("vector column: the vector length must be positive");
  if (flat.size() % width) throw std::invalid_argument("vector column: the data is not a whole number of vectors");
  auto n = flat.size() / width;
  Column c = own(ColumnKind::Vector, std::move(flat), n, width);
  c.borrowed_ = false;
  return c;
}
Column Column::of_values(std::vector<Value> v) {
  auto n = v.size();
  Column c = own(ColumnKind::Generic, std::move(v), n, 0);
  c.borrowed_ = false;
  return c;
}

Value Column::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("observation index " + std::to_string(i) + " out of range");
  switch (kind_) {
    case ColumnKind::Double: return Value::real(static_cast<const double*>(data_)[i]);
    case ColumnKind::Int: return Value::integer(static_cast<const std::int64_t*>(data_)[i]);
    case ColumnKind::Bool: return Value::boolean(static_cast<const std::uint8_t*>(data_)[i] != 0);
    case ColumnKind::Vector: {
      const double* p = static_cast<const double*>(data_) + i * width_;
      return Value::array(std::vector<double>(p, p + width_));
    }
    case ColumnKind::Generic: return values()[i];
  }
  return Value();
}

Column Column::slice(std::size_t begin, std::size_t end) const {
  if (begin > end || end > size_) throw std::out_of_range("column slice out of range");
  Column c = *this;
  // The pointer is untyped, so the offset is counted in bytes. With width 3 and 8-byte doubles,
  // begin 2 moves it by 2 * 24 = 48.
  std::size_t step = elem_bytes(kind_) * (kind_ == ColumnKind::Vector ? width_ : 1);
  c.data_ = data_ ? static_cast<const char*>(data_) + begin * step : nullptr;
  c.size_ = end - begin;
  return c;
}

// Builds an owned column whose element i is the old element order[i]: order {2, 0} turns {a, b, c}
// into {c, a}. Indexes may repeat, but they are not range checked, so each must be below size_.
Column Column::gather(std::span<const std::size_t> order) const {
  switch (kind_) {
    case ColumnKind::Double: {
      std::vector<double> v(order.size());
      auto* p = static_cast<const double*>(data_);
      for (std::size_t i = 0; i < order.size(); ++i) v[i] = p[order[i]];
      return of_doubles(std::move(v));
    }
    case ColumnKind::Int: {
      std::vector<std::int64_t> v(order.size());
      auto* p = static_cast<const std::int64_t*>(data_);
      for (std::size_t i = 0; i < order.size(); ++i) v[i] = p[order[i]];
      return of_ints(std::move(v));
    }
    case ColumnKind::Bool: {
      std::vector<std::uint8_t> v(order.size());
      auto* p = static_cast<const std::uint8_t*>(data_);
      for (std::size_t i = 0; i < order.size(); ++i) v[i] = p[order[i]];
      return of_bools(std::move(v));
    }
    case ColumnKind::Vector: {
      std::vector<double> v(order.size() * width_);
      auto* p = static_cast<const double*>(data_);
      for (std::size_t i = 0; i < order.size(); ++i)
        std::memcpy(v.data() + i * width_, p + order[i] * width_, width_ * sizeof(double));
      return of_vectors(std::move(v), width_ ? width_ : 1);
    }
    case ColumnKind::Generic: {
      std::vector<Value> v(order.size());
      for (std::size_t i = 0; i < order.size(); ++i) v[i] = values()[order[i]];
      return of_values(std::move(v));
    }
  }
  return {};
}

Column Column::deep_copy() const {
  std::vector<std::size_t> order(size_);
  std::iota(order.begin(), order.end(), std::size_t{0});
  Column c = gather(order);
  // gather passes 1 in place of a width of 0, which of_vectors would reject. This puts the
  // original width back on an empty column.
  if (kind_ == ColumnKind::Vector && size_ == 0) c.width_ = width_;
  return c;
}

Collection::Ticks Collection::Ticks::own(std::vector<std::int64_t> v) {
  auto holder = std::make_shared<std::vector<std::int64_t>>(std::move(v));
  return {holder->data(), holder->size(), holder, false};
}

std::optional<Iat> inter_arrival(std::span<const std::int64_t> t) {
  if (t.size() < 2) return std::nullopt;
  Iat r{INT64_MAX, INT64_MIN};
  for (std::size_t i = 1; i < t.size(); ++i) {
    std::int64_t d = t[i] - t[i - 1];
    r.min = std::min(r.min, d);
    r.max = std::max(r.max, d);
  }
  return r;
}

// Validates the columns, puts everything in time order and fills in the gaps. Ticks {5, 1, 3} have
// gaps -4 and 2, so the order becomes {1, 2, 0}, the ticks {1, 3, 5} and the final gaps min 2, max
// 2.
CollectionPtr Collection::make(Ticks ticks, std::vector<std::pair<Value, Column>> columns, bool is_dict,
                               std::optional<Iat> iat, std::optional<TRS> trs) {
  if (columns.empty()) {
    if (is_dict) {
      // A dict with no columns: observations without values are not representable.
      if (ticks.size) throw std::invalid_argument("observation collection: a dict of columns needs at least one column");
    }
    columns.emplace_back(Value(), Column());
    is_dict = false;
  }
  if (!is_dict && columns.size() != 1)
    throw std::invalid_argument("observation collection: one value column expected");
  for (const auto& [key, col] : columns)
    if (col.size() != ticks.size)
      throw std::invalid_argument("observation collection: " + std::to_string(ticks.size) + " time ticks but " +
                                  std::to_string(col.size()) + " values" +
                                  (is_dict ? " in column " + key.to_string() : std::string()));
  auto c = std::make_shared<Collection>();
  std::span<const std::int64_t> t(ticks.data, ticks.size);
  // One pass gives the gaps; a negative smallest gap means the ticks are out of order.
  std::optional<Iat> gaps;
  bool sorted;
  // A gap range passed in does not prove the order, so the ticks are still tested.
  if (iat) {
    sorted = std::is_sorted(t.begin(), t.end());
  } else {
    gaps = inter_arrival(t);
    sorted = !gaps || gaps->min >= 0;
  }
  if (!sorted) {
    std::vector<std::size_t> order(t.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A stable sort keeps observations with equal ticks in the order they came in.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
    std::vector<std::int64_t> st(t.size());
    for (std::size_t i = 0; i < order.size(); ++i) st[i] = t[order[i]];
    // Each column follows the same permutation, so value i still belongs to tick i. The gathered
    // columns are owned, even if the input was borrowed.
    for (auto& [key, col] : columns) col = col.gather(order);
    // t still views the old ticks, so it must not be read after they are replaced here.
    ticks = Ticks::own(std::move(st));
    iat.reset();
  }
  c->ticks_ = std::move(ticks);
  c->columns_ = std::move(columns);
  c->is_dict_ = is_dict;
  c->iat_ = iat ? iat : (sorted && gaps ? gaps : inter_arrival(c->ticks()));
  c->trs_ = std::move(trs);
  return c;
}

// Puts new columns on the ticks of an existing collection. Nothing is sorted, so value i must
// already belong to tick i of base. Unlike make, an empty column list is an error.
CollectionPtr Collection::derive(const Collection& base, std::vector<std::pair<Value, Column>> columns, bool is_dict) {
  if (columns.empty() || (!is_dict && columns.size() != 1))
    throw std::invalid_argument("observation collection: one value column expected");
  for (const auto& [key, col] : columns)
    if (col.size() != base.size())
      throw std::invalid_argument("observation collection: " + std::to_string(base.size()) + " time ticks but " +
                                  std::to_string(col.size()) + " values");
  auto c = std::make_shared<Collection>();
  c->ticks_ = base.ticks_;
  c->columns_ = std::move(columns);
  c->is_dict_ = is_dict;
  c->iat_ = base.iat_;
  c->trs_ = base.trs_;
  return c;
}

CollectionPtr Collection::empty() {
  static const CollectionPtr e = make(Ticks::own({}), {}, false, std::nullopt, std::nullopt);
  return e;
}

// Scans the columns in order, so with duplicate keys the first one wins.
const Column& Collection::column(const Value& key) const {
  if (!is_dict_) throw std::invalid_argument("the collection holds a single value column, not a dict of columns");
  for (const auto& [k, c] : columns_)
    if (k == key) return c;
  throw KeyError("no value column " + key.to_string());
}

bool Collection::host_backed() const {
  if (!ticks_.borrowed) return false;
  for (const auto& [k, c] : columns_)
    if (!c.borrowed()) return false;
  return true;
}

Value Collection::value_at(std::size_t i) const {
  if (!is_dict_) return columns_.front().second.at(i);
  ValueMap m;
  m.reserve(columns_.size());
  for (const auto& [k, c] : columns_) m.emplace_back(k, c.at(i));
  return Value::map(std::move(m));
}

CollectionPtr Collection::slice(std::size_t begin, std::size_t end) const {
  if (begin > end || end > size()) throw std::out_of_range("collection slice out of range");
  auto c = std::make_shared<Collection>(*this);
  c->ticks_.data = ticks_.data ? ticks_.data + begin : nullptr;
  c->ticks_.size = end - begin;
  for (auto& [k, col] : c->columns_) col = col.slice(begin, end);
  // A part can have a narrower gap range than the whole, so it is computed again.
  c->iat_ = inter_arrival(c->ticks());
  return c;
}

// Uses binary search, so the ticks must be sorted. For ticks {1, 3, 3, 5} with start and end both
// 3, the inclusive form selects indexes 1 and 2 and the exclusive form selects nothing.
CollectionPtr Collection::range(std::int64_t start, std::int64_t end, bool inclusive) const {
  auto t = ticks();
  auto b = std::lower_bound(t.begin(), t.end(), start) - t.begin();
  auto e = inclusive ? std::upper_bound(t.begin(), t.end(), end) - t.begin()
                     : std::lower_bound(t.begin(), t.end(), end) - t.begin();
  // An end before the start becomes an empty slice at b instead of an error in slice.
  if (e < b) e = b;
  // With the whole collection selected the gaps still hold, so a shallow copy avoids a rescan.
  if (b == 0 && std::size_t(e) == t.size()) return std::make_shared<Collection>(*this);
  return slice(std::size_t(b), std::size_t(e));
}

CollectionPtr Collection::with_trs(std::optional<TRS> trs) const {
  auto c = std::make_shared<Collection>(*this);
  c->trs_ = std::move(trs);
  return c;
}

// Gives the copy its own tick and column buffers, detached from borrowed memory. Order and tick
// values do not change, so the gaps carry over.
CollectionPtr Collection::deep_copy() const {
  auto c = std::make_shared<Collection>(*this);
  c->ticks_ = Ticks::own(std::vector<std::int64_t>(ticks().begin(), ticks().end()));
  for (auto& [k, col] : c->columns_) col = col.deep_copy();
  return c;
}

}  // namespace quilta::engine
