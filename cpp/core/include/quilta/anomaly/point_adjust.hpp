// Anomalous periods of a label sequence and point adjustment of predicted labels.
//
// Both work on masks: `truth[i]` / `predicted[i]` is non-zero when row i carries the positive
// (anomalous) label. A period is a maximal run of positive truth rows; every other row, whatever
// its label, lies outside every period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilta::anomaly {

struct Periods {
  std::vector<std::int64_t> start;  // first row of each period
  std::vector<std::int64_t> end;    // last row of each period (inclusive)
};

// The runs of positive rows, in order (none for an empty mask).
Periods anomaly_periods(std::span<const std::uint8_t> truth);

// Adjusted prediction mask, written to `out` (same length as the inputs): a row predicted
// positive stays positive; a row inside a true period becomes positive when the share of that
// period's rows predicted positive is strictly greater than `k` (each period's share counted
// once, from the predictions, never from adjusted rows); every other row stays as predicted.
// One pass over the rows. Throws std::invalid_argument when the lengths differ.
void point_adjust(std::span<const std::uint8_t> truth, std::span<const std::uint8_t> predicted, double k,
                  std::span<std::uint8_t> out);

}  // namespace quilta::anomaly
