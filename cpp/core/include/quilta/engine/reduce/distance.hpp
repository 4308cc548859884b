// Distances between two series: dynamic time warping (free, Sakoe-Chiba band, Itakura
// parallelogram), the point-wise distance without warping, the optimal-string-alignment edit
// distance, the shape-based distance and the Jaro-Winkler distance.
//
// The warping and edit kernels take the element distance (or match test) as a callable of two
// positions, so the caller decides what an element is (a number, a host object).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilta::engine::reduce {

// Admissible cells of a warping path: for each row i of the first series, the half-open
// column range [lo[i], hi[i]) of the second series.
struct WarpBand {
  std::vector<std::size_t> lo, hi;
};

// No constraint: every cell.
WarpBand full_band(std::size_t n, std::size_t m);
// Sakoe-Chiba band of `radius` positions around the diagonal, widened by the length
// difference so the end cell stays reachable (tslearn's sakoe_chiba_mask).
WarpBand sakoe_chiba_band(std::size_t n, std::size_t m, std::int64_t radius);
// Itakura parallelogram of maximum slope `max_slope` (>= 1), tslearn's itakura_mask at
// `center_offset_percentage` 0. A non-zero offset moves the parallelogram along the second
// series by that percentage of its length (positive: later); the first column is then opened
// down to the first row and the last column up to the last row, so a path always exists.
WarpBand itakura_band(std::size_t n, std::size_t m, double max_slope, double center_offset_percentage);

// Accumulated warping cost over the band: D(i, j) = cost(i, j) + min(D(i-1, j), D(i, j-1),
// D(i-1, j-1)). +inf when the band admits no path; NaN when either series is empty.
template <typename Cost>
double dtw(std::size_t n, std::size_t m, const WarpBand& band, Cost&& cost) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (n == 0 || m == 0) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> prev(m + 1, inf), cur(m + 1, inf);
  prev[0] = 0.0;  // virtual cell before (0, 0)
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(cur.begin(), cur.end(), inf);
    const std::size_t lo = band.lo[i], hi = band.hi[i];
    for (std::size_t j = lo; j < hi; ++j) {
      // prev / cur are shifted by one column: index j + 1 holds column j.
      const double best = std::min({prev[j + 1], cur[j], prev[j]});
      if (best == inf) continue;
      cur[j + 1] = best + static_cast<double>(cost(i, j));
    }
    std::swap(prev, cur);
    if (i == 0) prev[0] = inf;  // the virtual start only feeds (0, 0)
  }
  return prev[m];
}

// Sum of cost(i, i) over the positions of two series of equal length, without warping.
template <typename Cost>
double non_timewarped(std::size_t n, std::size_t m, Cost&& cost) {
  if (n != m) {
    throw std::invalid_argument("manhattan: the two series differ in length (" + std::to_string(n) +
                                " and " + std::to_string(m) + "); the distance without time warping " +
                                "needs equal lengths");
  }
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(cost(i, i));
  return s;
}

// Optimal-string-alignment (restricted Damerau-Levenshtein) distance: insertions, deletions,
// substitutions and transpositions of adjacent elements, each substring edited once;
// match(i, j) tells whether element i of the first equals element j of the second.
template <typename Match>
double optimal_string_alignment(std::size_t n, std::size_t m, Match&& match) {
  std::vector<std::size_t> d2(m + 1), d1(m + 1), d0(m + 1);
  for (std::size_t j = 0; j <= m; ++j) d1[j] = j;
  // eq_prev[j] caches match(i - 1, j) for the transposition test of the next row.
  std::vector<char> eq_prev(m, 0), eq_cur(m, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    d0[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const bool eq = static_cast<bool>(match(i - 1, j - 1));
      eq_cur[j - 1] = eq;
      std::size_t v = std::min({d1[j] + 1, d0[j - 1] + 1, d1[j - 1] + (eq ? 0 : 1)});
      if (i > 1 && j > 1 && !eq && match(i - 1, j - 2) && eq_prev[j - 1]) {
        // a[i-1] == b[j-2] and a[i-2] == b[j-1]: swap the two.
        v = std::min(v, d2[j - 2] + 1);
      }
      d0[j] = v;
    }
    std::swap(d2, d1);
    std::swap(d1, d0);
    std::swap(eq_prev, eq_cur);
  }
  return static_cast<double>(d1[m]);
}

// Jaro-Winkler distance 1 - similarity (match window floor(max(n, m) / 2) - 1, half the
// out-of-order matches rounded down as transpositions, prefix of at most 4 with scaling 0.1
// when the Jaro similarity exceeds 0.7); two empty sequences are at distance 0.
template <typename Match>
double jaro_winkler(std::size_t n, std::size_t m, Match&& match) {
  if (n == 0 && m == 0) return 0.0;
  if (n == 0 || m == 0) return 1.0;
  const std::size_t longest = std::max(n, m);
  const std::size_t window = longest / 2 >= 1 ? longest / 2 - 1 : 0;
  std::vector<char> used_a(n, 0), used_b(m, 0);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(m, i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (used_b[j] || !match(i, j)) continue;
      used_a[i] = used_b[j] = 1;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 1.0;
  std::size_t half_transpositions = 0;
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    if (!used_a[i]) continue;
    while (!used_b[j]) ++j;
    if (!match(i, j)) ++half_transpositions;
    ++j;
  }
  const double mm = static_cast<double>(matches);
  const double t = static_cast<double>(half_transpositions / 2);
  const double jaro = (mm / static_cast<double>(n) + mm / static_cast<double>(m) + (mm - t) / mm) / 3.0;
  // Winkler's prefix boost applies above a Jaro similarity of 0.7.
  if (jaro <= 0.7) return 1.0 - jaro;
  std::size_t prefix = 0;
  while (prefix < std::min<std::size_t>({4, n, m}) && match(prefix, prefix)) ++prefix;
  const double sim = jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
  return 1.0 - sim;
}

// Numeric conveniences: squared-difference DTW (the square root of the accumulated cost,
// tslearn's dtw), absolute-difference distances, equality matches.
double dtw_squared_euclidean(std::span<const double> x, std::span<const double> y, const WarpBand& band);
double manhattan(std::span<const double> x, std::span<const double> y);
double optimal_string_alignment(std::span<const double> x, std::span<const double> y);
double jaro_winkler(std::span<const double> x, std::span<const double> y);

// Shape-based distance (Paparrizos and Gravano): 1 - max over shifts of the cross-correlation
// divided by the product of the norms, the cross-correlation through an FFT; in [0, 2]. NaN
// when a series is empty or all zero.
double sbd(std::span<const double> x, std::span<const double> y);

}  // namespace quilta::engine::reduce
