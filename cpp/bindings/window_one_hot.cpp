// Binding of the per-segment one-hot expansion of symbol-code windows.
#include "common.hpp"
#include "quilta/window/one_hot.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;

using Codes3 = nb::ndarray<const std::int32_t, nb::ndim<3>, nb::c_contig, nb::device::cpu>;

// Expands a 3-D array of integer codes into one one-hot array per segment, computed without the
// GIL and then wrapped as numpy arrays. An out-of-range code is reported in the second item of the
// result instead of being raised here, so callers must check that item.
void init_window_one_hot(nb::module_& m) {
  m.def(
      "one_hot_segments",
      [](const Codes3& codes, const IdxVec& cardinalities) {
        const std::size_t n = codes.shape(0), t = codes.shape(1), s = codes.shape(2);
        auto r = without_gil([&] {
          return quilta::window::one_hot_segments({codes.data(), n * t * s}, static_cast<std::int64_t>(n),
                                                  static_cast<std::int64_t>(t), static_cast<std::int64_t>(s),
                                                  span_of(cardinalities));
        });
        nb::list arrays;
        for (std::size_t c = 0; c < r.arrays.size(); ++c) {
          // The last axis is the segment's own cardinality: codes of shape (2, 3, 2) with
          // cardinalities 4 and 3 give arrays of shape (2, 3, 4) and (2, 3, 3).
          const auto k = static_cast<std::size_t>(cardinalities.data()[c]);
          arrays.append(to_numpy(std::move(r.arrays[c]), {n, t, k}));
        }
        nb::object error = nb::none();
        if (r.failed) error = nb::make_tuple(r.error.segment, r.error.step, r.error.min_code, r.error.max_code);
        return nb::make_tuple(arrays, error);
      },
      "codes"_a.noconvert(), "cardinalities"_a.noconvert(),
      "([one-hot array per segment], None or (segment, step, min, max) of the first code out of range).");
}
