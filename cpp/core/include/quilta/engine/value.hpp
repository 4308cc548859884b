// Engine values: the dynamically typed payload of an observation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quilta::engine {

// Error kinds the bindings map onto the host's exception classes. std::invalid_argument
// maps to ValueError, std::out_of_range to IndexError, std::bad_alloc to MemoryError.
struct KeyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An object of the host language held by the engine (a Python object for the bindings).
// The core only hashes, compares and prints it; the owner decides how it is released.
class HostObject {
 public:
  virtual ~HostObject() = default;
  virtual std::size_t hash() const = 0;
  virtual bool equals(const HostObject& other) const = 0;
  virtual std::string repr() const = 0;
};

class Value;
struct SegmentValue;  // a window of a series (collection.hpp)
using ValueList = std::vector<Value>;
using ValueMap = std::vector<std::pair<Value, Value>>;  // insertion ordered

enum class Kind : std::uint8_t { Null, Bool, Int, Double, String, List, Tuple, Map, DoubleArray, Host, Segment };

const char* kind_name(Kind k);

class Value {
 public:
  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Kind::Bool, b); }
  static Value integer(std::int64_t i) { return Value(Kind::Int, i); }
  static Value real(double d) { return Value(Kind::Double, d); }
  static Value string(std::string s) { return Value(Kind::String, std::make_shared<const std::string>(std::move(s))); }
  static Value list(ValueList l) { return Value(Kind::List, std::make_shared<const ValueList>(std::move(l))); }
  static Value tuple(ValueList l) { return Value(Kind::Tuple, std::make_shared<const ValueList>(std::move(l))); }
  static Value map(ValueMap m) { return Value(Kind::Map, std::make_shared<const ValueMap>(std::move(m))); }
  static Value array(std::vector<double> a) {
    return Value(Kind::DoubleArray, std::make_shared<const std::vector<double>>(std::move(a)));
  }
  static Value array_shared(std::shared_ptr<const std::vector<double>> a) { return Value(Kind::DoubleArray, std::move(a)); }
  static Value host(std::shared_ptr<const HostObject> h) { return Value(Kind::Host, std::move(h)); }
  static Value segment(std::shared_ptr<const SegmentValue> s) { return Value(Kind::Segment, std::move(s)); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return *std::get<std::shared_ptr<const std::string>>(data_); }
  const ValueList& as_list() const { return *std::get<std::shared_ptr<const ValueList>>(data_); }  // List or Tuple
  const ValueMap& as_map() const { return *std::get<std::shared_ptr<const ValueMap>>(data_); }
  const std::vector<double>& as_array() const { return *std::get<std::shared_ptr<const std::vector<double>>>(data_); }
  const std::shared_ptr<const std::vector<double>>& array_ptr() const {
    return std::get<std::shared_ptr<const std::vector<double>>>(data_);
  }
  const std::shared_ptr<const HostObject>& as_host() const { return std::get<std::shared_ptr<const HostObject>>(data_); }
  const SegmentValue& as_segment() const { return *std::get<std::shared_ptr<const SegmentValue>>(data_); }
  // Holders of this value's shared payload (list, map, array, host object, segment, string);
  // 1 for values without one. The bindings use it to find payloads only one value reaches.
  long payload_holders() const {
    return std::visit(
        [](const auto& p) -> long {
          if constexpr (requires { p.use_count(); }) return p.use_count();
          else return 1;
        },
        data_);
  }

  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }
  std::size_t hash() const;
  // Text in the host's literal style: 1, 2.5, 'a', [1, 2], (1, 2), {'a': 1}, None, True.
  std::string to_string() const;

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
                            std::shared_ptr<const ValueList>, std::shared_ptr<const ValueMap>,
                            std::shared_ptr<const std::vector<double>>, std::shared_ptr<const HostObject>,
                            std::shared_ptr<const SegmentValue>>;
  template <typename T>
  Value(Kind k, T&& v) : kind_(k), data_(std::forward<T>(v)) {}
  Kind kind_ = Kind::Null;
  Data data_{};
};

struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};

// Shortest text that reads back to the same double (Python's repr of a float).
std::string format_double(double d);

}  // namespace quilta::engine
