// Bindings of the alert-search kernels: set-to-set MMD and nearest-time lookups.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/search/mmd.hpp"
#include "quilta/search/scan.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;

namespace {

// Builds one entry per matrix from its data pointer and row count; the elements stay where they
// are, so `mats` must outlive the result. `width` is both input and output: the largest size_t
// means not known yet, the first matrix then sets it, and each later one must agree. An empty list
// leaves it as it was.
std::vector<quilta::search::SampleSet> sets_of(const std::vector<Mat>& mats, std::size_t& width) {
  std::vector<quilta::search::SampleSet> out;
  out.reserve(mats.size());
  for (const auto& m : mats) {
    if (width == static_cast<std::size_t>(-1)) width = m.shape(1);
    if (m.shape(1) != width) throw nb::value_error("rbf_mmd: all sample sets need the same number of columns");
    out.push_back({m.data(), m.shape(0)});
  }
  return out;
}

}  // namespace

void init_search(nb::module_& m) {
  m.def(
      "rbf_mmd",
      [](const std::vector<Mat>& X, const std::vector<Mat>& Y, const Vec& gammas, bool squared,
         std::int64_t n_jobs) {
        // The same `width` goes through both calls, which makes X and Y agree with each other as
        // well as within themselves. If the X sets have 3 columns and a Y set has 2, the second
        // call raises the ValueError.
        std::size_t width = static_cast<std::size_t>(-1);
        const auto xs = sets_of(X, width);
        const auto ys = sets_of(Y, width);
        // The marker is still there only when X and Y are both empty. Replacing it keeps the
        // kernel from being given a huge column count; the shapes below then become (G, 0, 0) and
        // (G, 0).
        if (width == static_cast<std::size_t>(-1)) width = 1;  // no sets at all: empty result
        const auto g = span_of(gammas);
        auto r = without_gil([&] { return quilta::search::rbf_mmd(xs, ys, width, g, squared, n_jobs); });
        const std::size_t G = g.size();
        // The kernel's flat buffers get their shape here, with gammas as the outermost axis. With
        // 2 gammas, 3 X sets and 4 Y sets, `mmd` must hold 24 values and `x_self` 6.
        return nb::make_tuple(to_numpy(std::move(r.mmd), {G, xs.size(), ys.size()}),
                              to_numpy(std::move(r.x_self), {G, xs.size()}));
      },
      "X"_a, "Y"_a, "gammas"_a.noconvert(), "squared"_a, "n_jobs"_a,
      "(mmd, x_self): biased (V-statistic) MMD between every X and Y set, shape (gammas, |X|, |Y|), "
      "and the mean within-set kernel of each X set, shape (gammas, |X|).");
  m.def(
      "nearest_positions",
      [](const Vec& t, const Vec& xs) {
        const auto ts = span_of(t);
        const auto qs = span_of(xs);
        // No position can be nearest in an empty array, so this is refused while the GIL is still
        // held. An empty `xs` is let through to the kernel.
        if (ts.empty()) throw nb::value_error("nearest_positions: empty time array");
        auto out = without_gil([&] { return quilta::search::nearest_positions(ts, qs); });
        return to_numpy(std::move(out));
      },
      "t"_a.noconvert(), "xs"_a.noconvert(),
      "Position of the element of t nearest to each x, the lowest on ties; binary search on an "
      "ascending t, a full scan otherwise.");
  // This one calls its kernel directly and keeps the GIL for the whole call.
  m.def(
      "is_ascending", [](const Vec& t) { return quilta::search::is_ascending(span_of(t)); }, "t"_a.noconvert());
  m.def(
      "scan_partition",
      [](const Vec& t, double window_len, double span_start, double span_end, std::int64_t stride,
         std::optional<double> tol) {
        const auto ts = span_of(t);
        auto r = without_gil([&] {
          // The optional is split into a flag and a number so that the kernel can tell no
          // tolerance from a tolerance of zero: None gives (false, 0.0), while 0.0 gives (true,
          // 0.0). `tol` accepts None but has no default, so Python must pass it.
          return quilta::search::scan_partition(ts, window_len, span_start, span_end, stride, tol.has_value(),
                                                tol.value_or(0.0));
        });
        // Building the dict creates Python objects, so it waits until without_gil has returned.
        nb::dict out;
        out["starts"] = to_numpy(std::move(r.starts));
        out["ends"] = to_numpy(std::move(r.ends));
        out["first_refusal"] = r.first_refusal;
        out["first_refusal_time"] = r.first_refusal_time;
        // Python receives the enumerator's number, with no enum type bound for it. Reordering the
        // enumerators would therefore change the codes listed in the docstring.
        out["stop"] = static_cast<int>(r.stop);
        out["stop_counter"] = r.stop_counter;
        out["time0"] = r.time0;
        out["time1"] = r.time1;
        return out;
      },
      "t"_a.noconvert(), "window_len"_a, "span_start"_a, "span_end"_a, "stride"_a, "tol"_a.none(),
      "Windows (starts, ends) of one partition's time array that a query spanning [span_start, span_end] "
      "is compared with, in scan order; the visit counter and time of the first tolerance refusal; "
      "and why the scan stopped early (0 ran through, 1 a look-up over fewer than two times, 2 times "
      "out of order, time0/time1 the pair compared) with its visit counter.");
}
