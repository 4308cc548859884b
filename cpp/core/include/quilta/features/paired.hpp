// Features of a light curve: an irregularly sampled series given as its magnitudes `mag`
// and the time stamps `time` of the observations (element i of one belongs to element i of
// the other). The observations are taken in the order given unless a feature says otherwise.
// NaN propagates into the results; means and variances round as numpy's do.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace quilta::features {

// Largest |mag[i+1] - mag[i]| / (time[i+1] - time[i]) over consecutive observations (the time
// step keeps its sign); NaN when any slope is NaN. Throws std::invalid_argument for arrays of
// different lengths or fewer than two observations.
double max_slope(std::span<const double> mag, std::span<const double> time);

// Von Neumann ratio for uneven sampling: mean(w) * (t[n-1] - t[0])^2 * sum(w_i dm_i^2) /
// (var(mag) * sum(w_i) * n^2) with w_i = 1 / dt_i^2. Throws std::invalid_argument for arrays
// of different lengths and std::out_of_range for no observations.
double eta_e(std::span<const double> mag, std::span<const double> time);

// The magnitudes folded at twice the period 1 / `frequency`: phase mod(t, 2T) / (2T), in
// ascending phase (stable for equal phases, NaN phases last).
//   psi_cs: range of the cumulative sum of (folded - mean) / (n * std);
//   psi_eta: sum of squared successive differences of the folded curve / ((n - 1) * var).
// Both throw std::invalid_argument for arrays of different lengths.
double psi_cs(std::span<const double> mag, std::span<const double> time, double frequency);
double psi_eta(std::span<const double> mag, std::span<const double> time, double frequency);

// Structure-function indices (m_21, m_31, m_32): the magnitudes are interpolated linearly
// onto 100 equally spaced times from the earliest to the latest observation; sf_p(tau) is the
// mean of |d|^p over the differences at lag tau = 1..99; leading and trailing zero values are
// dropped; each index is the least-squares slope of log10 sf_q over log10 sf_p. An index is
// NaN when it is undefined: constant magnitudes or a single observation (every sf value
// zero), fewer than two points, the two trimmed arrays of different lengths, or a logarithm
// that is not finite. Throws std::invalid_argument for arrays of different lengths or no
// observations.
std::array<double, 3> structure_function_indices(std::span<const double> mag,
                                                 std::span<const double> time);

}  // namespace quilta::features
