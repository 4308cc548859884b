#include "quilta/engine/value.hpp"
#include "quilta/engine/collection.hpp"

#include <charconv>
#include <cmath>
#include <functional>

namespace quilta::engine {

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Double: return "double";
    case Kind::String: return "string";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Map: return "map";
    case Kind::DoubleArray: return "double array";
    case Kind::Host: return "host object";
    case Kind::Segment: return "segment";
  }
  return "?";
}

namespace {
bool numeric(Kind k) { return k == Kind::Bool || k == Kind::Int || k == Kind::Double; }
double as_number(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case Kind::Int: return static_cast<double>(v.as_int());
    default: return v.as_double();
  }
}
std::size_t mix(std::size_t h, std::size_t x) { return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
}  // namespace

bool Value::operator==(const Value& o) const {
  if (numeric(kind_) && numeric(o.kind_)) {
    // Host semantics: 1 == 1.0 == True; ints compare exactly.
    if (kind_ != Kind::Double && o.kind_ != Kind::Double) {
      auto a = kind_ == Kind::Int ? as_int() : std::int64_t(as_bool());
      auto b = o.kind_ == Kind::Int ? o.as_int() : std::int64_t(o.as_bool());
      return a == b;
    }
    return as_number(*this) == as_number(o);
  }
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::String: return as_string() == o.as_string();
    case Kind::List:
    case Kind::Tuple: return as_list() == o.as_list();
    case Kind::Map: {
      const auto& a = as_map();
      const auto& b = o.as_map();
      if (a.size() != b.size()) return false;
      for (const auto& [k, v] : a) {
        bool found = false;
        for (const auto& [k2, v2] : b)
          if (k == k2) {
            if (!(v == v2)) return false;
            found = true;
            break;
          }
        if (!found) return false;
      }
      return true;
    }
    case Kind::DoubleArray: return as_array() == o.as_array();
    case Kind::Host: return as_host()->equals(*o.as_host());
    case Kind::Segment: {
      const auto& a = as_segment();
      const auto& b = o.as_segment();
      if (a.start != b.start || a.end != b.end || a.observations->size() != b.observations->size()) return false;
      for (std::size_t i = 0; i < a.observations->size(); ++i)
        if (a.observations->ticks()[i] != b.observations->ticks()[i] ||
            a.observations->value_at(i) != b.observations->value_at(i))
          return false;
      return true;
    }
    default: return false;
  }
}

std::size_t Value::hash() const {
  switch (kind_) {
    case Kind::Null: return 0x51ed;
    case Kind::Bool:
    case Kind::Int: {
      auto i = kind_ == Kind::Int ? as_int() : std::int64_t(as_bool());
      return std::hash<std::int64_t>()(i);
    }
    case Kind::Double: {
      double d = as_double();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
        return std::hash<std::int64_t>()(static_cast<std::int64_t>(d));
      return std::hash<double>()(d);
    }
    case Kind::String: return std::hash<std::string>()(as_string());
    case Kind::List:
    case Kind::Tuple: {
      std::size_t h = kind_ == Kind::List ? 1 : 2;
      for (const auto& v : as_list()) h = mix(h, v.hash());
      return h;
    }
    case Kind::Map: {
      std::size_t h = 3;
      for (const auto& [k, v] : as_map()) h ^= mix(k.hash(), v.hash());  // order-free
      return h;
    }
    case Kind::DoubleArray: {
      std::size_t h = 4;
      for (double d : as_array()) h = mix(h, std::hash<double>()(d));
      return h;
    }
    case Kind::Host: return as_host()->hash();
    case Kind::Segment: return mix(std::hash<std::int64_t>()(as_segment().start), as_segment().observations->size());
  }
  return 0;
}

std::string format_double(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

namespace {
void quote(std::string& out, const std::string& s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
}
}  // namespace

std::string Value::to_string() const {
  switch (kind_) {
    case Kind::Null: return "None";
    case Kind::Bool: return as_bool() ? "True" : "False";
    case Kind::Int: return std::to_string(as_int());
    case Kind::Double: return format_double(as_double());
    case Kind::String: {
      std::string out;
      quote(out, as_string());
      return out;
    }
    case Kind::List:
    case Kind::Tuple: {
      bool tup = kind_ == Kind::Tuple;
      std::string out = tup ? "(" : "[";
      const auto& l = as_list();
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        out += l[i].to_string();
      }
      if (tup && l.size() == 1) out += ",";
      out += tup ? ")" : "]";
      return out;
    }
    case Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += k.to_string() + ": " + v.to_string();
      }
      return out + "}";
    }
    case Kind::DoubleArray: {
      std::string out = "[";
      const auto& a = as_array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ", ";
        out += format_double(a[i]);
      }
      return out + "]";
    }
    case Kind::Host: return as_host()->repr();
    case Kind::Segment: {
      const auto& sg = as_segment();
      std::string out = "segment(" + std::to_string(sg.start) + ", " + std::to_string(sg.end) + ", [";
      for (std::size_t i = 0; i < sg.observations->size(); ++i) {
        if (i) out += ", ";
        if (i == 5) return out + "...])";
        out += "(" + std::to_string(sg.observations->ticks()[i]) + ", " + sg.observations->value_at(i).to_string() + ")";
      }
      return out + "])";
    }
  }
  return "?";
}

}  // namespace quilta::engine
