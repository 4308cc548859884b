// Observation collections: int64 time ticks plus one value column or an ordered set of
// named columns. Columns either view memory owned by someone else (the host's arrays, kept
// alive by an opaque owner handle) or own their storage; slices share storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quilta/engine/trs.hpp"
#include "quilta/engine/value.hpp"

namespace quilta::engine {

// Keeps borrowed memory alive; its deleter belongs to whoever lent the memory.
using Owner = std::shared_ptr<const void>;

enum class ColumnKind : std::uint8_t { Double, Int, Bool, Vector, Generic };
const char* column_kind_name(ColumnKind k);

class Column {
 public:
  Column() = default;  // an empty Double column
  // Borrowed contiguous storage of `size` observations (`width` doubles each for Vector).
  static Column borrow(ColumnKind kind, const void* data, std::size_t size, std::size_t width, Owner owner);
  static Column of_doubles(std::vector<double> v);
  static Column of_ints(std::vector<std::int64_t> v);
  static Column of_bools(std::vector<std::uint8_t> v);
  static Column of_vectors(std::vector<double> flat, std::size_t width);
  static Column of_values(std::vector<Value> v);
  // An owned buffer of `size` doubles.
  static Column of_double_buffer(std::shared_ptr<double[]> data, std::size_t size);

  ColumnKind kind() const { return kind_; }
  std::size_t size() const { return size_; }
  std::size_t width() const { return width_; }  // vector length; 0 for scalar kinds
  bool borrowed() const { return borrowed_; }
  const void* data() const { return data_; }
  const Owner& owner() const { return owner_; }
  const Value* values() const { return static_cast<const Value*>(data_); }  // Generic only

  Value at(std::size_t i) const;
  Column slice(std::size_t begin, std::size_t end) const;       // shares storage
  Column gather(std::span<const std::size_t> order) const;      // owned copy in that order
  Column deep_copy() const;                                     // owned copy

 private:
  ColumnKind kind_ = ColumnKind::Double;
  std::size_t size_ = 0;
  std::size_t width_ = 0;
  const void* data_ = nullptr;
  Owner owner_;
  bool borrowed_ = false;
};

struct Iat {
  std::int64_t min = 0;
  std::int64_t max = 0;
};

class Collection {
 public:
  // Ticks borrowed or owned like a column's storage.
  struct Ticks {
    const std::int64_t* data = nullptr;
    std::size_t size = 0;
    Owner owner;
    bool borrowed = false;
    static Ticks borrow(const std::int64_t* d, std::size_t n, Owner o) { return {d, n, std::move(o), true}; }
    static Ticks own(std::vector<std::int64_t> v);
  };

  // Checks the lengths. Ticks out of order are stable-sorted into an owned copy (columns
  // follow their ticks) and the inter-arrival pair recomputed; otherwise `iat` is kept when
  // given and computed when not.
  static std::shared_ptr<const Collection> make(Ticks ticks, std::vector<std::pair<Value, Column>> columns,
                                                bool is_dict, std::optional<Iat> iat, std::optional<TRS> trs);
  static std::shared_ptr<const Collection> empty();
  // New columns over the ticks, inter-arrival pair and time reference of `base` (its ticks
  // are already in order, so nothing is checked but the lengths).
  static std::shared_ptr<const Collection> derive(const Collection& base, std::vector<std::pair<Value, Column>> columns,
                                                  bool is_dict);

  std::size_t size() const { return ticks_.size; }
  std::span<const std::int64_t> ticks() const { return {ticks_.data, ticks_.size}; }
  const Ticks& tick_storage() const { return ticks_; }
  bool is_dict() const { return is_dict_; }
  const std::vector<std::pair<Value, Column>>& columns() const { return columns_; }
  const Column& column() const { return columns_.front().second; }  // the single column
  const Column& column(const Value& key) const;                    // KeyError when absent
  // True when no storage was copied: every buffer is the host's own.
  bool host_backed() const;
  std::optional<Iat> iat() const { return iat_; }
  const std::optional<TRS>& trs() const { return trs_; }

  Value value_at(std::size_t i) const;  // a Map of the columns for dict collections
  // Observations with ticks in [start, end] (inclusive) or [start, end); shares storage.
  std::shared_ptr<const Collection> range(std::int64_t start, std::int64_t end, bool inclusive) const;
  std::shared_ptr<const Collection> slice(std::size_t begin, std::size_t end) const;
  std::shared_ptr<const Collection> with_trs(std::optional<TRS> trs) const;
  std::shared_ptr<const Collection> deep_copy() const;

 private:
  Ticks ticks_;
  std::vector<std::pair<Value, Column>> columns_;
  bool is_dict_ = false;
  std::optional<Iat> iat_;
  std::optional<TRS> trs_;
};

using CollectionPtr = std::shared_ptr<const Collection>;

// A segment: the observations of one window of a series (sharing its storage), the
// window's bounds and the segment's own annotations (named values, in insertion order).
struct SegmentValue {
  CollectionPtr observations;
  std::int64_t start = 0;
  std::int64_t end = 0;
  ValueMap annotations;
};

// Smallest and largest gap between consecutive ticks; nullopt below two ticks.
std::optional<Iat> inter_arrival(std::span<const std::int64_t> ticks);

}  // namespace quilta::engine
