// Bindings of the anomalous-period search and point adjustment over label masks.
#include <cstdint>
#include <vector>

#include "common.hpp"
#include "quilta/anomaly/point_adjust.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace qa = quilta::anomaly;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;

namespace {

using Mask = nb::ndarray<const std::uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// The imported helpers do not include a span_of, so masks get this one. Mask admits only
// contiguous one-dimensional CPU arrays, which lets a pointer and a length describe it fully.
std::span<const std::uint8_t> span_of(const Mask& m) { return {m.data(), m.shape(0)}; }

}  // namespace

void init_anomaly_point_adjust(nb::module_& m) {
  // noconvert: the Python layer passes uint8 views of the boolean masks it made itself.
  m.def(
      "anomaly_periods",
      [](const Mask& truth) {
        // The end rows are inclusive: the mask 0 1 1 0 1 gives starts 1, 4 and ends 2, 4, and a
        // single-row period has equal start and end.
        qa::Periods p = without_gil([&] { return qa::anomaly_periods(span_of(truth)); });
        return nb::make_tuple(to_numpy(std::move(p.start)), to_numpy(std::move(p.end)));
      },
      "truth"_a.noconvert(), "(start, end) rows (inclusive) of the runs of non-zero rows.");
  m.def(
      "point_adjust",
      [](const Mask& truth, const Mask& predicted, double k) {
        // One byte per row of `truth`; the kernel fills this buffer in place.
        std::vector<std::uint8_t> out(truth.shape(0));
        without_gil([&] {
          qa::point_adjust(span_of(truth), span_of(predicted), k, out);
          // A dummy value for without_gil to pass on; it is ignored, as the output is in `out`.
          return 0;
        });
        return to_numpy(std::move(out));
      },
      "truth"_a.noconvert(), "predicted"_a.noconvert(), "k"_a,
      "Adjusted prediction mask: a true period is lifted whole when its detected share is above k.");
}
