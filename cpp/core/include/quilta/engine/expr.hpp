// Expressions: an immutable typed tree evaluated on one value at a time, without callbacks.
// Factories check operand types when the tree is built (no coercion of raw values);
// evaluation follows the host language's arithmetic (ints stay ints until they overflow,
// true division, IEEE results for division by zero) and comparison rules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quilta/engine/value.hpp"

namespace quilta::engine {

enum class ExprType : std::uint8_t { Any, Number, Bool, String, Record, Case };

class Expr;
using ExprPtr = std::shared_ptr<const Expr>;

class Expr {
 public:
  virtual ~Expr() = default;
  virtual Value evaluate(const Value& v) const = 0;
  virtual std::string to_string() const = 0;
  ExprType type() const { return type_; }
  // Block evaluation over doubles (booleans as 0 and 1): only trees of numbers, comparisons
  // and logic support it, and give the same results as `evaluate` on each double.
  virtual bool blockable() const { return false; }
  virtual void block(const double* x, std::size_t n, double* out) const { (void)x, (void)n, (void)out; }
  // Leaves that blocks read without a pass of their own: a numeric constant, or the value itself.
  virtual bool scalar(double& c) const { (void)c; return false; }
  virtual bool identity() const { return false; }

 protected:
  explicit Expr(ExprType t) : type_(t) {}

 private:
  ExprType type_;
};

// Leaves. `family` names the factory in messages and text ("Expressions", "NumberExpressions", ...).
ExprPtr expr_id(ExprType t);
ExprPtr expr_id_index(ExprType t, std::int64_t index);
ExprPtr expr_id_attr(ExprType t, Value key);
ExprPtr expr_constant(Value v);  // a Number or String constant

// Numbers.
ExprPtr expr_arith(char op, ExprPtr a, ExprPtr b);            // '+', '-', '*', '/'
ExprPtr expr_math(const std::string& fn, ExprPtr a);           // abs, exp, log, ..., tanh
ExprPtr expr_aggregate(const std::string& fn, ExprPtr a);      // min, max, count, sum, avg, standardDeviation, variance

// Booleans.
ExprPtr expr_compare(const std::string& op, ExprPtr a, ExprPtr b);  // lessThan, ..., divisibleBy, equals
ExprPtr expr_not(ExprPtr a);
ExprPtr expr_and(ExprPtr a, ExprPtr b);
ExprPtr expr_or(ExprPtr a, ExprPtr b);
ExprPtr expr_string_test(const std::string& op, ExprPtr a, ExprPtr b);  // contains, startsWith, endsWith
// Full match with RE2; a constant pattern is compiled here (syntax errors → std::invalid_argument).
ExprPtr expr_matches(ExprPtr a, ExprPtr pattern);

// Strings, conditionals, records.
ExprPtr expr_concat(std::vector<ExprPtr> parts);
ExprPtr expr_if_then_else(ExprPtr cond, ExprPtr then_e, ExprPtr else_e);
ExprPtr expr_if_then(ExprPtr cond, ExprPtr then_e);
ExprPtr expr_match_case(std::vector<ExprPtr> cases, ExprPtr otherwise);
ExprPtr expr_with_attribute(Value name, ExprPtr e);

// `e` over a column of doubles in blocks of 1024 values; false (and `out` untouched) when the
// expression needs values of other kinds.
bool evaluate_doubles(const Expr& e, const double* x, std::size_t n, std::vector<double>& out);
// The same into `out` (n values, not yet initialised); the caller checks `e.blockable()` first.
void evaluate_doubles(const Expr& e, const double* x, std::size_t n, double* out);

// Truth of a condition's result: only the boolean true (Null and anything else are false).
inline bool truthy(const Value& v) { return v.kind() == Kind::Bool && v.as_bool(); }

}  // namespace quilta::engine
