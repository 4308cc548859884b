/*
 * Places irregular time stamps on a regular grid and turns the result into rows of indices,
 * without ever touching event values. Time stamps are first mapped to buckets, each occupied
 * bucket is then reduced to one winning event, and the winners are laid out in grid order with -1
 * marking padding. The winner step returns its buckets in strictly ascending order, which the row
 * step demands of its input. Cutting a sequence into windows is separate index arithmetic that
 * uses the same -1 marker.
 */
#include "quilta/window/event_grid.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace quilta::window {

// Time stamps outside the grid are clamped to its first or last point, not rejected. With t0 = 0,
// resolution 10 and 4 points, t = 15 gives q = 1.5, so the nearest rule yields 2 and flooring
// yields 1, while t = 25 gives q = 2.5 and bucket 2 either way.
std::vector<std::int64_t> assign_buckets(std::span<const double> timestamps, double t0, double resolution,
                                         std::int64_t points, BucketRule rule) {
  if (points < 1) throw std::invalid_argument("assign_buckets: the grid needs at least one point");
  std::vector<std::int64_t> out(timestamps.size(), 0);
  if (points == 1) return out;
  // The grid times exactly as the grid holds them: t0 + i * resolution.
  const double step = (t0 + 1.0 * resolution) - t0;
  const double last = t0 + static_cast<double>(points - 1) * resolution;
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    const double t = timestamps[i];
    if (t < t0) {
      out[i] = 0;
    } else if (t >= last) {
      out[i] = points - 1;
    } else {
      const double q = (t - t0) / step;
      // nearbyint rounds half to even under the default rounding mode, as numpy's round does.
      out[i] = static_cast<std::int64_t>(rule == BucketRule::nearest ? std::nearbyint(q) : std::floor(q));
    }
  }
  return out;
}

// Sorts event indices by bucket, then walks each run of equal buckets once. For buckets {2, 0, 2}
// the order is {1, 0, 2}: event 1 takes bucket 0, events 0 and 2 compete for bucket 2, and the
// loser adds 1 to dropped.
BucketWinners nearest_winners(std::span<const std::int64_t> bucket_of_event, std::span<const double> timestamps,
                              double t0, double resolution, std::int64_t points) {
  if (bucket_of_event.size() != timestamps.size())
    throw std::invalid_argument("nearest_winners: one bucket per time stamp");
  for (auto b : bucket_of_event)
    if (b < 0 || b >= points) throw std::out_of_range("nearest_winners: bucket index outside the grid");
  // Events ordered by bucket, equal buckets in event order: memory follows the events, never
  // the length of the grid.
  std::vector<std::int64_t> order(bucket_of_event.size());
  std::iota(order.begin(), order.end(), std::int64_t{0});
  // Stability matters for ties: the strict comparison below keeps the first event met, which must
  // be the one with the lowest index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int64_t a, std::int64_t b) { return bucket_of_event[a] < bucket_of_event[b]; });
  BucketWinners out;
  for (std::size_t j = 0; j < order.size();) {
    const std::int64_t b = bucket_of_event[order[j]];
    const double grid_time = t0 + static_cast<double>(b) * resolution;
    std::int64_t best = order[j];
    double best_distance = std::abs(grid_time - timestamps[best]);
    std::size_t k = j + 1;
    for (; k < order.size() && bucket_of_event[order[k]] == b; ++k) {
      const double d = std::abs(grid_time - timestamps[order[k]]);
      if (d < best_distance) {  // strict: of equal distances the first in event order stays
        best = order[k];
        best_distance = d;
      }
    }
    out.bucket.push_back(b);
    out.event.push_back(best);
    out.dropped += static_cast<std::int64_t>(k - j) - 1;
    j = k;
  }
  return out;
}

