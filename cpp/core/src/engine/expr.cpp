/*
 * Builds expression trees and evaluates them on single values or on whole arrays of doubles. The
 * expr_ factories check operand types with need before they create a node, so evaluate can assume
 * that required operands exist. evaluate takes one Value at a time and handles nulls, strings and
 * records. For a blockable tree, block computes up to 1024 doubles per call and writes truth
 * values as 1.0 and 0.0, and evaluate_doubles cuts longer arrays into such pieces.
 */
#include "quilta/engine/expr.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "quilta/engine/keyed.hpp"

namespace quilta::engine {

namespace {

const char* type_name(ExprType t) {
  switch (t) {
    case ExprType::Any: return "value";
    case ExprType::Number: return "number";
    case ExprType::Bool: return "boolean";
    case ExprType::String: return "string";
    case ExprType::Record: return "record";
    case ExprType::Case: return "case";
  }
  return "?";
}

// Checks an operand while the tree is built. Any passes, since its real type is known only when a
// value arrives, and checking is then left to evaluation. An empty ok list therefore accepts
// nothing but Any.
void need(const std::string& who, const ExprPtr& e, std::initializer_list<ExprType> ok) {
  if (!e) throw TypeError(who + ": an operand is missing");
  if (e->type() == ExprType::Any) return;
  for (ExprType t : ok)
    if (e->type() == t) return;
  throw TypeError(who + ": a " + type_name(e->type()) + " expression cannot be used here: " + e->to_string());
}

// Booleans count as the integers 0 and 1 in arithmetic and comparison. int_of expects a value that
// passes is_intlike.
bool is_intlike(const Value& v) { return v.kind() == Kind::Int || v.kind() == Kind::Bool; }
std::int64_t int_of(const Value& v) { return v.kind() == Kind::Bool ? std::int64_t(v.as_bool()) : v.as_int(); }

double num(const std::string& who, const Value& v) {
  double d;
  if (!numeric(v, d)) throw TypeError(who + ": expected a number, got " + kind_name(v.kind()) + " " + v.to_string());
  return d;
}

// The result refers into v, so v must outlive it; callers keep the evaluated Value in a local.
const std::string& str(const std::string& who, const Value& v) {
  if (v.kind() != Kind::String) throw TypeError(who + ": expected a string, got " + kind_name(v.kind()) + " " + v.to_string());
  return v.as_string();
}

// ------------------------------------------------------------------ leaves
class Id final : public Expr {
 public:
  explicit Id(ExprType t) : Expr(t) {}
  Value evaluate(const Value& v) const override { return v; }
  std::string to_string() const override { return "id()"; }
  // Block input consists of plain doubles, so an input declared as a boolean, string or record
  // cannot take that path.
  bool blockable() const override { return type() == ExprType::Any || type() == ExprType::Number; }
  void block(const double* x, std::size_t n, double* out) const override { std::copy(x, x + n, out); }
  // Lets a parent read x directly instead of having block copy it.
  bool identity() const override { return blockable(); }
};

// Picks an item by position, with negative indexes counted from the end: for 3 items, -1 becomes
// 2, while -4 becomes -1 and throws. Null input gives null.
class IdIndex final : public Expr {
 public:
  IdIndex(ExprType t, std::int64_t i) : Expr(t), i_(i) {}
  Value evaluate(const Value& v) const override {
    auto idx = [&](std::size_t n) {
      std::int64_t i = i_ < 0 ? i_ + std::int64_t(n) : i_;
      if (i < 0 || std::uint64_t(i) >= n)
        throw std::out_of_range("idIndex: index " + std::to_string(i_) + " out of range for " + std::to_string(n) + " items");
      return std::size_t(i);
    };
    switch (v.kind()) {
      case Kind::Null: return Value();
      case Kind::List:
      case Kind::Tuple: return v.as_list()[idx(v.as_list().size())];
      case Kind::DoubleArray: return Value::real(v.as_array()[idx(v.as_array().size())]);
      case Kind::String: return Value::string(std::string(1, v.as_string()[idx(v.as_string().size())]));
      // A map is searched for the integer i_ itself as a key, so -1 means the key -1 and not the
      // last entry.
      case Kind::Map:
        for (const auto& [k, x] : v.as_map())
          if (k == Value::integer(i_)) return x;
        throw KeyError("idIndex: no item " + std::to_string(i_));
      default: throw TypeError(std::string("idIndex: a ") + kind_name(v.kind()) + " value cannot be indexed");
    }
  }
  std::string to_string() const override { return "id(" + std::to_string(i_) + ")"; }

