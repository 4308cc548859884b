#include <span>

#include "common.hpp"
#include "quilta/window/tensor.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::to_numpy;

namespace {

quilta::window::MatrixView view_of(const Mat& x) {
  return {x.data(), x.shape(0), x.shape(1)};
}

std::span<const std::int64_t> span_of(const IdxVec& v) { return {v.data(), v.shape(0)}; }

}  // namespace

void init_window(nb::module_& m) {
  m.def("window_count", &quilta::window::window_count, "rows"_a, "lookback"_a, "horizon"_a,
        "skip"_a, "Number of lookback windows that fit in a series.");

  // noconvert: the Python layer hands over contiguous float64 / int64 arrays; anything
  // else is a bug there and must not be copied silently.
  m.def(
      "gather_blocks",
      [](const Mat& x, const IdxVec& cols, std::int64_t first_anchor, std::size_t n_anchors,
         std::int64_t offset, std::size_t block_len) {
        const auto view = view_of(x);
        const auto c = span_of(cols);
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::window::gather_blocks(view, c, first_anchor, n_anchors, offset, block_len);
        }
        return to_numpy(std::move(out), {n_anchors, block_len, c.size()});
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "first_anchor"_a, "n_anchors"_a, "offset"_a,
      "block_len"_a,
      "Blocks of `block_len` rows starting at anchor+offset for each of `n_anchors` anchors, "
      "as an (n_anchors, block_len, len(cols)) array.");

  m.def(
      "lookback_windows",
      [](const Mat& x, const IdxVec& cols, std::size_t lookback, std::size_t horizon,
         std::size_t skip) {
        const auto view = view_of(x);
        const auto c = span_of(cols);
        std::vector<double> out;
        std::size_t w = 0;
        {
          nb::gil_scoped_release release;
          out = quilta::window::lookback_windows(view, c, lookback, horizon, skip);
          w = quilta::window::window_count(view.rows, lookback, horizon, skip);
        }
        return to_numpy(std::move(out), {w, lookback, c.size()});
      },
      "x"_a.noconvert(), "cols"_a.noconvert(), "lookback"_a, "horizon"_a, "skip"_a,
      "The (W, lookback, len(cols)) tensor of lookback windows.");
}
