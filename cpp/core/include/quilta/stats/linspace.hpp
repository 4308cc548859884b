// Evenly spaced points as numpy.linspace computes them, so that grids and bin edges built here
// agree with numpy's bit for bit.
#pragma once

#include <cstddef>
#include <vector>

namespace quilta::stats {

// numpy.linspace(start, stop, num)[i] with the end point included (num >= 2): i * step + start
// with step = (stop - start) / (num - 1), or i / (num - 1) * (stop - start) + start when that
// step is 0; the last point is exactly `stop`.
inline double linspace_at(double start, double stop, std::size_t num, std::size_t i) {
  if (i + 1 == num) return stop;
  const double div = static_cast<double>(num - 1);
  const double delta = stop - start;
  const double step = delta / div;
  const double k = static_cast<double>(i);
  return (step == 0.0 ? (k / div) * delta : k * step) + start;
}

// All num points of numpy.linspace(start, stop, num) (num >= 2).
inline std::vector<double> linspace(double start, double stop, std::size_t num) {
  std::vector<double> y(num);
  for (std::size_t i = 0; i < num; ++i) y[i] = linspace_at(start, stop, num, i);
  return y;
}

}  // namespace quilta::stats