 private:
  std::int64_t i_;
};

// Reads one key of a map. A null input gives null, but a missing key is an error.
class IdAttr final : public Expr {
 public:
  IdAttr(ExprType t, Value k) : Expr(t), k_(std::move(k)) {}
  Value evaluate(const Value& v) const override {
    if (v.is_null()) return Value();
    if (v.kind() != Kind::Map)
      throw TypeError(std::string("idAttr: a ") + kind_name(v.kind()) + " value has no attribute " + k_.to_string());
    for (const auto& [k, x] : v.as_map())
      if (k == k_) return x;
    throw KeyError("idAttr: no attribute " + k_.to_string());
  }
  std::string to_string() const override { return "id(" + k_.to_string() + ")"; }

 private:
  Value k_;
};

class Constant final : public Expr {
 public:
  explicit Constant(Value v, ExprType t) : Expr(t), v_(std::move(v)) {}
  Value evaluate(const Value&) const override { return v_; }
  std::string to_string() const override { return v_.to_string(); }
  // Only a constant that converts to a number can enter a block. scalar hands that number to the
  // parent, which then needs no buffer for it.
  bool blockable() const override { double d; return numeric(v_, d); }
  void block(const double*, std::size_t n, double* out) const override {
    double d = 0;
    numeric(v_, d);
    std::fill(out, out + n, d);
  }
  bool scalar(double& c) const override { return numeric(v_, c); }
  const Value& value() const { return v_; }

 private:
  Value v_;
};

// ------------------------------------------------------------------ block operands
// An operand of a block: the input itself, a constant, or `buf` filled by the subtree.
struct Operand {
  // Null when is_scalar is set; in the other case c carries no information.
  const double* p;
  double c;
  bool is_scalar;
};

// Tries the cheapest form first: a constant needs no array, the identity reuses x, and only other
// trees are computed into buf. The result may point into x or buf, so both must outlive it.
Operand operand(const Expr& e, const double* x, std::size_t n, double* buf) {
  double c;
  if (e.scalar(c)) return {nullptr, c, true};
  if (e.identity()) return {x, 0.0, false};
  e.block(x, n, buf);
  return {buf, 0.0, false};
}

// out[i] = f(a[i], b[i]) with scalar operands broadcast; one loop per shape, so each one
// vectorises.
template <typename F>
void combine(const Operand& a, const Operand& b, std::size_t n, double* out, F f) {
  // out may be the same array as a.p, because binary_block computes the first operand there. The
  // loops read each position before writing it, so they can work in place.
  if (a.is_scalar && b.is_scalar) {
    std::fill(out, out + n, f(a.c, b.c));
  } else if (b.is_scalar) {
    const double* p = a.p;
    const double c = b.c;
    for (std::size_t i = 0; i < n; ++i) out[i] = f(p[i], c);
  } else if (a.is_scalar) {
    const double* q = b.p;
    const double c = a.c;
    for (std::size_t i = 0; i < n; ++i) out[i] = f(c, q[i]);
  } else {
    const double* p = a.p;
    const double* q = b.p;
    for (std::size_t i = 0; i < n; ++i) out[i] = f(p[i], q[i]);
  }
}

// Both operands of a binary node, the first computed into `out` and the second into `tmp`.
template <typename F>
void binary_block(const Expr& a, const Expr& b, const double* x, std::size_t n, double* out, F f) {
  // Holds the second operand, which limits n to 1024. The first operand may already sit in out, so
  // the second needs space of its own. x must not overlap out, as the second operand can still
  // read x after out has been written.
  double tmp[1024];
  Operand pa = operand(a, x, n, out);
  Operand pb = operand(b, x, n, tmp);
  combine(pa, pb, n, out, f);
}

// ------------------------------------------------------------------ numbers
class Arith final : public Expr {
 public:
  Arith(char op, ExprPtr a, ExprPtr b) : Expr(ExprType::Number), op_(op), a_(std::move(a)), b_(std::move(b)) {}
  // Null on either side gives null. Integers stay exact for add, sub and mul; if the 64-bit result
  // overflows, the code falls through to doubles, so the largest int64 plus 1 gives about 9.22e18
  // as a real. Division is done in doubles even for integers: 7 / 2 gives 3.5.
  Value evaluate(const Value& v) const override {
    Value x = a_->evaluate(v), y = b_->evaluate(v);
    if (x.is_null() || y.is_null()) return Value();
    if (op_ != '/' && is_intlike(x) && is_intlike(y)) {
      std::int64_t p = int_of(x), q = int_of(y), r;
      bool over = op_ == '+' ? __builtin_add_overflow(p, q, &r)
                  : op_ == '-' ? __builtin_sub_overflow(p, q, &r)
                               : __builtin_mul_overflow(p, q, &r);
      if (!over) return Value::integer(r);
    }
    double p = num(name(), x), q = num(name(), y);
    switch (op_) {
      case '+': return Value::real(p + q);
      case '-': return Value::real(p - q);
      case '*': return Value::real(p * q);
      default: return Value::real(p / q);
    }
  }
  std::string name() const { return op_ == '+' ? "add" : op_ == '-' ? "sub" : op_ == '*' ? "mul" : "div"; }
  bool blockable() const override { return a_->blockable() && b_->blockable(); }
  void block(const double* x, std::size_t n, double* out) const override {
    // The operator is chosen once per block rather than per element, and each lambda gets its own
    // set of loops in combine.
    switch (op_) {
      case '+': binary_block(*a_, *b_, x, n, out, [](double p, double q) { return p + q; }); break;
      case '-': binary_block(*a_, *b_, x, n, out, [](double p, double q) { return p - q; }); break;
      case '*': binary_block(*a_, *b_, x, n, out, [](double p, double q) { return p * q; }); break;
      default: binary_block(*a_, *b_, x, n, out, [](double p, double q) { return p / q; }); break;
    }
  }
  std::string to_string() const override { return name() + "(" + a_->to_string() + ", " + b_->to_string() + ")"; }

