// Kernels of the single-series statistics features, bound as _native.features.ss_<feature>.
#include <cstdint>
#include <span>

#include "common.hpp"
#include "quilta/features/series_stats.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Vec;
using quilta::bind::span_of;
using quilta::bind::without_gil;

namespace qf = quilta::features;

namespace {

// Binds `fn(series)` for float64 series; the GIL is released around the kernel.
template <typename R>
void def_series(nb::module_& m, const char* name, R (*fn)(std::span<const double>),
                const char* doc) {
  // `fn` is copied into the lambda because the bound function outlives this call. The result
  // leaves without_gil as a C++ value of type R and is converted to Python only afterwards.
  m.def(
      name,
      [fn](const Vec& x) { return without_gil([&] { return fn(span_of(x)); }); },
      "x"_a.noconvert(), doc);
}

// Binds the float64 and the int64 overloads of a recurrence kernel under one name.
template <typename RD, typename RI>
void def_series_typed(nb::module_& m, const char* name, RD (*fd)(std::span<const double>),
                      RI (*fi)(std::span<const std::int64_t>), const char* doc) {
  // Both overloads end up under one name and nanobind chooses between them by dtype. As neither
  // converts its argument, an int64 array can match only the second one, and an int32 array
  // matches none and raises a TypeError.
  def_series(m, name, fd, doc);
  // RI is deduced apart from RD, so the integer kernel may return another type than the float64
  // one.
  m.def(
      name,
      [fi](const IdxVec& x) { return without_gil([&] { return fi(span_of(x)); }); },
      "x"_a.noconvert(), doc);
}

}  // namespace

// All array arguments are noconvert: the Python layer passes contiguous float64 (or int64 for
// the recurrence features) and a silent copy here would hide a mistake there.
void init_features_series_stats(nb::module_& m) {
  // The explicit <double> fixes the result type, so a kernel that returns something else fails to
  // compile here.
  def_series<double>(m, "ss_median_abs_dev", qf::median_abs_dev,
                     "Median of the absolute deviations from the median.");
  def_series<double>(m, "ss_small_kurtosis", qf::small_kurtosis,
                     "Small-sample excess kurtosis (NaN below four values).");
  def_series<double>(m, "ss_rate_of_cumulative_sum", qf::rate_of_cumulative_sum,
                     "Range of the scaled cumulative sum of deviations from the mean.");
  def_series<double>(m, "ss_amplitude", qf::amplitude,
                     "Half the distance between the medians of the top and bottom 5 %.");

  // Bound by hand because def_series accepts only kernels whose single argument is the series.
  m.def(
      "ss_tmp_acf",
      [](const Vec& x, std::int64_t lag) {
        return without_gil([&] { return qf::tmp_acf(span_of(x), lag); });
      },
      "x"_a.noconvert(), "lag"_a, "Autocorrelation coefficient at one lag.");
  // The threshold 1/e is about 0.368, so an autocorrelation of 0.30 at `lag` gives 0 and one of
  // 0.50 gives 1.
  m.def(
      "ss_autocor_length",
      [](const Vec& x, std::int64_t lag) {
        return without_gil([&] { return qf::autocor_length(span_of(x), lag); });
      },
      "x"_a.noconvert(), "lag"_a, "0 when the autocorrelation at `lag` is below 1/e, else 1.");

  // The same name is passed twice on purpose: it stands for an overload set, and the parameter
  // types of `fd` and `fi` pick the float64 and the int64 version. For the values 1, 1, 2, 3 the
  // ratio is 3 / 4.
  def_series_typed(m, "ss_ratio_unique_value_number_to_time_series_length",
                   qf::ratio_unique_value_number_to_time_series_length,
                   qf::ratio_unique_value_number_to_time_series_length,
                   "Number of distinct values over the number of values.");
  // Counts every occurrence: 1, 1, 2, 3 gives 1 + 1 = 2.
  def_series_typed(m, "ss_sum_of_reoccurring_data_points", qf::sum_of_reoccurring_data_points,
                   qf::sum_of_reoccurring_data_points,
                   "Sum of all elements whose value occurs at least twice.");
  // Counts each repeated value once: 1, 1, 2, 3 gives 1.
  def_series_typed(m, "ss_sum_of_reoccurring_values", qf::sum_of_reoccurring_values,
                   qf::sum_of_reoccurring_values,
                   "Sum of the distinct values that occur at least twice.");
  // Measured over elements: in 1, 1, 2, 3 two of four elements repeat, which gives 0.5. The next
  // feature divides by distinct values, so the two are easy to mix up.
  def_series_typed(m, "ss_percentage_of_reoccurring_values_to_all_values",
                   qf::percentage_of_reoccurring_values_to_all_values,
                   qf::percentage_of_reoccurring_values_to_all_values,
                   "Share of elements whose value occurs at least twice.");
  // Measured over distinct values: in 1, 1, 2, 3 only the 1 repeats among three distinct values,
  // which gives 1 / 3.
  def_series_typed(m, "ss_percentage_of_reoccurring_datapoints_to_all_datapoints",
                   qf::percentage_of_reoccurring_datapoints_to_all_datapoints,
                   qf::percentage_of_reoccurring_datapoints_to_all_datapoints,
                   "Share of distinct values that occur at least twice.");

  // For 3, 1, 2, 1 the first minimum is at index 1, which gives 1 / 4 = 0.25.
  def_series<double>(m, "ss_first_location_of_minimum", qf::first_location_of_minimum,
                     "Relative position of the first minimum.");
  def_series<double>(m, "ss_first_location_of_maximum", qf::first_location_of_maximum,
                     "Relative position of the first maximum.");
  // The last position is counted just past the element: for 3, 1, 2, 1 the last minimum is at
  // index 3, which gives (3 + 1) / 4 = 1. The first and last locations therefore differ even when
  // the extreme occurs once.
  def_series<double>(m, "ss_last_location_of_minimum", qf::last_location_of_minimum,
                     "Relative position just after the last minimum.");
  def_series<double>(m, "ss_last_location_of_maximum", qf::last_location_of_maximum,
                     "Relative position just after the last maximum.");

  // R is std::int64_t here, so Python receives an int and not a float.
  def_series<std::int64_t>(m, "ss_longest_strike_above_mean", qf::longest_strike_above_mean,
                           "Longest run of values at or above the mean.");
  m.def(
      "ss_ratio_beyond_r_sigma",
      [](const Vec& x, double r) {
        // The span is taken before the guard below releases the GIL, so the kernel call uses only
        // `s` and `r`.
        const auto s = span_of(x);
        nb::gil_scoped_release release;
        return qf::ratio_beyond_r_sigma(s, r);
      },
      "x"_a.noconvert(), "r"_a, "Share of values more than r standard deviations from the mean.");
}
