// Bindings of the failure-warning window scores: label masks in, scores and weights out.
#include <cstdint>

#include "common.hpp"
#include "quilta/anomaly/warning_windows.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;
namespace qa = quilta::anomaly;

namespace {

// One byte per position, non-zero = positive; the Python layer makes them from its labels.
using Mask = nb::ndarray<const std::uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Wraps the array's own bytes without copying them, so the result is valid only while the ndarray
// argument is alive. Each kernel call below builds its masks on the spot from arguments that last
// until the lambda returns.
qa::LabelMask mask_of(const Mask& m) { return {m.data(), m.shape(0)}; }

}  // namespace

void init_anomaly_warning_windows(nb::module_& m) {
  m.def(
      "window_precision",
      [](const Mask& predicted, const Mask& truth, std::int64_t window) {
        // The masks are made after the GIL has been dropped. That works because mask_of reads just
        // the data pointer and the length and touches no Python reference count.
        return without_gil(
            [&] { return qa::window_precision(mask_of(predicted), mask_of(truth), window); });
      },
      "predicted"_a.noconvert(), "truth"_a.noconvert(), "window"_a,
      "Share of the warnings inside the failure span (NaN without warnings).");
  m.def(
      "window_recall",
      [](const Mask& predicted, const Mask& truth, std::int64_t window) {
        return without_gil(
            [&] { return qa::window_recall(mask_of(predicted), mask_of(truth), window); });
      },
      "predicted"_a.noconvert(), "truth"_a.noconvert(), "window"_a,
      "Share of the failures inside the warning span (NaN without failures).");
  m.def(
      "window_accuracy",
      [](const Mask& predicted, const Mask& truth, std::int64_t window) {
        return without_gil(
            [&] { return qa::window_accuracy(mask_of(predicted), mask_of(truth), window); });
      },
      "predicted"_a.noconvert(), "truth"_a.noconvert(), "window"_a,
      "Jaccard index of the failure span and the warning span (NaN for an empty union).");
  m.def(
      "missed_failures",
      [](const Mask& predicted, const Mask& truth, std::int64_t window) {
        // to_numpy stays outside without_gil: it creates a capsule and a numpy array, which needs
        // the GIL, while the kernel returns a plain vector.
        return to_numpy(without_gil(
            [&] { return qa::missed_failures(mask_of(predicted), mask_of(truth), window); }));
      },
      "predicted"_a.noconvert(), "truth"_a.noconvert(), "window"_a,
      "Ascending positions of the failures without a warning in their detection window.");
  m.def(
      "change_point_weights",
      [](const Mask& predicted, const Mask& truth, std::int64_t window) {
        // The same split as in missed_failures: the weights are computed without the GIL, and the
        // array that takes over their buffer is created once the GIL is back.
        return to_numpy(without_gil(
            [&] { return qa::change_point_weights(mask_of(predicted), mask_of(truth), window); }));
      },
      "predicted"_a.noconvert(), "truth"_a.noconvert(), "window"_a,
      "One weight per warning (NaN for repeated or unmatched warnings).");
}
