// Bindings of the point scoring schemes, the window score and label aggregations and the
// expanding-reference threshold sweep.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/anomaly/point_scoring.hpp"
#include "quilta/anomaly/score_sweep.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;
namespace qa = quilta::anomaly;

namespace {

// Rejects windows below 1 while the value is still signed, since the cast would turn -1 into a
// huge window. The message repeats the value received. No upper limit is applied here, so a window
// longer than the data goes on to the kernel.
std::size_t window_of(std::int64_t window) {
  if (window < 1) throw std::invalid_argument("the window must be at least 1, got " + std::to_string(window));
  return static_cast<std::size_t>(window);
}

// A kernel over a rows x cols matrix that returns a matrix of the same shape.
template <typename F>
nb::ndarray<nb::numpy, double> same_shape(const Mat& x, F&& kernel) {
  // The shape is taken once and used twice: for the kernel, which sees a flat span, and for the
  // result. The kernel must therefore return exactly rows * cols values. Only the kernel runs
  // inside without_gil; the array is built afterwards.
  const std::size_t rows = x.shape(0), cols = x.shape(1);
  std::vector<double> out = without_gil([&] { return kernel(span_of(x), rows, cols); });
  return to_numpy(std::move(out), {rows, cols});
}

}  // namespace

void init_anomaly_scoring(nb::module_& m) {
  // noconvert everywhere: the Python layer makes the contiguous float64 / int64 copy itself,
  // so a would-be silent conversion here is a caller's mistake.
  m.def(
      "chi_square_surprise",
      [](const Mat& x, std::int64_t window) {
        // The check comes before same_shape, so a bad window raises without starting the kernel.
        // The lambda adapts the kernel to the (span, rows, cols) call that same_shape makes and
        // carries the window along by value.
        const std::size_t w = window_of(window);
        return same_shape(x, [w](auto s, std::size_t r, std::size_t c) { return qa::chi_square_surprise(s, r, c, w); });
      },
      "x"_a.noconvert(), "window"_a,
      "-log10 chi-square tail of windowed sums of squared standardised scores, per column.");
  m.def(
      "q_surprise",
      [](const Mat& x, std::int64_t window) {
        const std::size_t w = window_of(window);
        return same_shape(x, [w](auto s, std::size_t r, std::size_t c) { return qa::q_surprise(s, r, c, w); });
      },
      "x"_a.noconvert(), "window"_a,
      "-log10 normal upper tail of each score against all earlier scores, per column.");
  m.def(
      "sliding_band",
      [](const Mat& x, std::int64_t window, double k) {
        // Window and band width k are both captured, since same_shape passes nothing but the data
        // and its shape. No range is imposed on k here.
        const std::size_t w = window_of(window);
        return same_shape(x, [w, k](auto s, std::size_t r, std::size_t c) { return qa::sliding_band(s, r, c, w, k); });
      },
      "x"_a.noconvert(), "window"_a, "k"_a, "Upper k-sigma band of the preceding window, per column.");
  m.def(
      "adaptive_band",
      [](const Mat& x, std::int64_t window, double k) {
        const std::size_t w = window_of(window);
        return same_shape(x, [w, k](auto s, std::size_t r, std::size_t c) { return qa::adaptive_band(s, r, c, w, k); });
      },
      "x"_a.noconvert(), "window"_a, "k"_a,
      "Upper k-sigma band of an exponentially weighted window, per column.");
  m.def(
      "contextual_stretches",
      [](const Vec& x, std::int64_t window, double threshold) {
        const std::size_t w = window_of(window);
        std::vector<qa::Stretch> st = without_gil([&] { return qa::contextual_stretches(span_of(x), w, threshold); });
        // The kernel returns one struct per stretch, while Python gets three parallel arrays in
        // which entry i describes stretch i. Stretches over rows 3 to 5 and row 9 give first = 3,
        // 9 and last = 5, 9. If there are none, the three arrays are empty.
        std::vector<std::int64_t> first(st.size()), last(st.size());
        std::vector<double> score(st.size());
        for (std::size_t i = 0; i < st.size(); ++i) {
          first[i] = st[i].first;
          last[i] = st[i].last;
          score[i] = st[i].score;
        }
        // A std::tuple, which nanobind can convert only because nanobind/stl/tuple.h is included;
        // that include must stay as long as this return does.
        return std::make_tuple(to_numpy(std::move(first)), to_numpy(std::move(last)), to_numpy(std::move(score)));
      },
      "x"_a.noconvert(), "window"_a, "threshold"_a,
      "Stretches (first rows, last rows, mean excesses) of standardised exceedances.");
  m.def(
      "forward_window_nanmean",
      [](const Mat& x, std::int64_t window) {
        // The window looks forward, from the row itself: with a window of 3, row 5 stands for rows
        // 5, 6 and 7.
        const std::size_t w = window_of(window);
        return same_shape(x, [w](auto s, std::size_t r, std::size_t c) { return qa::forward_window_nanmean(s, r, c, w); });
      },
      "x"_a.noconvert(), "window"_a,
      "NaN-ignoring mean of rows i .. i + window - 1 for every row i, per column.");
  m.def(
      "vote_window_labels",
      [](const IdxVec& labels, std::int64_t window) {
        const std::size_t w = window_of(window);
        // Labels are int64, and noconvert refuses float labels. The result is one-dimensional with
        // the length the kernel returns, so same_shape is not used.
        std::vector<std::int64_t> out = without_gil([&] { return qa::vote_window_labels(span_of(labels), w); });
        return to_numpy(std::move(out));
      },
      "labels"_a.noconvert(), "window"_a, "Window votes over +1/-1 labels.");
  m.def(
      "expanding_sweep",
      [](const Vec& reference, const Vec& scores, int rule, double param, bool remove_past, std::int64_t width) {
        // The cast to SweepRule further down accepts an integer without checking it, so the range
        // is enforced here. Adding a rule to the enum also means raising this upper bound; until
        // then 7 is refused as unknown.
        if (rule < 0 || rule > 6) throw std::invalid_argument("expanding_sweep: unknown rule " + std::to_string(rule));
        // Checked while still signed, for the same reason as in window_of; the default of 1
        // passes.
        if (width < 1) throw std::invalid_argument("expanding_sweep: the row width must be at least 1");
        qa::SweepResult r = without_gil([&] {
          return qa::expanding_sweep(span_of(reference), span_of(scores), static_cast<qa::SweepRule>(rule), param,
                                     remove_past, static_cast<std::size_t>(width));
        });
        // Returned as a std::pair, which depends on the include of nanobind/stl/pair.h. Both
        // vectors are moved out of the result, so r must not be read afterwards.
        return std::make_pair(to_numpy(std::move(r.thresholds)), to_numpy(std::move(r.labels)));
      },
      "reference"_a.noconvert(), "scores"_a.noconvert(), "rule"_a, "param"_a, "remove_past"_a, "width"_a = 1,
      "Thresholds and labels of the new points against their expanding references.");
}
