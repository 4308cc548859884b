// Bindings of the lookback-length regressions: the in-sample sweep and the fold errors.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common.hpp"
#include "quilta/window/lag_regression.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::view_of;
using quilta::bind::without_gil;

// Both bindings take their views while the GIL is held and pass them by reference into the kernel
// call. `features` and `targets` are int64 column indexes into `x`, and noconvert refuses other
// array types.
void init_window_lag_regression(nb::module_& m) {
  m.def(
      "lag_regression_sweep",
      [](const Mat& x, const IdxVec& features, const IdxVec& targets, std::size_t max_lag,
         std::size_t pred_win) {
        const auto v = view_of(x);
        const auto f = span_of(features);
        const auto t = span_of(targets);
        auto s = without_gil(
            [&] { return quilta::window::lag_regression_sweep(v, f, t, max_lag, pred_win); });
        // The dict is filled after without_gil returns, since it creates Python objects. Each
        // array is moved out of `s`, so `s` must not be read again afterwards. Entries start at
        // length 1: index 0 is a lookback of 1 and index max_lag - 1 is the longest.
        nb::dict out;
        out["rows"] = to_numpy(std::move(s.rows));
        out["params"] = to_numpy(std::move(s.params));
        out["rank"] = to_numpy(std::move(s.rank));
        out["sse"] = to_numpy(std::move(s.sse));
        out["sse_first"] = to_numpy(std::move(s.sse_first));
        out["oldest_projection"] = to_numpy(std::move(s.oldest_projection));
        return out;
      },
      "x"_a.noconvert(), "features"_a.noconvert(), "targets"_a.noconvert(), "max_lag"_a,
      "pred_win"_a,
      "In-sample linear fits of the targets on the flattened lookback windows of every length "
      "1 ... max_lag in one pass: a dict of arrays (one entry per length) 'rows', 'params', "
      "'rank', 'sse', 'sse_first' and 'oldest_projection'.");

  m.def(
      "lag_regression_fold_mae",
      [](const Mat& x, const IdxVec& features, const IdxVec& targets, std::size_t max_lag,
         std::size_t pred_win, const IdxVec& folds, std::size_t n_folds) {
        const auto v = view_of(x);
        const auto f = span_of(features);
        const auto t = span_of(targets);
        const auto b = span_of(folds);
        // `folds` arrives flat, so `n_folds` has to be given separately. There are four positions
        // per length and fold: max_lag = 3 and n_folds = 2 need 24. The ends are exclusive, so 0,
        // 80, 80, 100 trains on 80 windows and tests on 20.
        auto out = without_gil([&] {
          return quilta::window::lag_regression_fold_mae(v, f, t, max_lag, pred_win, b, n_folds);
        });
        // Row i belongs to lookback length i + 1 and the columns to the folds. NaN marks an empty
        // fold, so averaging over folds in Python needs a NaN-aware mean.
        return to_numpy(std::move(out), {max_lag, n_folds});
      },
      "x"_a.noconvert(), "features"_a.noconvert(), "targets"_a.noconvert(), "max_lag"_a,
      "pred_win"_a, "folds"_a.noconvert(), "n_folds"_a,
      "Mean absolute test error of the linear fit of each lookback length 1 ... max_lag on "
      "each fold: folds holds [train_begin, train_end, test_begin, test_end) window positions "
      "per length and fold; returns (max_lag, n_folds), NaN for an empty fold.");
}
