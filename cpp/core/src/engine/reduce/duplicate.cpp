/*
 * Finds repeated values and repeated time ticks. The value-based functions share one notion of
 * equality, same_value, either directly or through the hash map key, while ticks are compared as
 * plain integers.
 */
#include "quilta/engine/reduce/duplicate.hpp"

#include <stdexcept>

namespace quilta::engine::reduce {

namespace {

// Hash key of a double under same_value: all NaN share one key, -0.0 joins 0.0.
struct Key {
  double v;
  bool operator==(const Key& o) const { return same_value(v, o.v); }
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    // Equal keys must hash alike, but NaNs can differ in their bits, so all of them get one
    // constant; the zero test below does the same for -0.0.
    if (std::isnan(k.v)) return 0x7ff8;
    return std::hash<double>{}(k.v == 0.0 ? 0.0 : k.v);
  }
};

}  // namespace

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Returns half-open index ranges of length two or more: {1, 1, 2, 3, 3, 3} gives (0, 2) and (3,
// 6). A decrease is noticed where a run ends and throws.
std::vector<std::pair<std::size_t, std::size_t>> repeated_tick_runs(std::span<const std::int64_t> ticks) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < ticks.size()) {
    std::size_t j = i + 1;
    while (j < ticks.size() && ticks[j] == ticks[i]) ++j;
    if (j < ticks.size() && ticks[j] < ticks[i]) {
      throw std::invalid_argument("combine_duplicate_time_ticks: the ticks are not sorted");
    }
    if (j - i >= 2) runs.emplace_back(i, j);
    i = j;
  }
  return runs;
}

std::vector<std::pair<double, std::size_t>> count_by_value(std::span<const double> x) {
  std::vector<std::pair<double, std::size_t>> out;
  std::unordered_map<Key, std::size_t, KeyHash> index;
  for (double v : x) {
    // The map stores each value's position in out, which stays valid because out only grows at the
    // end. Results keep first-seen order: {2, 1, 2} gives (2, 2), (1, 1).
    auto [it, fresh] = index.try_emplace(Key{v}, out.size());
    if (fresh) {
      out.emplace_back(v, 1);
    } else {
      ++out[it->second].second;
    }
  }
  return out;
}

bool has_duplicate(std::span<const double> x) {
  std::unordered_map<Key, std::size_t, KeyHash> seen;
  for (double v : x) {
    if (!seen.try_emplace(Key{v}, 0).second) return true;
  }
  return false;
}

bool has_duplicate(std::span<const double> x, double value) {
  std::size_t c = 0;
  for (double v : x) {
    // Stops at the second match; a NaN value counts NaN elements.
    if (same_value(v, value) && ++c >= 2) return true;
  }
  return false;
}

std::vector<std::size_t> remove_consecutive_duplicates(std::span<const double> x) {
  return consecutive_run_starts(x.size(), [&](std::size_t i, std::size_t j) { return same_value(x[i], x[j]); });
}

}  // namespace quilta::engine::reduce
