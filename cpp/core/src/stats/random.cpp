/*
 * Generates repeatable random numbers: splitmix64 expands one start value into the state of a
 * xoshiro256** generator, and uniform, normal and below all draw from that state, so the order of
 * calls decides the values.
 */
#include "quilta/stats/random.hpp"

#include <cmath>

namespace quilta::stats {

namespace {

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

Xoshiro256::Xoshiro256(std::uint64_t start) {
  std::uint64_t state = start;
  for (auto& w : s_) w = splitmix64(state);
}

std::uint64_t Xoshiro256::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  // Saved now because s_[1] changes before the shifted value is used.
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// The added half keeps the result above zero.
double Xoshiro256::uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }

double Xoshiro256::normal() {
  // Each accepted pair yields two normals; the second waits here, so every other call draws
  // nothing.
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    u = 2.0 * uniform() - 1.0;
    v = 2.0 * uniform() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  spare_ = v * f;
  has_spare_ = true;
  return u * f;
}

std::uint64_t Xoshiro256::below(std::uint64_t n) {
  // The high half of the product scales the draw to 0 .. n-1: a draw of 2^63 with n = 10 gives 5.
  const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
  return static_cast<std::uint64_t>(m >> 64);
}

}  // namespace quilta::stats
