#include "quilta/features/batch.hpp"
#include "quilta/stats/numpy_sum.hpp"
#include "quilta/stats/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quilta::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// pandas sets sums of rounding noise to zero before the skewness and kurtosis ratios.
double zero_out_rounding(double v) { return std::abs(v) < 1e-14 ? 0.0 : v; }

// The values as pandas sums them: NaN entries replaced by 0, in place. Returns the values to
// sum (`x` itself without NaN, else the filled copy in `filled`) and the count of non-NaN.
std::pair<std::span<const double>, std::size_t> fill_missing(std::span<const double> x,
                                                             std::vector<double>& filled) {
  const auto missing = static_cast<std::size_t>(
      std::count_if(x.begin(), x.end(), [](double v) { return std::isnan(v); }));
  if (missing == 0) return {x, x.size()};
  filled.assign(x.begin(), x.end());
  for (auto& v : filled) {
    if (std::isnan(v)) v = 0.0;
  }
  return {filled, x.size() - missing};
}

// Sum over the non-NaN entries of (x - mean)^power (power 2, 3 or 4), in pandas' order:
// NaN positions contribute 0 at their place in the pairwise tree.
double central_power_sum(std::span<const double> x, double mean, int power,
                         std::vector<double>& buf) {
  buf.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) {
      buf[i] = 0.0;
      continue;
    }
    const double a = x[i] - mean;
    const double a2 = a * a;
    buf[i] = power == 2 ? a2 : (power == 3 ? a2 * a : a2 * a2);
  }
  return stats::numpy_sum(buf);
}

double sample_variance(std::span<const double> x, std::vector<double>& work) {
  std::vector<double> filled;
  const auto [values, count] = fill_missing(x, filled);
  if (count <= 1) return kNaN;
  const double n = static_cast<double>(count);
  const double mean = stats::numpy_sum(values) / n;
  return central_power_sum(x, mean, 2, work) / (n - 1.0);
}

double skewness(std::span<const double> x, std::vector<double>& work) {
  std::vector<double> filled;
  const auto [values, count] = fill_missing(x, filled);
  if (count < 3) return kNaN;
  const double n = static_cast<double>(count);
  const double mean = stats::numpy_sum(values) / n;
  const double m2 = zero_out_rounding(central_power_sum(x, mean, 2, work));
  const double m3 = zero_out_rounding(central_power_sum(x, mean, 3, work));
  if (m2 == 0.0) return 0.0;
  return (n * std::pow(n - 1.0, 0.5) / (n - 2.0)) * (m3 / std::pow(m2, 1.5));
}

double excess_kurtosis(std::span<const double> x, std::vector<double>& work) {
  std::vector<double> filled;
  const auto [values, count] = fill_missing(x, filled);
  if (count < 4) return kNaN;
  const double n = static_cast<double>(count);
  const double mean = stats::numpy_sum(values) / n;
  const double m2 = central_power_sum(x, mean, 2, work);
  const double m4 = central_power_sum(x, mean, 4, work);
  const double adj = 3.0 * ((n - 1.0) * (n - 1.0)) / ((n - 2.0) * (n - 3.0));
  const double numerator = zero_out_rounding(n * (n + 1.0) * (n - 1.0) * m4);
  const double denominator = zero_out_rounding((n - 2.0) * (n - 3.0) * (m2 * m2));
  if (denominator == 0.0) return 0.0;
  return numerator / denominator - adj;
}

double median(std::span<const double> x, std::vector<double>& work) {
  work.clear();
  for (double v : x) {
    if (!std::isnan(v)) work.push_back(v);
  }
  return stats::median_in_place(work);
}

