// Fast Lomb-Scargle periodogram of an unevenly sampled series (Press and Rybicki's method):
// every sample is extirpolated onto a few points of a regular grid, and the trigonometric
// sums of all trial frequencies come from inverse FFTs of that grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quilta::features {

// Largest number of grid points that may share one extirpolated value.
inline constexpr int kMaxSpreadPoints = 10;

// The shares of one value spread onto `count` consecutive grid points from index `first`.
struct SpreadShares {
  std::int64_t first = 0;
  int count = 0;
  std::array<double, kMaxSpreadPoints> values{};
};

// Extirpolates `value` at the real grid position `position` onto `m` points of a grid of
// `n` points, the reverse of m-point Lagrange interpolation: point j of the window receives
// value * L_j(position), L_j being the Lagrange basis polynomial of the window's nodes.
// An exactly integral position puts the whole value on that index. Otherwise the window
// starts at trunc(position - m/2 + 1), clamped to [1, n - m]; index 0 is never part of a
// window. Throws std::invalid_argument for m outside [1, 10] or a non-finite position,
// std::out_of_range when the grid cannot hold a window (n - m < 1).
SpreadShares spread_shares(double value, std::int64_t n, double position, int m);

// Sizes of the periodogram for n samples: `nout` frequencies df, 2 df, ..., nout df, and a
// transform length `ndim` = 2 * nfreq, nfreq the smallest power of two >= max(64, nfreqt).
struct LombScargleGrid {
  std::size_t nout = 0;
  std::size_t nfreqt = 0;
  std::size_t nfreq = 0;
  std::size_t ndim = 0;
};

// nout = trunc(0.5 * ofac * hifac * n), nfreqt = trunc(ofac * hifac * n * macc).
// Throws std::invalid_argument when a size is not finite or negative, std::length_error when
// the transform would exceed 2^40 points.
LombScargleGrid lomb_scargle_grid(std::size_t n, double ofac, double hifac, int macc);

// The strongest peak of a periodogram and its false-alarm probability.
struct LombScarglePeak {
  std::size_t nout = 0;  // number of frequencies
  std::size_t jmax = 0;  // 0-based position of the highest power (the first NaN, if any)
  double pmax = 0.0;     // the highest power (NaN when any power is NaN)
  double prob = 0.0;     // false-alarm probability of pmax
  double df = 0.0;       // frequency step 1 / (time span * ofac)

  // The frequency of the highest power, df * (jmax + 1).
  double frequency() const { return df * (static_cast<double>(jmax) + 1.0); }
};

// effm * exp(-pmax) with effm = 2 nout / ofac, or 1 - (1 - exp(-pmax))^effm when that
// product exceeds 0.01.
double false_alarm_probability(double pmax, std::size_t nout, double ofac);

// Normalised Lomb-Scargle power of the values `v` observed at the times `t` (any order) at
// the frequencies k * df, k = 1..nout, df = 1 / ((max t - min t) * ofac), the highest being
// about hifac times the average Nyquist frequency. Each sample is extirpolated onto `macc`
// grid points. When `power` is not empty it must hold nout elements and receives the power
// at every frequency; the peak is returned either way.
//
// Memory stays linear in the number of samples with a small constant: the transform of
// length ndim (thousands of points per sample) is never materialised. It is evaluated as
// ndim / M interleaved transforms of a small length M, each yielding the frequencies of one
// residue class modulo ndim / M; a class and its mirror class come from one transform
// because the grids are real.
//
// Throws std::invalid_argument for arrays of different lengths, no samples, macc outside
// [1, 10], times that are not finite or all equal, no frequency (nout = 0), or a `power`
// span of the wrong size; std::length_error for a grid beyond 2^40 points.
LombScarglePeak fast_lomb_scargle(std::span<const double> t, std::span<const double> v, double ofac,
                                  double hifac, int macc, std::span<double> power = {});

}  // namespace quilta::features
