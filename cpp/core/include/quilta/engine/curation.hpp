// Training examples cut from keyed series: one window around every anchor observation, split
// into the feature and label observations of the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quilta/engine/keyed.hpp"
#include "quilta/engine/series.hpp"

namespace quilta::engine {

// Closed range of tick offsets from a window's start.
struct OffsetRange {
  std::int64_t lo, hi;
};

// One example: the position of its key among the data series' keys and two index ranges
// [begin, end): the features in the data series of the key, the labels in its label series.
struct ExampleWindow {
  std::size_t key;
  std::size_t label_begin, label_end;
  std::size_t feature_begin, feature_end;
};

// For every key of `data` in key order, one example per anchor tick t (every observation, or
// those `anchor` keeps, in time order) over the window [t - left, t + right]: the features are
// the data observations whose tick offset from t - left lies in `feature`, the labels those of
// the label series (the key's series in `labels`, or the data series itself when `labels` is
// null) whose offset lies in `label`; both ends are included and both are cut to the window.
// Windows cut short at the ends of the series are kept. Negative deltas are refused with
// std::invalid_argument; a key missing from `labels` with KeyError.
std::vector<ExampleWindow> prediction_windows(const BoundMultiTimeSeries& data, const BoundMultiTimeSeries* labels,
                                              const PredFn* anchor, std::int64_t left, std::int64_t right,
                                              OffsetRange label, OffsetRange feature);

}  // namespace quilta::engine
