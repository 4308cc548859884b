// Feature matrices of window tensors: every window column summarised by a list of feature
// kernels of the name table and a list of pandas-style aggregations, in one call.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilta/features/registry.hpp"

namespace quilta::features {

// The aggregations that a pandas Series computes under these names, NaN skipped:
// "mean", "max", "min", "median", "sum", "std", "var", "count", "skew", "kurt".
enum class Aggregation { mean, max, min, median, sum, std, var, count, skew, kurt };

// The aggregation of a pandas name, or nullopt for a name without a kernel here.
std::optional<Aggregation> find_aggregation(std::string_view name);

// One aggregation of the values of `x` with pandas' formulas: missing values (NaN) skipped;
// "mean", "median", "max", "min" NaN without values; "sum" of nothing 0; "count" the number of
// values; "std" and "var" with divisor n - 1, NaN below 2 values; "skew" the bias-corrected
// sample skewness, NaN below 3 values; "kurt" the bias-corrected excess kurtosis, NaN below 4
// values; both 0 when the second moment vanishes. `work` is scratch space, reused between
// calls. Sums run in numpy's pairwise order, as pandas' do, so that sums, means and moments
// agree with pandas to the last bit or close to it.
double aggregate(std::span<const double> x, Aggregation kind, std::vector<double>& work);

// A window tensor: `windows` blocks of `length` rows by `columns` columns, row-major.
struct WindowTensor {
  const double* data = nullptr;
  std::size_t windows = 0;
  std::size_t length = 0;
  std::size_t columns = 0;
};

// One function group of a feature row: the kernel of a name of the table, or values computed
// elsewhere (`given`, windows × the summed `given_widths`, row-major: for every window the
// values of column 0, then those of column 1, ...).
//
// A kernel slot follows its feature's missing-value rule on window columns that hold NaN:
// `drop` runs the kernel on the values present, and a column with none present takes
// `empty_values` (the feature's result on a window without values; std::invalid_argument when
// such a column occurs and `has_empty_values` is false); `read` runs the kernel on the column
// as it is.
struct FunctionSlot {
  std::string name;
  FeatureFn kernel = nullptr;
  const double* given = nullptr;
  std::vector<std::size_t> given_widths{};  // values per window column, when `given` is set
  MissingRule missing = MissingRule::drop;
  bool has_empty_values = false;
  std::vector<double> empty_values{};
};

// One aggregation of a feature row: a kernel, or values computed elsewhere (`given`,
// windows × columns, row-major).
struct AggregationSlot {
  std::string name;
  std::optional<Aggregation> kind;
  const double* given = nullptr;
};

// Where the values of a feature row go: `widths` (functions × columns) counts the values of
// each function group per window column, as window 0 gives them; `cols` is the row length.
struct FeatureLayout {
  std::size_t cols = 0;
  std::vector<std::size_t> widths;
};

// The layout of the feature rows of `tensor`: kernels run on the columns of window 0 (no
// window: every kernel group counts 0 values).
FeatureLayout feature_layout(const WindowTensor& tensor, std::span<const FunctionSlot> functions,
                             std::size_t n_aggregations);

// The feature matrix of a window tensor, written to `out` (windows × layout.cols, row-major):
// one row per window; within a row, window column after window column, and for each column
// the values of the function groups in slot order (an array-valued kernel contributes all its
// values), then the aggregations in slot order. A window whose kernel gives another number of
// values than window 0 throws std::invalid_argument naming the feature. Kernels receive each
// window column as a contiguous series (NaN handled by the slot's missing-value rule);
// infinities reach them unchanged, so features whose kernels need finite values
// (takes_infinity false) are routed to given values by the caller when the tensor holds any.
void window_feature_matrix_into(const WindowTensor& tensor, std::span<const FunctionSlot> functions,
                                std::span<const AggregationSlot> aggregations,
                                const FeatureLayout& layout, std::span<double> out);

struct FeatureMatrix {
  FeatureLayout layout;
  std::vector<double> values;  // windows × layout.cols, row-major
};

// Layout and matrix in one call.
FeatureMatrix window_feature_matrix(const WindowTensor& tensor,
                                    std::span<const FunctionSlot> functions,
                                    std::span<const AggregationSlot> aggregations);

// Slots by name: a function name is looked up in the kernel table (its missing-value rule
// with it), an aggregation name among the aggregations; an unknown name throws
// std::invalid_argument.
FunctionSlot function_slot(std::string_view name);
AggregationSlot aggregation_slot(std::string_view name);

}  // namespace quilta::features
