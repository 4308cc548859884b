// Seeded series shared by the forecasting model tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace quilta_test {

// Level 100, slope 0.5, an additive season of +-10 over m values and unit noise.
inline std::vector<double> seasonal_line(std::size_t n, int m, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i)
    y[i] = 100.0 + 0.5 * static_cast<double>(i) +
           10.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i % m) / m) + e(g);
  return y;
}

}  // namespace quilta_test
