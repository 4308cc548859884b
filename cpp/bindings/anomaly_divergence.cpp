// Binding of the per-column window divergences of the sliding-window structure-change score.
#include <nanobind/stl/string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common.hpp"
#include "quilta/anomaly/window_divergence.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::anomaly::RowMat;
using quilta::bind::Mat;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;

namespace {

using ConstMap = Eigen::Map<const RowMat>;

// Read-only map over the array's own memory, with no copy made, so it must not outlive the
// argument. Rows and columns come from the shape alone, which presumes contiguous entries. The
// explicit casts avoid a narrowing conversion inside the braces.
ConstMap view(const Mat& a) {
  return {a.data(), static_cast<Eigen::Index>(a.shape(0)), static_cast<Eigen::Index>(a.shape(1))};
}

}  // namespace

// Registers the whole-window scores, the window covariances and the single-column variants. The
// single-column functions let a caller obtain one entry without computing the other columns.
void init_anomaly_divergence(nb::module_& m) {
  m.def(
      "window_column_divergences",
      [](const std::string& metric, const Mat& cov_a, const Mat& prec_a, const Mat& cov_b,
         const Mat& prec_b, const Mat& sample_cov_a, const Mat& sample_cov_b, double threshold) {
        // Declared outside the release scope because the array is built from it after the GIL is
        // back.
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          // The metric decides which matrices are read: "kl" uses the model covariances and
          // precisions, "closest_points" the precisions, the sample covariances and the threshold.
          // The signature still demands all of them, so a caller supplies arrays for the unused
          // ones too.
          if (metric == "kl") {
            out = quilta::anomaly::conditional_kl_divergences(view(cov_a), view(prec_a),
                                                              view(cov_b), view(prec_b));
          } else if (metric == "closest_points") {
            out = quilta::anomaly::stochastic_closest_points(
                view(prec_a), view(prec_b), view(sample_cov_a), view(sample_cov_b), threshold);
          } else {
            // Unwinding destroys the release object first, so the GIL is held again when nanobind
            // turns this into a ValueError.
            throw std::invalid_argument("unknown column divergence: " + metric);
          }
        }
        // One score per column, so the length is taken from the result; it must be read before the
        // vector is moved.
        const std::size_t p = out.size();
        return to_numpy(std::move(out), {p});
      },
      "metric"_a, "cov_a"_a.noconvert(), "prec_a"_a.noconvert(), "cov_b"_a.noconvert(),
      "prec_b"_a.noconvert(), "sample_cov_a"_a.noconvert(), "sample_cov_b"_a.noconvert(),
      "threshold"_a = 0.0001,
      "Per-column divergences of one window: metric \"kl\" (larger directed divergence of the "
      "column conditionals) or \"closest_points\" (stochastic closest-points score).");

  m.def(
      "sliding_window_covariances",
      [](const Mat& X, std::size_t length) {
        // The kernel receives a flat span, so the row and column counts have to travel with it.
        // `length` is unsigned, which makes nanobind reject a negative Python integer before the
        // body runs.
        const std::size_t n = X.shape(0), p = X.shape(1);
        auto result = without_gil([&] {
          return quilta::anomaly::sliding_window_covariances(quilta::bind::span_of(X), n, p, length);
        });
        // Taken before either vector is moved, since both shapes need it. With 3 windows over 2
        // columns, `values` must hold 3 * 2 * 2 = 12 numbers and becomes (3, 2, 2), while `rows`
        // becomes (3,).
        const std::size_t windows = result.rows.size();
        return nb::make_tuple(to_numpy(std::move(result.values), {windows, p, p}),
                              to_numpy(std::move(result.rows), {windows}));
      },
      "X"_a.noconvert(), "length"_a,
      "Sample covariances (numpy.cov, divisor m - 1) of the sliding windows of `length` rows of "
      "X, each over its rows without NaN: (covariances (windows, p, p), rows used (windows,)).");

  m.def(
      "conditional_kl_divergence",
      [](const Mat& cov_a, const Mat& prec_a, const Mat& cov_b, const Mat& prec_b,
         std::int64_t index) {
        // Only a plain number comes back, so no array has to be built once the call is done.
        return without_gil([&] {
          return quilta::anomaly::conditional_kl_divergence(view(cov_a), view(prec_a), view(cov_b),
                                                            view(prec_b), index);
        });
      },
      "cov_a"_a.noconvert(), "prec_a"_a.noconvert(), "cov_b"_a.noconvert(), "prec_b"_a.noconvert(),
      "index"_a,
      "Larger directed divergence of column `index`'s conditionals under the two models (the "
      "\"kl\" column of window_column_divergences for one column).");

  m.def(
      "stochastic_closest_point",
      [](const Mat& prec_a, const Mat& prec_b, const Mat& sample_cov_a, const Mat& sample_cov_b,
         std::int64_t index, double threshold) {
        // The kernel takes the threshold before the index, the reverse of the Python signature.
        // Both are numbers that convert into each other silently, so a swap would compile. Unlike
        // window_column_divergences, this binding gives the threshold no default.
        return without_gil([&] {
          return quilta::anomaly::stochastic_closest_point(view(prec_a), view(prec_b),
                                                           view(sample_cov_a), view(sample_cov_b),
                                                           threshold, index);
        });
      },
      "prec_a"_a.noconvert(), "prec_b"_a.noconvert(), "sample_cov_a"_a.noconvert(),
      "sample_cov_b"_a.noconvert(), "index"_a, "threshold"_a,
      "Stochastic closest-points score of column `index` (the \"closest_points\" column of "
      "window_column_divergences for one column).");
}
