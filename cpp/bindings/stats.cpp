// Bindings of the statistics kernels: running medians, local standard deviations and phase-mean
// cross-validation.
#include <span>

#include "common.hpp"
#include "quilta/stats/local_std.hpp"
#include "quilta/stats/phase_means.hpp"
#include "quilta/stats/running_median.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;

// The bindings below share one pattern: the kernel runs inside without_gil and its result becomes
// a numpy array only after the GIL is held again, because to_numpy creates Python objects.
void init_stats(nb::module_& m) {
  // noconvert: the Python layer converts once with numpy.ascontiguousarray(float64 / int64).
  m.def(
      "centred_medians",
      [](const Vec& x, std::size_t half) {
        // With 5 values and half = 1 the windows hold 3 values and are centred on positions 1 to
        // 3, so 3 medians come back and entry 0 belongs to position `half`. `half` is unsigned, so
        // nanobind rejects a negative argument before this code runs.
        return to_numpy(
            without_gil([&] { return quilta::stats::centred_medians(span_of(x), half); }));
      },
      "x"_a.noconvert(), "half"_a,
      "Medians of the centred windows of 2*half+1 values, for positions half ... n-half-1.");

  m.def(
      "local_stds",
      [](const Vec& x, std::size_t before, std::size_t after) {
        // `after` is exclusive: away from the ends a window holds before + after values. For n =
        // 4, before = 1 and after = 2, position 0 sees x[0:2], position 1 sees x[0:3] and position
        // 3 sees x[2:4].
        return to_numpy(
            without_gil([&] { return quilta::stats::local_stds(span_of(x), before, after); }));
      },
      "x"_a.noconvert(), "before"_a, "after"_a,
      "Population std of x[max(i-before,0):min(i+after,n)] for every position i (as numpy.std).");

  m.def(
      "local_nanstds",
      [](const Vec& x, std::size_t before, std::size_t after) {
        // The windows are cut as in local_stds. Only the divisor and the mean differ, as they
        // count just the values that are not NaN.
        return to_numpy(
            without_gil([&] { return quilta::stats::local_nanstds(span_of(x), before, after); }));
      },
      "x"_a.noconvert(), "before"_a, "after"_a,
      "Population std of the values of x[max(i-before,0):min(i+after,n)] that are not NaN, for "
      "every position i (as numpy.nanstd; NaN for a window of NaN alone).");

  m.def(
      "phase_mean_fit",
      [](const Vec& x, std::int64_t period) {
        // The fit is kept in a local because two of its members are returned: the error as a plain
        // number and the seasons as an array moved out of it.
        auto fit = without_gil([&] { return quilta::stats::phase_mean_fit(span_of(x), period); });
        return nb::make_tuple(fit.cv_mse, to_numpy(std::move(fit.seasons)));
      },
      "x"_a.noconvert(), "period"_a,
      "(cv_mse, seasons): leave-one-out error of the phase-mean model and the phase means.");

  m.def(
      "phase_mean_cv_errors",
      [](const Vec& x, const IdxVec& periods) {
        // The result is one-dimensional, with one error per entry of `periods`. `periods` is
        // noconvert too, so an integer array of another width is refused, not converted.
        return to_numpy(without_gil(
            [&] { return quilta::stats::phase_mean_cv_errors(span_of(x), span_of(periods)); }));
      },
      "x"_a.noconvert(), "periods"_a.noconvert(),
      "Leave-one-out phase-mean error for each period.");
}