 private:
  char op_;
  ExprPtr a_, b_;
};

using MathFn = double (*)(double);
// The lambdas select the double overload of each function and convert to plain function pointers.
// abs is not listed, because expr_math passes a null pointer for it.
const std::map<std::string, MathFn>& math_table() {
  static const std::map<std::string, MathFn> t = {
      {"exp", [](double x) { return std::exp(x); }},   {"log", [](double x) { return std::log(x); }},
      {"log10", [](double x) { return std::log10(x); }}, {"sqrt", [](double x) { return std::sqrt(x); }},
      {"sin", [](double x) { return std::sin(x); }},   {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},   {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }}, {"atan", [](double x) { return std::atan(x); }},
      {"sinh", [](double x) { return std::sinh(x); }}, {"cosh", [](double x) { return std::cosh(x); }},
      {"tanh", [](double x) { return std::tanh(x); }},
  };
  return t;
}

class Math final : public Expr {
 public:
  Math(std::string fn, MathFn f, ExprPtr a) : Expr(ExprType::Number), fn_(std::move(fn)), f_(f), a_(std::move(a)) {}
  Value evaluate(const Value& v) const override {
    Value x = a_->evaluate(v);
    if (x.is_null()) return Value();
    if (!f_) {  // abs keeps integers integral
      // The smallest int64 has no positive counterpart in 64 bits, so its absolute value is
      // computed as a double.
      if (is_intlike(x) && int_of(x) != std::numeric_limits<std::int64_t>::min())
        return Value::integer(std::llabs(int_of(x)));
      return Value::real(std::fabs(num(fn_, x)));
    }
    return Value::real(f_(num(fn_, x)));
  }
  std::string to_string() const override { return fn_ + "(" + a_->to_string() + ")"; }
  bool blockable() const override { return a_->blockable(); }
  void block(const double* x, std::size_t n, double* out) const override {
    // The operand may be computed into out itself; the loops below then replace it one element at
    // a time.
    Operand a = operand(*a_, x, n, out);
    if (a.is_scalar) {
      std::fill(out, out + n, f_ ? f_(a.c) : std::fabs(a.c));
    } else if (!f_) {
      for (std::size_t i = 0; i < n; ++i) out[i] = std::fabs(a.p[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = f_(a.p[i]);
    }
  }

 private:
  std::string fn_;
  MathFn f_;
  ExprPtr a_;
};

// Reduces a list or array of numbers to one number. For the list {1, null, 3} the null is skipped,
// giving count 2, sum 4 and avg 2. A null in place of the list gives null, and other kinds throw.
class Aggregate final : public Expr {
 public:
  Aggregate(std::string fn, ExprPtr a) : Expr(ExprType::Number), fn_(std::move(fn)), a_(std::move(a)) {}
  Value evaluate(const Value& v) const override {
    Value x = a_->evaluate(v);
    if (x.is_null()) return Value();
    std::vector<double> xs;
    if (x.kind() == Kind::DoubleArray) {
      xs = x.as_array();
    } else if (x.kind() == Kind::List || x.kind() == Kind::Tuple) {
      for (const Value& e : x.as_list())
        if (!e.is_null()) xs.push_back(num(fn_, e));
    } else {
      throw TypeError(fn_ + ": expected a list of numbers, got " + kind_name(x.kind()));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = xs.size();
    if (fn_ == "count") return Value::integer(std::int64_t(n));
    double s = 0;
    for (double d : xs) s += d;
    if (fn_ == "sum") return Value::real(s);
    // An empty list has count 0 and sum 0, both handled above, but no mean or extreme, so the rest
    // give NaN.
    if (n == 0) return Value::real(nan);
    if (fn_ == "min" || fn_ == "max") {
      double m = xs[0];
      for (double d : xs) {
        // Comparisons with NaN are false, so without this test the result would depend on where
        // the NaN stands in the list.
        if (std::isnan(d)) return Value::real(nan);
        m = fn_ == "min" ? std::min(m, d) : std::max(m, d);
      }
      return Value::real(m);
    }
    double mean = s / double(n);
    if (fn_ == "avg") return Value::real(mean);
    double ss = 0;
    for (double d : xs) ss += (d - mean) * (d - mean);
    // Divides by n, not n - 1: {2, 4} has mean 3 and squared deviations 1 and 1, so the variance
    // is 1.
    double var = ss / double(n);
    return Value::real(fn_ == "variance" ? var : std::sqrt(var));
  }
  std::string to_string() const override { return fn_ + "(" + a_->to_string() + ")"; }

 private:
  std::string fn_;
  ExprPtr a_;
};

// ------------------------------------------------------------------ booleans
bool values_equal(const Value& x, const Value& y) {
  double p, q;
  if (numeric(x, p) && numeric(y, q)) {
    // Two integers are compared as integers, since a double cannot tell 2^53 from 2^53 + 1. Mixed
    // numbers are compared as doubles, so 2 equals 2.0.
    if (is_intlike(x) && is_intlike(y)) return int_of(x) == int_of(y);
    return p == q;
  }
  return x == y;
}

// Compares two operands. equals is settled before the null test and so sees nulls too, while the
// other tests answer false when a side is null. Ordering is reduced to c, which is -1, 0 or 1, and
// the operator then reads its sign.
class Compare final : public Expr {
 public:
  Compare(std::string op, ExprPtr a, ExprPtr b) : Expr(ExprType::Bool), op_(std::move(op)), a_(std::move(a)), b_(std::move(b)) {}
  Value evaluate(const Value& v) const override {
    Value x = a_->evaluate(v), y = b_->evaluate(v);
    if (op_ == "equals") return Value::boolean(values_equal(x, y));
    if (x.is_null() || y.is_null()) return Value::boolean(false);
    if (op_ == "divisibleBy") {
      if (is_intlike(x) && is_intlike(y)) {
        std::int64_t p = int_of(x), q = int_of(y);
        if (q == 0) return Value::boolean(false);
        // Each integer is divisible by -1, and taking the smallest int64 % -1 would overflow, so
        // no remainder is computed.
        if (q == -1) return Value::boolean(true);
        return Value::boolean(p % q == 0);
      }
      double p = num(op_, x), q = num(op_, y);
      if (q == 0) return Value::boolean(false);
      return Value::boolean(std::fmod(p, q) == 0);
    }
    int c;
    if (x.kind() == Kind::String && y.kind() == Kind::String) {
      c = x.as_string().compare(y.as_string());
      c = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else if (is_intlike(x) && is_intlike(y)) {
      c = int_of(x) < int_of(y) ? -1 : int_of(x) > int_of(y) ? 1 : 0;
    } else {
      double p = num(op_, x), q = num(op_, y);
      // NaN is unordered; without this test c would be 0 and lessThanOrEqual would hold.
      if (std::isnan(p) || std::isnan(q)) return Value::boolean(false);
      c = p < q ? -1 : p > q ? 1 : 0;
    }
    if (op_ == "lessThan") return Value::boolean(c < 0);
    if (op_ == "lessThanOrEqual") return Value::boolean(c <= 0);
    if (op_ == "greaterThan") return Value::boolean(c > 0);
    return Value::boolean(c >= 0);
  }
  std::string to_string() const override {
    static const std::map<std::string, std::string> names = {{"lessThan", "lt"},       {"lessThanOrEqual", "lte"},
                                                             {"greaterThan", "gt"},    {"greaterThanOrEqual", "gte"},
                                                             {"equals", "eq"},         {"divisibleBy", "divisible_by"}};
    return names.at(op_) + "(" + a_->to_string() + ", " + b_->to_string() + ")";
  }
  bool blockable() const override { return a_->blockable() && b_->blockable(); }
  void block(const double* x, std::size_t n, double* out) const override {
    // Wraps a predicate so that true is stored as 1.0 and false as 0.0. NaN operands give false,
    // as they do in evaluate.
    auto apply = [&](auto f) {
      binary_block(*a_, *b_, x, n, out, [f](double p, double q) { return f(p, q) ? 1.0 : 0.0; });
    };
    if (op_ == "lessThan") apply([](double p, double q) { return p < q; });
    else if (op_ == "lessThanOrEqual") apply([](double p, double q) { return p <= q; });
    else if (op_ == "greaterThan") apply([](double p, double q) { return p > q; });
    else if (op_ == "greaterThanOrEqual") apply([](double p, double q) { return p >= q; });
    else if (op_ == "equals") apply([](double p, double q) { return p == q; });
    else apply([](double p, double q) { return q != 0 && std::fmod(p, q) == 0; });
  }

 private:
  std::string op_;
  ExprPtr a_, b_;
};

class Logic final : public Expr {
 public:
  Logic(char op, ExprPtr a, ExprPtr b) : Expr(ExprType::Bool), op_(op), a_(std::move(a)), b_(std::move(b)) {}
  // The second operand is evaluated only when the first does not settle the answer. For '!' there
  // is no second operand, so b_ must not be touched.
  Value evaluate(const Value& v) const override {
    if (op_ == '!') return Value::boolean(!truthy(a_->evaluate(v)));
    bool x = truthy(a_->evaluate(v));
    if (op_ == '&') return Value::boolean(x && truthy(b_->evaluate(v)));
    return Value::boolean(x || truthy(b_->evaluate(v)));
  }
  std::string to_string() const override {
    if (op_ == '!') return "logical_not(" + a_->to_string() + ")";
    return std::string(op_ == '&' ? "logical_and(" : "logical_or(") + a_->to_string() + ", " + b_->to_string() + ")";
  }
  // Only boolean operands: a number is not true in a condition, even 1.0.
  bool blockable() const override {
    // b_ is null for '!', and that must not rule out block evaluation.
    auto ok = [](const ExprPtr& e) { return !e || (e->type() == ExprType::Bool && e->blockable()); };
    return ok(a_) && ok(b_);
  }
  // Both sides are computed for the whole block, without the short circuit of evaluate. The test
  // against exactly 1.0 fits the 1.0 and 0.0 that Compare and Logic write; blockable turns away
  // operands that are not boolean.
  void block(const double* x, std::size_t n, double* out) const override {
    a_->block(x, n, out);
    if (op_ == '!') {
      for (std::size_t i = 0; i < n; ++i) out[i] = out[i] == 1.0 ? 0.0 : 1.0;
      return;
    }
    // As in binary_block, this buffer limits n to 1024.
    double tmp[1024];
    b_->block(x, n, tmp);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = op_ == '&' ? (out[i] == 1.0 && tmp[i] == 1.0 ? 1.0 : 0.0) : (out[i] == 1.0 || tmp[i] == 1.0 ? 1.0 : 0.0);
  }

 private:
  char op_;
  ExprPtr a_, b_;
};

class StringTest final : public Expr {
 public:
  StringTest(std::string op, ExprPtr a, ExprPtr b) : Expr(ExprType::Bool), op_(std::move(op)), a_(std::move(a)), b_(std::move(b)) {}
  Value evaluate(const Value& v) const override {
    Value x = a_->evaluate(v), y = b_->evaluate(v);
    // A null on either side answers false instead of raising the type error from str.
    if (x.is_null() || y.is_null()) return Value::boolean(false);
    const std::string& s = str(op_, x);
    const std::string& t = str(op_, y);
    if (op_ == "contains") return Value::boolean(s.find(t) != std::string::npos);
    if (op_ == "startsWith") return Value::boolean(s.starts_with(t));
    return Value::boolean(s.ends_with(t));
  }
  std::string to_string() const override {
    std::string n = op_ == "contains" ? "contains" : op_ == "startsWith" ? "starts_with" : "ends_with";
    return n + "(" + a_->to_string() + ", " + b_->to_string() + ")";
  }

 private:
  std::string op_;
  ExprPtr a_, b_;
};

// Compiles a pattern or throws with RE2's message. RE2 reports a bad pattern through ok() rather
// than by throwing, so the check is needed before the object is used.
std::shared_ptr<const re2::RE2> compile(const std::string& pattern) {
  re2::RE2::Options o;
  o.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, o);
  if (!re->ok()) throw std::invalid_argument("matches: invalid pattern '" + pattern + "': " + re->error());
  return re;
}

class Matches final : public Expr {
 public:
  Matches(ExprPtr a, ExprPtr p) : Expr(ExprType::Bool), a_(std::move(a)), p_(std::move(p)) {
    // A constant pattern is compiled once here, so a bad one fails while the tree is built. Other
    // patterns can depend on the input and are compiled during evaluate, through the cache.
    if (auto c = dynamic_cast<const Constant*>(p_.get())) {
      if (c->value().kind() != Kind::String) throw TypeError("matches: the pattern must be a string");
      fixed_ = compile(c->value().as_string());
    }
  }
  Value evaluate(const Value& v) const override {
    Value x = a_->evaluate(v);
    if (x.is_null()) return Value::boolean(false);
    const std::string& s = str("matches", x);
    std::shared_ptr<const re2::RE2> re = fixed_;
    if (!re) {
      Value p = p_->evaluate(v);
      if (p.is_null()) return Value::boolean(false);
      re = cached(str("matches", p));
    }
    // The whole string has to match: the pattern ab accepts "ab" but not "abc".
    return Value::boolean(re2::RE2::FullMatch(s, *re));
  }
  std::string to_string() const override { return "matches(" + a_->to_string() + ", " + p_->to_string() + ")"; }

 private:
  std::shared_ptr<const re2::RE2> cached(const std::string& pattern) const {
    // evaluate is const yet fills cache_, so the lock is needed when several threads evaluate the
    // same node.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cache_.find(pattern);
    if (it != cache_.end()) return it->second;
    auto re = compile(pattern);
    // A full cache is emptied: a new pattern that finds 64 entries clears them and becomes the
    // only one. Compiled patterns still in use survive, because their users hold a shared_ptr. A
    // pattern that fails to compile throws before this line and leaves the cache unchanged.
    if (cache_.size() >= kCacheSize) cache_.clear();
    cache_.emplace(pattern, re);
    return re;
  }
  static constexpr std::size_t kCacheSize = 64;
  ExprPtr a_, p_;
  std::shared_ptr<const re2::RE2> fixed_;
  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<const re2::RE2>> cache_;
};

// ------------------------------------------------------------------ strings, conditionals, records
class Concat final : public Expr {
 public:
  explicit Concat(std::vector<ExprPtr> parts) : Expr(ExprType::String), parts_(std::move(parts)) {}
  Value evaluate(const Value& v) const override {
    std::string out;
    for (const auto& p : parts_) {
      Value x = p->evaluate(v);
      // The first null part makes the whole result null, and later parts are not evaluated.
      if (x.is_null()) return Value();
      out += str("concat", x);
    }
    return Value::string(std::move(out));
  }
  std::string to_string() const override {
    std::string s = "concat([";
    for (std::size_t i = 0; i < parts_.size(); ++i) s += (i ? ", " : "") + parts_[i]->to_string();
    return s + "])";
  }

 private:
  std::vector<ExprPtr> parts_;
};

// Evaluates the condition and then just the chosen branch. e_ is null in the form made by
// expr_if_then, which gives null when the condition fails.
class IfThenElse final : public Expr {
 public:
  IfThenElse(ExprPtr c, ExprPtr t, ExprPtr e, ExprType type)
      : Expr(type), c_(std::move(c)), t_(std::move(t)), e_(std::move(e)) {}
  Value evaluate(const Value& v) const override {
    if (truthy(c_->evaluate(v))) return t_->evaluate(v);
    return e_ ? e_->evaluate(v) : Value();
  }
  // MatchCase asks for the condition and the value separately, because a null from evaluate could
  // mean a failed condition or a branch that yields null.
  bool holds(const Value& v) const { return truthy(c_->evaluate(v)); }
  Value then_value(const Value& v) const { return t_->evaluate(v); }
  std::string to_string() const override {
    if (!e_) return "if_then(" + c_->to_string() + ", " + t_->to_string() + ")";
    return "if_then_else(" + c_->to_string() + ", " + t_->to_string() + ", " + e_->to_string() + ")";
  }

 private:
  ExprPtr c_, t_, e_;
};

// Tries the cases in order; the first whose condition holds supplies the result, and later ones
// are not evaluated.
class MatchCase final : public Expr {
 public:
  MatchCase(std::vector<ExprPtr> cases, ExprPtr otherwise)
      : Expr(ExprType::Any), cases_(std::move(cases)), otherwise_(std::move(otherwise)) {}
  Value evaluate(const Value& v) const override {
    for (const auto& c : cases_) {
      // The cast is unchecked and relies on expr_match_case having verified that each case has
      // type Case, which expr_if_then assigns.
      auto* k = static_cast<const IfThenElse*>(c.get());
      if (k->holds(v)) return k->then_value(v);
    }
    return otherwise_->evaluate(v);
  }
  std::string to_string() const override {
    std::string s = "match_case([";
    for (std::size_t i = 0; i < cases_.size(); ++i) s += (i ? ", " : "") + cases_[i]->to_string();
    return s + "], " + otherwise_->to_string() + ")";
  }

 private:
  std::vector<ExprPtr> cases_;
  ExprPtr otherwise_;
};

class WithAttribute final : public Expr {
 public:
  WithAttribute(Value name, ExprPtr e) : Expr(ExprType::Record), name_(std::move(name)), e_(std::move(e)) {}
  Value evaluate(const Value& v) const override {
    if (v.kind() != Kind::Map)
      throw TypeError(std::string("withAttribute: the value must be a record, got ") + kind_name(v.kind()));
    // The expression sees the original record, not the copy being changed.
    Value x = e_->evaluate(v);
    ValueMap m = v.as_map();
    bool found = false;
    // An existing key keeps its position and gets the new value, while an unknown key is appended.
    // Setting b to 5 on {a: 1, b: 2} gives {a: 1, b: 5}.
    for (auto& [k, val] : m)
      if (k == name_) val = x, found = true;
    if (!found) m.emplace_back(name_, std::move(x));
    return Value::map(std::move(m));
  }
  std::string to_string() const override { return "with_attr(" + name_.to_string() + ", " + e_->to_string() + ")"; }

 private:
  Value name_;
  ExprPtr e_;
};

}  // namespace

// Returns false and leaves out untouched when the tree cannot run on blocks; the caller then has
// to use evaluate.
bool evaluate_doubles(const Expr& e, const double* x, std::size_t n, std::vector<double>& out) {
  if (!e.blockable()) return false;
  out.resize(n);
  evaluate_doubles(e, x, n, out.data());
  return true;
}

// Does not test blockable, so the caller must. For n = 2500 the blocks have 1024, 1024 and 452
// elements, which keeps within the nodes' local buffers. x and out must not overlap.
void evaluate_doubles(const Expr& e, const double* x, std::size_t n, double* out) {
  for (std::size_t b = 0; b < n; b += 1024) e.block(x + b, std::min<std::size_t>(1024, n - b), out + b);
}

ExprPtr expr_id(ExprType t) { return std::make_shared<Id>(t); }
ExprPtr expr_id_index(ExprType t, std::int64_t i) { return std::make_shared<IdIndex>(t, i); }
ExprPtr expr_id_attr(ExprType t, Value key) { return std::make_shared<IdAttr>(t, std::move(key)); }
ExprPtr expr_constant(Value v) {
  ExprType t;
  switch (v.kind()) {
    case Kind::Int:
    case Kind::Double:
    // A boolean constant is typed as a number, so factories that demand a boolean, such as
    // expr_not, reject it.
    case Kind::Bool: t = ExprType::Number; break;
    case Kind::String: t = ExprType::String; break;
    default: throw TypeError(std::string("constant: expected a number or a string, got ") + kind_name(v.kind()));
  }
  return std::make_shared<Constant>(std::move(v), t);
}

ExprPtr expr_arith(char op, ExprPtr a, ExprPtr b) {
  std::string who = op == '+' ? "add" : op == '-' ? "subtract" : op == '*' ? "multiply" : "divide";
  need(who, a, {ExprType::Number});
  need(who, b, {ExprType::Number});
  return std::make_shared<Arith>(op, std::move(a), std::move(b));
}

ExprPtr expr_math(const std::string& fn, ExprPtr a) {
  need(fn, a, {ExprType::Number});
  if (fn == "abs") return std::make_shared<Math>(fn, nullptr, std::move(a));
  auto it = math_table().find(fn);
  if (it == math_table().end()) throw std::invalid_argument("no number function " + fn);
  return std::make_shared<Math>(fn, it->second, std::move(a));
}

ExprPtr expr_aggregate(const std::string& fn, ExprPtr a) {
  // The empty list lets through only operands of type Any, as ExprType has no entry for a list of
  // numbers.
  need(fn, a, {});
  return std::make_shared<Aggregate>(fn, std::move(a));
}

// equals accepts operands of different types, while the other tests refuse a number paired with a
// string. If either side is Any, that mismatch can only show up in Compare::evaluate.
ExprPtr expr_compare(const std::string& op, ExprPtr a, ExprPtr b) {
  if (op == "equals") {
    need(op, a, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
    need(op, b, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
  } else {
    need(op, a, {ExprType::Number, ExprType::String});
    need(op, b, {ExprType::Number, ExprType::String});
    if (a->type() != ExprType::Any && b->type() != ExprType::Any && a->type() != b->type())
      throw TypeError(op + ": cannot compare a " + type_name(a->type()) + " with a " + type_name(b->type()));
  }
  return std::make_shared<Compare>(op, std::move(a), std::move(b));
}

ExprPtr expr_not(ExprPtr a) {
  need("not_", a, {ExprType::Bool});
  return std::make_shared<Logic>('!', std::move(a), nullptr);
}
ExprPtr expr_and(ExprPtr a, ExprPtr b) {
  need("and_", a, {ExprType::Bool});
  need("and_", b, {ExprType::Bool});
  return std::make_shared<Logic>('&', std::move(a), std::move(b));
}
ExprPtr expr_or(ExprPtr a, ExprPtr b) {
  need("or_", a, {ExprType::Bool});
  need("or_", b, {ExprType::Bool});
  return std::make_shared<Logic>('|', std::move(a), std::move(b));
}
ExprPtr expr_string_test(const std::string& op, ExprPtr a, ExprPtr b) {
  need(op, a, {ExprType::String});
  need(op, b, {ExprType::String});
  return std::make_shared<StringTest>(op, std::move(a), std::move(b));
}
ExprPtr expr_matches(ExprPtr a, ExprPtr p) {
  need("matches", a, {ExprType::String});
  need("matches", p, {ExprType::String});
  return std::make_shared<Matches>(std::move(a), std::move(p));
}
ExprPtr expr_concat(std::vector<ExprPtr> parts) {
  for (const auto& p : parts) need("concat", p, {ExprType::String});
  return std::make_shared<Concat>(std::move(parts));
}
ExprPtr expr_if_then_else(ExprPtr c, ExprPtr t, ExprPtr e) {
  need("ifThenElse", c, {ExprType::Bool});
  need("ifThenElse", t, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
  need("ifThenElse", e, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
  // Branches of different types make the result Any, which leaves the type check to evaluation.
  // need has already ruled out null branches, so both can be dereferenced.
  ExprType type = t->type() == e->type() ? t->type() : ExprType::Any;
  return std::make_shared<IfThenElse>(std::move(c), std::move(t), std::move(e), type);
}
ExprPtr expr_if_then(ExprPtr c, ExprPtr t) {
  need("ifThen", c, {ExprType::Bool});
  need("ifThen", t, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
  // No factory lists Case among the types it passes to need, so the result cannot serve as an
  // ordinary operand; expr_match_case tests for it directly.
  return std::make_shared<IfThenElse>(std::move(c), std::move(t), nullptr, ExprType::Case);
}
ExprPtr expr_match_case(std::vector<ExprPtr> cases, ExprPtr otherwise) {
  for (const auto& c : cases)
    if (!c || c->type() != ExprType::Case) throw TypeError("matchCase: every case must be made by ifThen");
  need("matchCase", otherwise, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
  return std::make_shared<MatchCase>(std::move(cases), std::move(otherwise));
}
// Only the new attribute's expression is checked here; whether the input is a record is found out
// in evaluate.
ExprPtr expr_with_attribute(Value name, ExprPtr e) {
  need("withAttribute", e, {ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record});
  return std::make_shared<WithAttribute>(std::move(name), std::move(e));
}

}  // namespace quilta::engine
