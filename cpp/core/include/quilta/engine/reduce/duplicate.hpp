// Duplicate handling over positions: the caller supplies the equality of two elements, so the
// same kernels serve numbers and any other engine value.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quilta::engine::reduce {

// Positions kept when consecutive equal values are removed: the first of every run.
template <typename Eq>
std::vector<std::size_t> consecutive_run_starts(std::size_t n, Eq&& eq) {
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || !eq(i - 1, i)) keep.push_back(i);
  }
  return keep;
}

// Runs [first, last) of equal ticks holding at least two observations, in tick order (ticks
// sorted ascending, as a series keeps them); only these need combining.
std::vector<std::pair<std::size_t, std::size_t>> repeated_tick_runs(std::span<const std::int64_t> ticks);

// Numeric forms: NaN equals NaN here (a value is a duplicate of itself whatever it is).
bool same_value(double a, double b);
// Distinct values in order of first appearance with their counts.
std::vector<std::pair<double, std::size_t>> count_by_value(std::span<const double> x);
// Whether some value occurs at least twice.
bool has_duplicate(std::span<const double> x);
// Whether `value` occurs at least twice.
bool has_duplicate(std::span<const double> x, double value);
// Positions kept by removing consecutive duplicate values.
std::vector<std::size_t> remove_consecutive_duplicates(std::span<const double> x);

}  // namespace quilta::engine::reduce
