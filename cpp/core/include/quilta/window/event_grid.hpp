// Events at arbitrary time stamps onto an equidistant grid, and sliding-window index rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quilta::window {

// Grid point i lies at t0 + i * resolution, i = 0 .. points - 1.
enum class BucketRule {
  nearest,  // the closest grid point; an exact half goes to the even index
  causal,   // the closest grid point at or before the time stamp
};

// The grid point of every time stamp. Before the first point -> 0, at or after the last ->
// points - 1; otherwise the rule applied to (t - t0) / step with step = grid[1] - grid[0].
// Constant time per event. Throws std::invalid_argument for points < 1.
std::vector<std::int64_t> assign_buckets(std::span<const double> timestamps, double t0, double resolution,
                                         std::int64_t points, BucketRule rule);

// The occupied grid points in ascending order with the event that each keeps: the one nearest
// in time to the point (ties: the lowest event index). `dropped` counts the events that lost.
struct BucketWinners {
  std::vector<std::int64_t> bucket;
  std::vector<std::int64_t> event;
  std::int64_t dropped = 0;
};
BucketWinners nearest_winners(std::span<const std::int64_t> bucket_of_event, std::span<const double> timestamps,
                              double t0, double resolution, std::int64_t points);

// The aligned rows: walking the grid in order, an occupied point gives its winner, an empty one
// padding (-1). With drop_run >= 1, of every run of consecutive padding points only the first
// drop_run - 1 are kept; drop_run 0 keeps them all. Padding after the last occupied point is
// cut. Padding runs are counted, never materialised beyond the rows kept.
struct GridRows {
  std::vector<std::int64_t> orig_index;  // event index or -1
  std::vector<std::int64_t> grid_pos;    // position on the grid
  std::int64_t padded = 0;               // empty grid points, less the cut trailing ones
  std::int64_t skipped = 0;              // padding points left out by drop_run
};
// `buckets` ascending and distinct, `winners` the event of each. Throws std::invalid_argument
// for a negative drop_run, unsorted buckets, or more than max_rows rows to produce.
GridRows emit_grid_rows(std::span<const std::int64_t> buckets, std::span<const std::int64_t> winners,
                        std::int64_t points, std::int64_t drop_run, std::int64_t max_rows);

// Sliding windows of `wlen` positions, `step` apart, over `head` padding slots, the samples
// 0 .. samples - 1 and `tail` padding slots (-1 marks a padding slot). Row-major windows x wlen.
std::vector<std::int64_t> window_index_rows(std::int64_t samples, std::int64_t wlen, std::int64_t step,
                                            std::int64_t head, std::int64_t tail);

}  // namespace quilta::window