template <typename Better>
double extreme(std::span<const double> x, Better better) {
  double best = kNaN;
  for (double v : x) {
    if (std::isnan(v)) continue;
    if (std::isnan(best) || better(v, best)) best = v;
  }
  return best;
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

std::optional<Aggregation> find_aggregation(std::string_view name) {
  static constexpr std::pair<std::string_view, Aggregation> kNames[] = {
      {"mean", Aggregation::mean},     {"max", Aggregation::max},     {"min", Aggregation::min},
      {"median", Aggregation::median}, {"sum", Aggregation::sum},     {"std", Aggregation::std},
      {"var", Aggregation::var},       {"count", Aggregation::count}, {"skew", Aggregation::skew},
      {"kurt", Aggregation::kurt},
  };
  for (const auto& [key, kind] : kNames) {
    if (key == name) return kind;
  }
  return std::nullopt;
}

double aggregate(std::span<const double> x, Aggregation kind, std::vector<double>& work) {
  switch (kind) {
    case Aggregation::mean: {
      std::vector<double> filled;
      const auto [values, count] = fill_missing(x, filled);
      return count == 0 ? kNaN : stats::numpy_sum(values) / static_cast<double>(count);
    }
    case Aggregation::sum: {
      std::vector<double> filled;
      return stats::numpy_sum(fill_missing(x, filled).first);
    }
    case Aggregation::count:
      return static_cast<double>(
          std::count_if(x.begin(), x.end(), [](double v) { return !std::isnan(v); }));
    case Aggregation::max:
      return extreme(x, [](double a, double b) { return a > b; });
    case Aggregation::min:
      return extreme(x, [](double a, double b) { return a < b; });
    case Aggregation::median:
      return median(x, work);
    case Aggregation::var:
      return sample_variance(x, work);
    case Aggregation::std:
      return std::sqrt(sample_variance(x, work));
    case Aggregation::skew:
      return skewness(x, work);
    case Aggregation::kurt:
      return excess_kurtosis(x, work);
  }
  throw std::invalid_argument("unknown aggregation");
}

FunctionSlot function_slot(std::string_view name) {
  const FeatureEntry* entry = find_feature(name);
  require(entry != nullptr, "no feature kernel is named '" + std::string(name) + "'");
  FunctionSlot slot;
  slot.name = std::string(name);
  slot.kernel = entry->fn;
  slot.missing = missing_rule(name);
  return slot;
}

AggregationSlot aggregation_slot(std::string_view name) {
  const auto kind = find_aggregation(name);
  require(kind.has_value(), "no aggregation kernel is named '" + std::string(name) + "'");
  AggregationSlot slot;
  slot.name = std::string(name);
  slot.kind = kind;
  return slot;
}

namespace {

void check_slots(const WindowTensor& t, std::span<const FunctionSlot> functions,
                 std::span<const AggregationSlot> aggregations) {
  require(t.data != nullptr || t.windows * t.length * t.columns == 0, "window tensor without data");
  for (const auto& f : functions) {
    require(f.kernel != nullptr || f.given != nullptr || t.windows == 0,
            "feature '" + f.name + "' has neither a kernel nor given values");
    if (f.kernel == nullptr) {
      require(f.given_widths.size() == t.columns,
              "given values of feature '" + f.name + "' need one width per window column");
    }
  }
  for (const auto& a : aggregations) {
    require(a.kind.has_value() || a.given != nullptr || t.windows == 0,
            "aggregation '" + a.name + "' has neither a kernel nor given values");
  }
}

// Column c of window w, copied into `column` (contiguous), with its values present (no NaN)
// in `present` when it holds any NaN; returns whether it does.
bool load_column(const WindowTensor& t, std::size_t w, std::size_t c, std::vector<double>& column,
                 std::vector<double>& present) {
  const double* base = t.data + w * t.length * t.columns + c;
  bool missing = false;
  for (std::size_t i = 0; i < t.length; ++i) {
    column[i] = base[i * t.columns];
    missing = missing || std::isnan(column[i]);
  }
  if (missing) {
    present.clear();
    for (double v : column) {
      if (!std::isnan(v)) present.push_back(v);
    }
  }
  return missing;
}

// The values of a kernel slot for one window column, by the slot's missing-value rule.
std::vector<double> kernel_values(const FunctionSlot& slot, const std::vector<double>& column,
                                  bool missing, const std::vector<double>& present,
                                  std::size_t w, std::size_t c) {
  if (!missing || slot.missing == MissingRule::read) return slot.kernel(column);
  if (!present.empty()) return slot.kernel(present);
  require(slot.has_empty_values, "feature '" + slot.name + "' has no result for window " +
                                     std::to_string(w) + ", column " + std::to_string(c) +
                                     ", which holds no values");
  return slot.empty_values;
}

}  // namespace

FeatureLayout feature_layout(const WindowTensor& t, std::span<const FunctionSlot> functions,
                             std::size_t n_aggregations) {
  const std::size_t n_fn = functions.size();
  FeatureLayout layout;
  layout.widths.assign(n_fn * t.columns, 0);
  std::vector<double> column(t.length);
  std::vector<double> present;
  for (std::size_t c = 0; c < t.columns; ++c) {
    const bool missing = t.windows > 0 && load_column(t, 0, c, column, present);
    for (std::size_t f = 0; f < n_fn; ++f) {
      const auto& slot = functions[f];
      std::size_t width = 0;
      if (slot.kernel == nullptr) {
        width = slot.given_widths.at(c);
      } else if (t.windows > 0) {
        width = kernel_values(slot, column, missing, present, 0, c).size();
      }
      layout.widths[f * t.columns + c] = width;
      layout.cols += width;
    }
    layout.cols += n_aggregations;
  }
  return layout;
}

void window_feature_matrix_into(const WindowTensor& t, std::span<const FunctionSlot> functions,
                                std::span<const AggregationSlot> aggregations,
                                const FeatureLayout& layout, std::span<double> out) {
  check_slots(t, functions, aggregations);
  const std::size_t n_fn = functions.size();
  const std::size_t n_cols = t.columns;
  require(layout.widths.size() == n_fn * n_cols, "feature layout does not fit the slots");
  require(out.size() == t.windows * layout.cols, "output does not fit the feature layout");

  // Offsets of each column's values inside the given rows of each function slot.
  std::vector<std::size_t> given_offset(n_fn * n_cols, 0);
  std::vector<std::size_t> given_total(n_fn, 0);
  for (std::size_t f = 0; f < n_fn; ++f) {
    if (functions[f].kernel != nullptr) continue;
    for (std::size_t c = 0; c < n_cols; ++c) {
      given_offset[f * n_cols + c] = given_total[f];
      given_total[f] += functions[f].given_widths[c];
    }
  }

  std::vector<double> column(t.length);
  std::vector<double> present;
  std::vector<double> work;
  for (std::size_t w = 0; w < t.windows; ++w) {
    double* row = out.data() + w * layout.cols;
    std::size_t pos = 0;
    for (std::size_t c = 0; c < n_cols; ++c) {
      const bool missing = load_column(t, w, c, column, present);
      for (std::size_t f = 0; f < n_fn; ++f) {
        const auto& slot = functions[f];
        const std::size_t width = layout.widths[f * n_cols + c];
        if (slot.kernel != nullptr) {
          const std::vector<double> values = kernel_values(slot, column, missing, present, w, c);
          if (values.size() != width) {
            throw std::invalid_argument(
                "feature '" + slot.name + "' gives " + std::to_string(values.size()) +
                " values on window " + std::to_string(w) + ", column " + std::to_string(c) +
                ", and " + std::to_string(width) + " on the first window; the rows of a " +
                "feature matrix need the same number of values for every window");
          }
          std::copy(values.begin(), values.end(), row + pos);
        } else {
          const double* given = slot.given + w * given_total[f] + given_offset[f * n_cols + c];
          std::copy(given, given + width, row + pos);
        }
        pos += width;
      }
      for (const auto& agg : aggregations) {
        row[pos++] =
            agg.kind.has_value() ? aggregate(column, *agg.kind, work) : agg.given[w * n_cols + c];
      }
    }
  }
}

FeatureMatrix window_feature_matrix(const WindowTensor& t, std::span<const FunctionSlot> functions,
                                    std::span<const AggregationSlot> aggregations) {
  check_slots(t, functions, aggregations);
  FeatureMatrix result;
  result.layout = feature_layout(t, functions, aggregations.size());
  result.values.resize(t.windows * result.layout.cols);
  window_feature_matrix_into(t, functions, aggregations, result.layout, result.values);
  return result;
}

}  // namespace quilta::features
