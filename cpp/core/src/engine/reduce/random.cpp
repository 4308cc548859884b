/*
 * Seeds the stats generator with the seed XORed with a splitmix64 mix of the counter, so both
 * together fix the stream.
 */
#include "quilta/engine/reduce/random.hpp"

namespace quilta::engine::reduce {

namespace {

std::uint64_t engine_start(std::uint64_t seed, std::uint64_t counter) {
  std::uint64_t c = counter;
  return seed ^ splitmix64(c);
}

}  // namespace

Xoshiro256::Xoshiro256(std::uint64_t seed, std::uint64_t counter)
    : quilta::stats::Xoshiro256(engine_start(seed, counter)) {}

}  // namespace quilta::engine::reduce