GridRows emit_grid_rows(std::span<const std::int64_t> buckets, std::span<const std::int64_t> winners,
                        std::int64_t points, std::int64_t drop_run, std::int64_t max_rows) {
  if (buckets.size() != winners.size()) throw std::invalid_argument("emit_grid_rows: one winner per bucket");
  if (drop_run < 0) throw std::invalid_argument("emit_grid_rows: drop_run must not be negative");
  // A drop_run of 0 keeps every gap whole, while a larger one caps a gap at drop_run - 1 rows. A
  // drop_run of 3 shortens a gap of 4 to 2, and a drop_run of 1 removes padding altogether.
  const auto kept_of_gap = [&](std::int64_t gap) { return drop_run >= 1 ? std::min(gap, drop_run - 1) : gap; };
  // First count, then allocate: the rows of a long empty span are never materialised.
  std::int64_t rows = 0, skipped = 0, previous = -1;
  for (std::size_t j = 0; j < buckets.size(); ++j) {
    if (buckets[j] <= previous || buckets[j] >= points)
      throw std::invalid_argument("emit_grid_rows: buckets must ascend within the grid");
    // Since previous starts at -1, empty points before the first bucket count as a gap like those
    // between buckets.
    const std::int64_t gap = buckets[j] - previous - 1;
    rows += kept_of_gap(gap) + 1;
    skipped += gap - kept_of_gap(gap);
    previous = buckets[j];
  }
  // The gap after the last bucket enters the counters only; the emitted rows end at the last
  // occupied bucket.
  const std::int64_t tail_gap = points - previous - 1;
  skipped += tail_gap - kept_of_gap(tail_gap);
  if (rows > max_rows)
    throw std::invalid_argument("emit_grid_rows: the aligned sequence would hold " + std::to_string(rows) +
                                " grid points, more than the limit of " + std::to_string(max_rows) +
                                "; check the time stamps and the resolution, or drop long padding runs");
  GridRows out;
  out.orig_index.reserve(static_cast<std::size_t>(rows));
  out.grid_pos.reserve(static_cast<std::size_t>(rows));
  previous = -1;
  for (std::size_t j = 0; j < buckets.size(); ++j) {
    const std::int64_t keep = kept_of_gap(buckets[j] - previous - 1);
    for (std::int64_t k = 1; k <= keep; ++k) {
      out.orig_index.push_back(-1);
      out.grid_pos.push_back(previous + k);
    }
    out.orig_index.push_back(winners[j]);
    out.grid_pos.push_back(buckets[j]);
    previous = buckets[j];
  }
  // The difference padded - skipped is the number of -1 rows emitted. With 10 points, buckets {1,
  // 6} and drop_run 3, the rows sit at 0, 1, 2, 3 and 6, padded is 10 - 2 - 2 = 6 and skipped is
  // 3, which leaves the 3 padding rows.
  out.padded = points - static_cast<std::int64_t>(buckets.size()) - kept_of_gap(tail_gap);
  out.skipped = skipped;
  return out;
}

// Windows slide over head padding, samples and tail padding taken as one sequence, and a last
// window that would not fit is left out. With 3 samples, wlen 2, step 2 and head 1 the rows are
// {-1, 0} and {1, 2}.
std::vector<std::int64_t> window_index_rows(std::int64_t samples, std::int64_t wlen, std::int64_t step,
                                            std::int64_t head, std::int64_t tail) {
  if (wlen < 1 || step < 1 || samples < 0 || head < 0 || tail < 0)
    throw std::invalid_argument("window_index_rows: wlen and step must be positive, counts not negative");
  const std::int64_t length = head + samples + tail;
  const std::int64_t windows = length >= wlen ? (length - wlen) / step + 1 : 0;
  std::vector<std::int64_t> out(static_cast<std::size_t>(windows * wlen));
  for (std::int64_t w = 0; w < windows; ++w) {
    for (std::int64_t s = 0; s < wlen; ++s) {
      const std::int64_t p = w * step + s - head;
      out[static_cast<std::size_t>(w * wlen + s)] = (p < 0 || p >= samples) ? -1 : p;
    }
  }
  return out;
}

}  // namespace quilta::window
