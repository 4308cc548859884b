// Grading of failure warnings against true failures with a tolerance of `window` positions.
//
// Labels are one byte per position, non-zero meaning positive: failures are the positive
// positions of `truth`, warnings those of `predicted`; the two series may differ in length.
// Windows (start included, end excluded; an end at or below the start is empty, as every
// negative window gives):
//   failure window of a failure g    [max(g - window, 0), g + 1)
//   warning window of a warning p    [p, min(p + window + 1, n_pred))
//   backward window of a warning p   [max(p - window, 0), p + 1)
//   detection window of a failure g  [max(g - window, 0), min(g + window + 1, n_true))
// The failure span is the union of the failure windows, the warning span that of the warning
// windows. Every function is one linear sweep over the labels and the sorted positions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

using LabelMask = std::span<const std::uint8_t>;

// Share of the warnings inside the failure span; NaN without warnings.
double window_precision(LabelMask predicted, LabelMask truth, std::int64_t window);

// Share of the failures inside the warning span; NaN without failures.
double window_recall(LabelMask predicted, LabelMask truth, std::int64_t window);

// Size of the intersection of the failure span and the warning span over the size of their
// union; NaN when the union is empty.
double window_accuracy(LabelMask predicted, LabelMask truth, std::int64_t window);

// Failures whose detection window holds no warning, in ascending order.
std::vector<std::int64_t> missed_failures(LabelMask predicted, LabelMask truth,
                                          std::int64_t window);

// 2 / (1 + e^-x) - 1 in this order of operations: 0 at 0, towards +1 for large positive and
// -1 for large negative distances (e^-x turning infinite gives exactly -1, never an error).
double change_point_weight(double x);

// One weight per warning, in ascending order: NaN for a warning that shares a failure window
// with an earlier warning; else the weight of the distance to the nearest failure of its warning
// window; else the weight of the (non-positive) distance to the earliest failure of its
// backward window; else NaN.
std::vector<double> change_point_weights(LabelMask predicted, LabelMask truth,
                                         std::int64_t window);

}  // namespace quilta::anomaly
