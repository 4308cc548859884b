/*
 * Turns the anchors of each series into example windows, which are index ranges of the ticks that
 * supply the label and the features. prediction_windows gets the windows of a series from
 * anchor_windows and narrows each one twice through within, once per offset range.
 */
#include "quilta/engine/curation.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::engine {

namespace {

std::int64_t clamped(__int128 v) {
  constexpr __int128 lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  return std::int64_t(std::clamp(v, lo, hi));
}

// Index range of the ticks of t[b, e) that lie in [start + r.lo, start + r.hi] and in the window
// [start, stop].
std::pair<std::size_t, std::size_t> within(std::span<const std::int64_t> t, std::size_t b, std::size_t e,
                                           std::int64_t start, std::int64_t stop, OffsetRange r) {
  // The sums use 128 bits because start + r.lo can overflow 64. With start 100, stop 130 and
  // offsets -10 to 20, the range is [100, 120].
  const __int128 lo = std::max<__int128>(__int128(start) + r.lo, start);
  const __int128 hi = std::min<__int128>(__int128(start) + r.hi, stop);
  if (lo > hi) return {b, b};
  auto first = std::lower_bound(t.begin() + b, t.begin() + e, clamped(lo));
  auto last = std::upper_bound(first, t.begin() + e, clamped(hi));
  return {std::size_t(first - t.begin()), std::size_t(last - t.begin())};
}

}  // namespace

std::vector<ExampleWindow> prediction_windows(const BoundMultiTimeSeries& data, const BoundMultiTimeSeries* labels,
                                              const PredFn* anchor, std::int64_t left, std::int64_t right,
                                              OffsetRange label, OffsetRange feature) {
  if (left < 0 || right < 0)
    throw std::invalid_argument("preparePredictions: the deltas must not be negative, got " + std::to_string(left) +
                                " and " + std::to_string(right));
  std::vector<ExampleWindow> out;
  const auto& entries = data.store().entries();
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const CollectionPtr& c = entries[k].second;
    const CollectionPtr& l = labels ? labels->store().get(entries[k].first) : c;
    auto t = c->ticks();
    auto lt = l->ticks();
    for (const AnchorWindow& w : anchor_windows(c, anchor, left, right, std::nullopt)) {
      auto [fb, fe] = within(t, w.begin, w.end, w.start, w.stop, feature);
      // A separate label series has its own indexes, so all its ticks are searched; w.begin and
      // w.end index the ticks of c.
      std::pair<std::size_t, std::size_t> lr =
          labels ? within(lt, 0, lt.size(), w.start, w.stop, label) : within(t, w.begin, w.end, w.start, w.stop, label);
      // A window is kept even when its label or feature range is empty.
      out.push_back({k, lr.first, lr.second, fb, fe});
    }
  }
  return out;
}

}  // namespace quilta::engine
