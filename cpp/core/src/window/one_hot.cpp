/*
 * Expands integer codes, stored by sample, then step, then segment, into one dense array of zeros
 * and ones per listed cardinality. Bad sizes throw, but a code outside its segment's range is
 * returned as data: failed is set, and error holds the segment, the step and the lowest and
 * highest code seen there. Arrays finished before the failure stay in the result.
 */
#include "quilta/window/one_hot.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::window {

OneHotSegments one_hot_segments(std::span<const std::int32_t> codes, std::int64_t samples, std::int64_t steps,
                                std::int64_t segments, std::span<const std::int64_t> cardinalities) {
  if (samples < 0 || steps < 0 || segments < 0) throw std::invalid_argument("one_hot_segments: negative size");
  if (static_cast<std::int64_t>(cardinalities.size()) > segments)
    throw std::invalid_argument("one_hot_segments: more cardinalities than segments");
  const auto n = static_cast<std::size_t>(samples);
  const auto t = static_cast<std::size_t>(steps);
  const auto s = static_cast<std::size_t>(segments);
  if (t != 0 && s != 0 && n > codes.size() / t / s + 1) throw std::invalid_argument("one_hot_segments: size overflow");
  if (n * t * s != codes.size()) throw std::invalid_argument("one_hot_segments: codes do not match the sizes");
  OneHotSegments out;
  out.arrays.reserve(cardinalities.size());
  for (std::size_t c = 0; c < cardinalities.size(); ++c) {
    const std::int64_t card = cardinalities[c];
    if (card < 0) throw std::invalid_argument("one_hot_segments: segment " + std::to_string(c) + " has a negative cardinality");
    const auto k = static_cast<std::size_t>(card);
    // Dividing the limit keeps the test itself from wrapping, as the product n * t * k could; the
    // zero checks in front protect the divisions.
    if (n != 0 && t != 0 && k > std::numeric_limits<std::size_t>::max() / sizeof(double) / n / t)
      throw std::invalid_argument("one_hot_segments: the one-hot array of segment " + std::to_string(c) + " is too large");
    // Without samples, lo and hi would keep their starting extremes and pass the range test below.
    if (n == 0 && t != 0)
      throw std::invalid_argument("one_hot_segments: segment " + std::to_string(c) +
                                  " has steps without samples; their code range is undefined");
    std::vector<double> arr(n * t * k, 0.0);
    for (std::size_t i = 0; i < t; ++i) {
      std::int32_t lo = std::numeric_limits<std::int32_t>::max();
      std::int32_t hi = std::numeric_limits<std::int32_t>::min();
      for (std::size_t r = 0; r < n; ++r) {
        const std::int32_t code = codes[(r * t + i) * s + c];
        lo = std::min(lo, code);
        hi = std::max(hi, code);
      }
      // The whole step is checked before its ones are written, so the index below stays inside the
      // array. With card = 3, codes 0, 3, 1 give lo = 0 and hi = 3, which fails.
      if (lo < 0 || static_cast<std::int64_t>(hi) >= card) {
        out.failed = true;
        out.error = {static_cast<std::int64_t>(c), static_cast<std::int64_t>(i), lo, hi};
        return out;
      }
      for (std::size_t r = 0; r < n; ++r) {
        const auto code = static_cast<std::size_t>(codes[(r * t + i) * s + c]);
        // With t = 4 and k = 3, sample 2 at step 1 with code 2 lands at (2 * 4 + 1) * 3 + 2 = 29.
        arr[(r * t + i) * k + code] = 1.0;
      }
    }
    out.arrays.push_back(std::move(arr));
  }
  return out;
}

}  // namespace quilta::window
