/*
 * Finds runs of nonzero truth labels and adjusts predictions run by run: outside a run they are
 * only normalised to 0 or 1, inside one they may all be raised together.
 */
#include "quilta/anomaly/point_adjust.hpp"

#include <stdexcept>

namespace quilta::anomaly {

// Ends are inclusive: truth 0 1 1 0 1 gives periods 1 to 2 and 4 to 4.
Periods anomaly_periods(std::span<const std::uint8_t> truth) {
  Periods p;
  const std::size_t n = truth.size();
  for (std::size_t i = 0; i < n;) {
    if (!truth[i]) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e + 1 < n && truth[e + 1]) ++e;
    p.start.push_back(std::int64_t(i));
    p.end.push_back(std::int64_t(e));
    i = e + 1;
  }
  return p;
}

void point_adjust(std::span<const std::uint8_t> truth, std::span<const std::uint8_t> predicted, double k,
                  std::span<std::uint8_t> out) {
  const std::size_t n = truth.size();
  if (predicted.size() != n || out.size() != n)
    throw std::invalid_argument("point_adjust: truth, predicted and out must have the same length");
  for (std::size_t i = 0; i < n;) {
    if (!truth[i]) {
      out[i] = predicted[i] ? 1 : 0;
      ++i;
      continue;
    }
    // A period [i, e]: copy the predictions while counting them, then lift the whole period
    // when its detected share is above k.
    std::size_t e = i, hits = 0;
    for (; e < n && truth[e]; ++e) {
      const std::uint8_t v = predicted[e] ? 1 : 0;
      hits += v;
      out[e] = v;
    }
    const double share = double(hits) / double(e - i);
    // The comparison is strict: 2 hits in 4 rows do not lift the period at k = 0.5, while k = 0
    // needs one hit.
    if (share > k)
      for (std::size_t r = i; r < e; ++r) out[r] = 1;
    i = e;
  }
}

}  // namespace quilta::anomaly
