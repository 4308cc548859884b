// The engine's reproducible random source: each noise transform or permutation set seeds a
// xoshiro256** generator from SplitMix64 over (seed, counter) and draws normals with its own
// sampler, so a result depends only on the seed, the counter and the call order.
#pragma once

#include <cstdint>

namespace quilta::engine::reduce {

class Xoshiro256 {
 public:
  // State filled by four SplitMix64 outputs started at seed ^ mix(counter).
  Xoshiro256(std::uint64_t seed, std::uint64_t counter);
  std::uint64_t next();
  // Uniform on (0, 1): 53 random bits, never 0.
  double uniform();
  // Standard normal by Marsaglia's polar method (the second value of each pair is kept).
  double normal();

 private:
  std::uint64_t s_[4];
  double spare_ = 0.0;
  bool has_spare_ = false;
};

// One SplitMix64 step on `state` (advanced in place).
std::uint64_t splitmix64(std::uint64_t& state);

}  // namespace quilta::engine::reduce
