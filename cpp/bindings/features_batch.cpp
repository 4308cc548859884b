// Batched feature matrices of window tensors, bound as _native.features.batch_*.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/features/batch.hpp"
#include "quilta/features/series_block.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::Mat;
using quilta::bind::to_numpy;

namespace qf = quilta::features;

namespace {

using Tensor = nb::ndarray<const double, nb::ndim<3>, nb::c_contig, nb::device::cpu>;
// Values of a function group computed in Python: (windows × summed widths, widths per column).
using GivenGroup = std::optional<std::pair<Mat, std::vector<std::size_t>>>;
using GivenAggregate = std::optional<Mat>;

// Raises std::invalid_argument, which nanobind turns into a ValueError. It touches no Python state
// itself, but the callers below run their checks before they release the GIL, so a bad shape never
// reaches a kernel. The message is built even when the check passes.
void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

// The batch_has_* and batch_kernel_* queries tell the Python layer what C++ can compute, so that
// it can supply the rest as given values. The batch_* computations then check shapes, run one
// engine call without the GIL and wrap the result in numpy arrays.
void init_features_batch(nb::module_& m) {
  m.def(
      "batch_has_kernel", [](const std::string& name) { return qf::find_feature(name) != nullptr; },
      "name"_a, "Whether the feature name table holds a C++ kernel of this name.");
  m.def(
      "batch_has_aggregation",
      [](const std::string& name) { return qf::find_aggregation(name).has_value(); }, "name"_a,
      "Whether the pandas aggregation of this name is computed in C++.");
  m.def(
      "batch_kernel_drops_missing",
      [](const std::string& name) { return qf::missing_rule(name) == qf::MissingRule::drop; },
      "name"_a,
      "Whether the kernel of this feature runs on the values present of a window with NaN (its "
      "result on a window without values is given by the caller).");
  m.def(
      "batch_kernel_takes_infinity", [](const std::string& name) { return qf::takes_infinity(name); },
      "name"_a, "Whether the kernel of this feature is defined on windows holding infinities.");

  // The tensor is noconvert: the Python layer passes one contiguous float64 tensor, and a
  // silent copy of a multi-gigabyte tensor here would hide a mistake there. Given values are
  // small per-feature blocks and are noconvert too.
  m.def(
      "batch_feature_matrix",
      [](const Tensor& tensor, const std::vector<std::string>& functions,
         const std::vector<GivenGroup>& given_functions,
         const std::vector<std::string>& aggregations,
         const std::vector<GivenAggregate>& given_aggregations,
         const std::vector<std::optional<std::vector<double>>>& empty_values) {
        // A view without a copy: the axes are windows, length and columns in that order, and the
        // data stay owned by the `tensor` argument, which outlives the call.
        const qf::WindowTensor t{tensor.data(), tensor.shape(0), tensor.shape(1), tensor.shape(2)};
        // The lists are matched by position, so their lengths must agree before the loops below
        // index them together.
        require(given_functions.size() == functions.size(),
                "one given entry (or None) is needed per feature name");
        require(given_aggregations.size() == aggregations.size(),
                "one given entry (or None) is needed per aggregation name");
        // An empty list is the default and means that no feature has values for empty windows.
        require(empty_values.empty() || empty_values.size() == functions.size(),
                "empty_values needs one entry (or None) per feature name");

        // One slot per feature in the order of `functions`. Duplicated names are not merged and
        // get a slot each.
        std::vector<qf::FunctionSlot> fslots;
        fslots.reserve(functions.size());
        for (std::size_t f = 0; f < functions.size(); ++f) {
          // No given block: the feature is computed in C++ from its name.
          if (!given_functions[f].has_value()) {
            qf::FunctionSlot slot = qf::function_slot(functions[f]);
            // The flag is kept apart from the values, so an entry that is present but empty still
            // differs from None.
            if (!empty_values.empty() && empty_values[f].has_value()) {
              slot.has_empty_values = true;
              slot.empty_values = *empty_values[f];
            }
            fslots.push_back(std::move(slot));
            continue;
          }
          // References into the argument, not copies. The slot below keeps the raw data pointer,
          // which stays valid because the arguments live until the call returns.
          const auto& [values, widths] = *given_functions[f];
          // The block holds the columns side by side, each with its own width. With two tensor
          // columns and widths {2, 1}, total is 3, so 10 windows need a block of shape (10, 3).
          std::size_t total = 0;
          for (auto w : widths) total += w;
          // The data pointer carries no shape of its own, so this check is what ties the block to
          // the tensor before it is read.
          require(widths.size() == t.columns && values.shape(0) == t.windows &&
                      values.shape(1) == total,
                  "given values of feature '" + functions[f] +
                      "' must be (windows, summed widths) with one width per column");
          qf::FunctionSlot slot;
          slot.name = functions[f];
          slot.given = values.data();
          slot.given_widths = widths;
          fslots.push_back(std::move(slot));
        }
        // Aggregations follow the same pattern as the features but give one value per column, so
        // they need no widths.
        std::vector<qf::AggregationSlot> aslots;
        aslots.reserve(aggregations.size());
        for (std::size_t a = 0; a < aggregations.size(); ++a) {
          if (!given_aggregations[a].has_value()) {
            aslots.push_back(qf::aggregation_slot(aggregations[a]));
            continue;
          }
          const auto& values = *given_aggregations[a];
          // With 10 windows and 2 columns the block must be (10, 2).
          require(
              values.shape(0) == t.windows && values.shape(1) == t.columns,
              "given values of aggregation '" + aggregations[a] + "' must be (windows, columns)");
          qf::AggregationSlot slot;
          slot.name = aggregations[a];
          slot.given = values.data();
          aslots.push_back(std::move(slot));
        }

        qf::FeatureMatrix result;
        {
          // The long computation lets other Python threads run. Nothing inside this scope may
          // touch a Python object; the slots hold only C++ data and raw pointers. The scope ends
          // before the arrays are built, which needs the GIL again.
          nb::gil_scoped_release release;
          result = qf::window_feature_matrix(t, fslots, aslots);
        }
        const std::size_t cols = result.layout.cols;
        // The values are moved into the array and not copied, as the matrix can be large.
        // `result.values` must not be read afterwards.
        auto matrix = to_numpy(std::move(result.values), {t.windows, cols});
        // Converted to int64, so that numpy gets a fixed integer type on each platform.
        std::vector<std::int64_t> widths(result.layout.widths.begin(), result.layout.widths.end());
        // One row per feature and one column per tensor column. Aggregations have no row here.
        auto counts = to_numpy(std::move(widths), {functions.size(), t.columns});
        return nb::make_tuple(matrix, counts);
      },
      "tensor"_a.noconvert(), "functions"_a, "given_functions"_a, "aggregations"_a,
      "given_aggregations"_a,
      "empty_values"_a = std::vector<std::optional<std::vector<double>>>{},
      "Feature matrix of a (windows, length, columns) tensor: for every window, column after "
      "column, the values of each feature (a C++ kernel of the name table, or the given "
      "(values, widths) pair) then each aggregation (C++ with pandas' formulas, or the given "
      "(windows, columns) values). A kernel feature on a window column holding NaN follows its "
      "missing-value rule: most run on the values present, taking their `empty_values` entry "
      "where none is present; a few read the NaN themselves. Returns (matrix, widths), "
      "widths[f, c] the number of values of feature f for column c.");

  m.def(
      "batch_has_setting_feature",
      [](const std::string& name) { return qf::find_setting_feature(name) != nullptr; },
      "name"_a, "Whether a feature of this name is computed at given settings over a block.");
  m.def(
      "batch_setting_features",
      [](const Mat& block, const std::string& name, const Mat& settings) {
        // The pointer is null for an unknown name, and the check on the next line must come before
        // `entry` is dereferenced.
        const qf::SettingFeatureEntry* entry = qf::find_setting_feature(name);
        require(entry != nullptr, "no feature '" + name + "' is computed at given settings");
        // Each row of `settings` is one parameter set, so its length must match what the feature
        // reads. A feature with 2 parameters at 5 settings takes a (5, 2) array.
        require(settings.shape(1) == entry->n_params,
                "feature '" + name + "' takes " + std::to_string(entry->n_params) +
                    " parameters per setting, not " + std::to_string(settings.shape(1)));
        const std::size_t rows = block.shape(0), length = block.shape(1);
        const std::size_t n_settings = settings.shape(0);
        // Sized in full beforehand, as the kernel writes through a bare pointer. 100 rows at 5
        // settings give 500 values, returned as (100, 5).
        std::vector<double> out(rows * n_settings);
        {
          nb::gil_scoped_release release;
          qf::setting_feature_block(*entry, block.data(), rows, length, settings.data(),
                                    n_settings, out.data());
        }
        return to_numpy(std::move(out), {rows, n_settings});
      },
      "block"_a.noconvert(), "name"_a, "settings"_a.noconvert(),
      "(rows, settings) values of the feature `name` on every row of a (rows, length) block of "
      "finite series, at every row of `settings` (settings, parameters).");
  m.def(
      "batch_histogram_mode",
      [](const Mat& block, const Mat& edges) {
        // Row i of `edges` belongs to row i of `block`, so the row counts must agree. The number
        // of edges is the same for all rows, being the second dimension.
        require(edges.shape(0) == block.shape(0),
                "one row of bin edges is needed per series of the block");
        const std::size_t rows = block.shape(0);
        // One mode per row, which is why the result is returned as a one-dimensional array.
        std::vector<double> out(rows);
        {
          nb::gil_scoped_release release;
          qf::histogram_mode_block(block.data(), rows, block.shape(1), edges.data(),
                                   edges.shape(1), out.data());
        }
        return to_numpy(std::move(out));
      },
      "block"_a.noconvert(), "edges"_a.noconvert(),
      "Histogram mode of every row of a (rows, length) block over its own row of bin edges.");
}
