// Bindings of the event-grid aligner and the sliding-window index rows.
#include "common.hpp"
#include "quilta/window/event_grid.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;

// The first three functions fit together: bucket numbers from assign_buckets go into
// nearest_winners, and its buckets and winners into emit_grid_rows. Bucket numbers have meaning
// only on the grid they were made for, so t0, resolution and points must stay the same from step
// to step.
void init_window_event_grid(nb::module_& m) {
  m.def(
      "assign_buckets",
      [](const Vec& timestamps, double t0, double resolution, std::int64_t points, bool causal) {
        // Python passes a plain bool, so no enum type has to be bound for the rule. On a grid with
        // t0 = 0 and resolution = 10, the nearest rule puts the stamp 12 at point 1.
        const auto rule = causal ? quilta::window::BucketRule::causal : quilta::window::BucketRule::nearest;
        return to_numpy(without_gil(
            [&] { return quilta::window::assign_buckets(span_of(timestamps), t0, resolution, points, rule); }));
      },
      "timestamps"_a.noconvert(), "t0"_a, "resolution"_a, "points"_a, "causal"_a,
      "Grid point of every time stamp on the grid t0 + i * resolution (nearest or causal rule).");
  m.def(
      "nearest_winners",
      [](const IdxVec& buckets, const Vec& timestamps, double t0, double resolution, std::int64_t points) {
        // `buckets` and `timestamps` are parallel, one entry per event. If the stamps 9 and 12
        // share point 1 of that grid, 9 wins because it is 1 away and 12 is 2 away.
        auto w = without_gil([&] {
          return quilta::window::nearest_winners(span_of(buckets), span_of(timestamps), t0, resolution, points);
        });
        return nb::make_tuple(to_numpy(std::move(w.bucket)), to_numpy(std::move(w.event)), w.dropped);
      },
      "buckets"_a.noconvert(), "timestamps"_a.noconvert(), "t0"_a, "resolution"_a, "points"_a,
      "(occupied buckets, winning events, dropped count): the event nearest to each grid point.");
  m.def(
      "emit_grid_rows",
      [](const IdxVec& buckets, const IdxVec& winners, std::int64_t points, std::int64_t drop_run,
         std::int64_t max_rows) {
        auto r = without_gil([&] {
          return quilta::window::emit_grid_rows(span_of(buckets), span_of(winners), points, drop_run, max_rows);
        });
        // Mask the -1 entries before using the first array as a numpy index: numpy reads -1 as the
        // last element and would fill padding with real data.
        return nb::make_tuple(to_numpy(std::move(r.orig_index)), to_numpy(std::move(r.grid_pos)), r.padded,
                              r.skipped);
      },
      "buckets"_a.noconvert(), "winners"_a.noconvert(), "points"_a, "drop_run"_a, "max_rows"_a,
      "(original indexes with -1 for padding, grid positions, padded, skipped) of the aligned rows.");
  m.def(
      "window_index_rows",
      [](std::int64_t samples, std::int64_t wlen, std::int64_t step, std::int64_t head, std::int64_t tail) {
        auto rows = without_gil([&] { return quilta::window::window_index_rows(samples, wlen, step, head, tail); });
        // The kernel returns a flat vector, so the row count comes from its length: 12 indexes
        // with wlen = 4 make 3 rows. It is read before the move below, after which the vector's
        // size can no longer be relied on.
        const std::size_t n = rows.size() / static_cast<std::size_t>(wlen);
        return to_numpy(std::move(rows), {n, static_cast<std::size_t>(wlen)});
      },
      "samples"_a, "wlen"_a, "step"_a, "head"_a, "tail"_a,
      "Sliding-window index rows (windows x wlen) over head padding, the samples and tail padding.");
}
