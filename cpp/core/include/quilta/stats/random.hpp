// The library's random source: xoshiro256** (Blackman and Vigna) with its state filled by
// SplitMix64, a uniform and a standard normal sampler of our own, and a bounded integer draw.
// Every domain that draws random numbers uses this generator; each caller keeps its own way of
// turning a seed (and a counter, a tree number, ...) into the SplitMix64 start, so a result
// depends only on that start and the order of the draws, on every platform and compiler.
#pragma once

#include <cstdint>

namespace quilta::stats {

// One SplitMix64 step on `state` (advanced in place); returns the next output.
std::uint64_t splitmix64(std::uint64_t& state);

class Xoshiro256 {
 public:
  // State filled by the four SplitMix64 outputs that follow `start`.
  explicit Xoshiro256(std::uint64_t start);
  std::uint64_t next();
  // Uniform on (0, 1): 53 random bits, never 0 or 1.
  double uniform();
  // Standard normal by Marsaglia's polar method (the second value of each pair is kept).
  double normal();
  // Uniform integer in [0, n) by Lemire's multiply-shift (no rejection step: the bias is at
  // most n / 2^64). n must be at least 1.
  std::uint64_t below(std::uint64_t n);

 private:
  std::uint64_t s_[4];
  double spare_ = 0.0;
  bool has_spare_ = false;
};

}  // namespace quilta::stats
