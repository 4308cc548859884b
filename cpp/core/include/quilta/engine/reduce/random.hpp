// The engine's reproducible random source: each noise transform or permutation set draws from
// the library generator (quilta::stats::Xoshiro256) seeded by SplitMix64 over (seed, counter),
// so a result depends only on the seed, the counter and the call order.
#pragma once

#include <cstdint>

#include "quilta/stats/random.hpp"

namespace quilta::engine::reduce {

using quilta::stats::splitmix64;

// The generator of one (seed, counter) pair: SplitMix64 started at seed ^ mix(counter).
class Xoshiro256 : public quilta::stats::Xoshiro256 {
 public:
  Xoshiro256(std::uint64_t seed, std::uint64_t counter);
};

}  // namespace quilta::engine::reduce
