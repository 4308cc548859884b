// Window scores mapped onto time points, window label votes, and the expanding-reference
// threshold sweep of the window anomaly pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

// Row i of the result is, column by column, the NaN-ignoring mean of rows
// i .. min(i + window, rows) - 1 of the row-major rows x cols matrix `x` (NaN when all are NaN).
// Prefix sums, O(rows * cols); infinities are counted apart so that one does not poison the
// windows after it. Throws std::invalid_argument for window < 1.
std::vector<double> forward_window_nanmean(std::span<const double> x, std::size_t rows,
                                           std::size_t cols, std::size_t window);

// Label votes: rows before the first -1 are +1; from there on row i is -1 when at least
// window / 2 (truncated) of rows i .. min(i + window, n) - 1 are -1, else +1. `labels` must
// hold at least one -1. Throws std::invalid_argument for window < 1 (window 1 votes with
// a cutoff of 0, so every row from the first -1 on is -1).
std::vector<std::int64_t> vote_window_labels(std::span<const std::int64_t> labels,
                                             std::size_t window);

// Threshold rules of the expanding sweep.
enum class SweepRule : int {
  kLargest = 0,       // the largest value
  kMaxFactor = 1,     // the largest value times param
  kPercentile = 2,    // numpy percentile (linear) at param percent
  kMeanStd = 3,       // mean + param * population std
  kMedianMad = 4,     // median + param * MAD / 0.6745 (MAD unscaled, numpy medians)
  kOtsu = 5,          // Otsu's split over 256 numpy histogram bins
  kGrubbs = 6,        // largest value left by the iterated two-sided Grubbs test at 0.05,
                      // at most floor(count * param) removals
};

struct SweepResult {
  std::vector<double> thresholds;  // one per new point
  std::vector<std::int64_t> labels;  // +1 / -1 per new point
};

// Expanding reference: `reference` holds L entries (NaN allowed), of which the last
// scores.size() belong to the new points. For new point i the reference is the first
// L - n + i + 1 entries, NaN left out and, when `remove_past` is set, without the entries of
// earlier new points labelled -1; its threshold is the rule over that set and the point is
// labelled -1 when threshold <= scores[i] (a NaN never satisfies it). Order statistics come
// from a Fenwick tree over the sorted reference, moments from running shifted sums, so the
// order and moment rules cost O(log L) per point (O(log^2 L) for the MAD, O(256 log L) for
// Otsu). Throws std::invalid_argument when a reference holds no value, for a percentile
// outside [0, 100], and for Otsu over an infinite value.
//
// With `width` > 1 every new point owns `width` consecutive reference entries (one row of a
// row-major score matrix): the last scores.size() * width entries belong to the new points,
// the reference of point i ends with its own row, `scores[i]` is the value compared (for
// instance the row's largest score) and `remove_past` drops the whole row of a flagged point.
SweepResult expanding_sweep(std::span<const double> reference, std::span<const double> scores,
                            SweepRule rule, double param, bool remove_past,
                            std::size_t width = 1);

}  // namespace quilta::anomaly
