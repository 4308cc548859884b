// Symbol-code windows to per-segment one-hot arrays.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quilta::window {

// The first (segment, time step) whose codes leave 0 .. cardinality - 1, with the smallest and
// largest code of that step.
struct OneHotRangeError {
  std::int64_t segment = -1;
  std::int64_t step = -1;
  std::int64_t min_code = 0;
  std::int64_t max_code = 0;
};

struct OneHotSegments {
  // One row-major array (samples x steps x cardinality) per converted segment, 1.0 at the code
  // of every (sample, step) and 0.0 elsewhere.
  std::vector<std::vector<double>> arrays;
  bool failed = false;
  OneHotRangeError error;  // set when failed: nothing after that step was converted
};

// `codes` is row-major samples x steps x segments. Converts segments 0 .. cardinalities.size() - 1
// in order, each step in time order; the range of a step is checked before it is written and
// the first failing step ends the conversion (the arrays of the segments before it are kept).
// A segment of cardinality 0 fails at its first step (no code is in range). Throws
// std::invalid_argument for a negative cardinality, more cardinalities than segments, a
// size that does not match `codes`, or a step without samples (its range is undefined).
OneHotSegments one_hot_segments(std::span<const std::int32_t> codes, std::int64_t samples, std::int64_t steps,
                                std::int64_t segments, std::span<const std::int64_t> cardinalities);

}  // namespace quilta::window
