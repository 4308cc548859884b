/*
 * Reads a saved ModelState back field by field, checks error horizons, and fills holes in a
 * series. The cursor keeps separate positions for integers, reals and children, so a loader must
 * take the fields of each sort in the order they were saved, and call end() last.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include "quilta/engine/forecast/algorithm.hpp"

namespace quilta::engine::forecast {

void check_error_horizon(std::int64_t h, const char* who) {
  if (h < 1 || h > kMaxErrorHorizon)
    throw std::invalid_argument(std::string(who) + ": the error horizon must lie in [1, " +
                                std::to_string(kMaxErrorHorizon) + "], got " + std::to_string(h));
}

StateCursor::StateCursor(const ModelState& s, const std::string& kind, int max_version) : state_(s) {
  if (s.kind != kind) fail("expected state kind '" + kind + "', got '" + s.kind + "'");
  if (s.version < 1 || s.version > max_version)
    fail("unsupported state version " + std::to_string(s.version));
}

// Always throws, so the checks that call it need no return after them, and the indexing that
// follows stays in bounds.
void StateCursor::fail(const std::string& what) const {
  throw std::invalid_argument("deserializeModel: " + state_.kind + ": " + what);
}

std::int64_t StateCursor::integer() {
  if (i_ >= state_.ints.size()) fail("missing integer field");
  return state_.ints[i_++];
}

std::int64_t StateCursor::integer_in(std::int64_t lo, std::int64_t hi) {
  const std::int64_t v = integer();
  // integer() has already moved i_ on, hence i_ - 1 names the field just read.
  if (v < lo || v > hi)
    fail("integer field " + std::to_string(i_ - 1) + " = " + std::to_string(v) + " outside [" +
         std::to_string(lo) + ", " + std::to_string(hi) + "]");
  return v;
}

double StateCursor::real() {
  if (r_ >= state_.reals.size()) fail("missing real field");
  return state_.reals[r_++];
}

double StateCursor::finite_real() {
  const double v = real();
  if (!std::isfinite(v)) fail("real field " + std::to_string(r_ - 1) + " is not finite");
  return v;
}

std::vector<double> StateCursor::reals(std::size_t n) {
  // Subtracting cannot wrap, as r_ never passes the size, whereas r_ + n could overflow for a huge
  // announced count.
  if (state_.reals.size() - r_ < n) fail("fewer real fields than the counts announce");
  std::vector<double> out(state_.reals.begin() + static_cast<std::ptrdiff_t>(r_),
                          state_.reals.begin() + static_cast<std::ptrdiff_t>(r_ + n));
  r_ += n;
  return out;
}

const ModelState& StateCursor::child() {
  if (c_ >= state_.children.size()) fail("missing child state");
  return state_.children[c_++];
}

void StateCursor::end() const {
  if (i_ != state_.ints.size() || r_ != state_.reals.size() || c_ != state_.children.size())
    fail("unexpected trailing fields");
}

// Infinities count as gaps too. Edges copy the nearest finite value and inner gaps are
// interpolated linearly: {NaN, 2, NaN, NaN, 8, NaN} becomes {2, 2, 4, 6, 8, 8}. With no finite
// value, or none at all, y is left unchanged and the result is false.
bool fill_gaps(std::vector<double>& y) {
  const std::size_t n = y.size();
  std::size_t first = n;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(y[i])) { first = i; break; }
  if (first == n) return false;
  for (std::size_t i = 0; i < first; ++i) y[i] = y[first];
  std::size_t prev = first;
  for (std::size_t i = first + 1; i < n; ++i) {
    if (!std::isfinite(y[i])) continue;
    for (std::size_t k = prev + 1; k < i; ++k)
      y[k] = y[prev] + (y[i] - y[prev]) * static_cast<double>(k - prev) / static_cast<double>(i - prev);
    prev = i;
  }
  for (std::size_t i = prev + 1; i < n; ++i) y[i] = y[prev];
  return true;
}

}  // namespace quilta::engine::forecast
