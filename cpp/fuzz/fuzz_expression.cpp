// Coverage-guided fuzzing of expressions: the input is a small program that builds an expression
// tree through the factories (which check operand types and compile regular expressions), then
// the tree is printed and evaluated on values of every kind, and on a column of doubles in blocks
// when it allows that. Factories and evaluation may refuse (the errors the host sees); nothing
// else may happen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/engine/expr.hpp"

using namespace quilta::engine;

namespace {

// Reads the fuzz input as a stream of choices. Past the end byte() gives 0, so a program cut off
// in the middle of an operation still decodes, and the same input gives the same tree.
class Program {
 public:
  Program(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool more() const { return i_ < n_; }
  uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  double number() {
    // The first byte picks the form: a whole number from -128 to 127, eighths from 0 to 31.875, or
    // eight raw bytes, which can also form NaN, infinities and subnormals.
    const uint8_t kind = byte();
    if (kind % 3 == 0) return static_cast<double>(static_cast<int8_t>(byte()));
    if (kind % 3 == 1) return static_cast<double>(byte()) / 8.0;
    double v = 0.0;
    unsigned char b[8] = {};
    for (auto& x : b) x = byte();
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  std::string text() {
    // Lengths run from 0 to 16. The bytes are arbitrary, so the text may hold zero bytes or
    // invalid UTF-8.
    const size_t len = byte() % 17;
    std::string s;
    for (size_t k = 0; k < len; ++k) s.push_back(static_cast<char>(byte()));
    return s;
  }

 private:
  const uint8_t* d_;
  size_t n_, i_ = 0;
};

const char* kMath[] = {"abs", "exp", "log", "log10", "sqrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh",
                       "cosh", "tanh", "floor"};
const char* kCompare[] = {"lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual", "equals", "divisibleBy"};
const char* kAggregate[] = {"min", "max", "count", "sum", "avg", "standardDeviation", "variance"};
const char* kStringTest[] = {"contains", "startsWith", "endsWith"};
const ExprType kTypes[] = {ExprType::Any, ExprType::Number, ExprType::Bool, ExprType::String, ExprType::Record};

template <std::size_t N>
const char* pick(const char* (&names)[N], uint8_t b) {
  return names[b % N];
}

// The stack must not be empty; callers test its size first.
ExprPtr pop(std::vector<ExprPtr>& s) {
  ExprPtr e = s.back();
  s.pop_back();
  return e;
}

// Runs the input as a stack program of at most 64 operations and returns the top entry, or null
// when nothing was built. Entries left below the top are ignored. For example, the bytes 1, 0, 5,
// 6, 4 push the constant 5.0 and then replace it with its "sqrt" node.
ExprPtr build(Program& p) {
  std::vector<ExprPtr> stack;
  for (int ops = 0; p.more() && ops < 64; ++ops) {
    const uint8_t op = p.byte();
    // Operands are popped before a factory can throw, so the copy is what brings them back after a
    // refusal.
    std::vector<ExprPtr> saved = stack;
    try {
      switch (op % 17) {
        case 0: stack.push_back(expr_id(kTypes[p.byte() % 5])); break;
        case 1: stack.push_back(expr_constant(Value::real(p.number()))); break;
        case 2: stack.push_back(expr_constant(Value::integer(static_cast<int8_t>(p.byte())))); break;
        case 3: stack.push_back(expr_constant(Value::string(p.text()))); break;
        case 4: stack.push_back(expr_id_index(kTypes[p.byte() % 5], static_cast<int8_t>(p.byte()))); break;
        case 5: stack.push_back(expr_id_attr(kTypes[p.byte() % 5], Value::string(p.text()))); break;
        default: {
          // An operation short of operands does nothing, and the loop goes on with the next byte.
          if (stack.empty()) break;
          if (op % 17 == 6) {
            auto a = pop(stack);
            stack.push_back(expr_math(pick(kMath, p.byte()), a));
          } else if (op % 17 == 7) {
            auto a = pop(stack);
            stack.push_back(expr_aggregate(pick(kAggregate, p.byte()), a));
          } else if (op % 17 == 8) {
            auto a = pop(stack);
            stack.push_back(expr_not(a));
          } else if (op % 17 == 9) {
            // The operand stays on the stack under the new node, so later operations can use both.
            // The reference must not be used after push_back, which may move the elements.
            const ExprPtr& a = stack.back();
            stack.push_back(expr_with_attribute(Value::string(p.text()), a));
          } else if (stack.size() >= 2) {
            // The top entry is the right operand: b is popped first, so pushing 6, then 2, then
            // choosing '/' passes 6 as a and 2 as b.
            auto b = pop(stack), a = pop(stack);
            switch (op % 17) {
              case 10: stack.push_back(expr_arith("+-*/"[p.byte() % 4], a, b)); break;
              case 11: stack.push_back(expr_compare(pick(kCompare, p.byte()), a, b)); break;
              case 12: stack.push_back((p.byte() & 1) ? expr_and(a, b) : expr_or(a, b)); break;
              case 13: stack.push_back(expr_string_test(pick(kStringTest, p.byte()), a, b)); break;
              case 14: stack.push_back(expr_matches(a, b)); break;
              case 15: stack.push_back(expr_concat({a, b})); break;
              default:
                // With a third entry on the stack, the deepest of the three becomes the first
                // argument; with just two, the shorter form is built.
                if (stack.empty()) {
                  stack.push_back(expr_if_then(a, b));
                } else {
                  auto c = pop(stack);
                  stack.push_back(expr_if_then_else(c, a, b));
                }
                break;
            }
          }
        }
      }
    } catch (const std::invalid_argument&) {
      stack = std::move(saved);
    } catch (const TypeError&) {
      stack = std::move(saved);
    }
    // Shrinking cuts from the top, so with 32 entries held a newly pushed one is dropped, while
    // operations that combine entries still work.
    if (stack.size() > 32) stack.resize(32);
  }
  return stack.empty() ? nullptr : stack.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program p(data, size);
  ExprPtr e = build(p);
  if (!e) return 0;
  (void)e->to_string();
  ValueMap record;
  record.emplace_back(Value::string("a"), Value::real(2.5));
  // Includes edge values next to plain ones: -0.0, and -(2^62), whose product with 3 no longer
  // fits in a signed 64-bit integer.
  const Value inputs[] = {Value::null(), Value::boolean(true), Value::integer(7), Value::integer(-(std::int64_t{1} << 62)),
                          Value::real(1.5), Value::real(-0.0), Value::string("abc"),
                          Value::list({Value::integer(1), Value::real(2.0), Value::integer(3)}), Value::map(record),
                          Value::array({1.0, 2.0, 4.0})};
  // Each value has its own try, so a refusal of one does not stop the others from being evaluated.
  // An exception of a type not listed leaves the function and ends the fuzzing run.
  for (const Value& v : inputs) {
    try {
      (void)e->evaluate(v);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const TypeError&) {
    } catch (const KeyError&) {
    }
  }
  // There is no try here, so a blockable tree that throws also ends the run. The column climbs
  // from -400 to 2999 * 0.37 - 400 = 709.63, which gives functions such as "log" and "sqrt" inputs
  // on both sides of zero.
  if (e->blockable()) {
    std::vector<double> x(3000), out;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i) * 0.37 - 400.0;
    (void)evaluate_doubles(*e, x.data(), x.size(), out);
  }
  return 0;
}
