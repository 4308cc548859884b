// Bindings of the distribution feature kernels into quilta_ts_libs._native.features, under
// the prefix dist_. The Python feature functions apply the input convention and hand over a
// non-empty C-contiguous float64 (or int64) array; every series argument is `noconvert`, so
// a wrong dtype or layout is a TypeError instead of a silent copy.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <span>
#include <string>

#include "common.hpp"
#include "quilta/features/distribution.hpp"
#include "quilta/features/registry.hpp"
#include "quilta/stats/quantiles.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Vec;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;
namespace qf = quilta::features;

namespace {

// Views the array without copying and rejects an empty one, which keeps that check out of the
// kernels. The span borrows from `x`, so it must not outlive the argument. T is deduced from the
// array, so float64 and int64 input share this code.
template <typename T>
std::span<const T> series(
    const nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>& x) {
  // nanobind turns std::invalid_argument into a ValueError.
  if (x.shape(0) == 0) throw std::invalid_argument("the series is empty");
  return {x.data(), x.shape(0)};
}

// Binds a kernel of one float64 series returning one value.
template <typename R>
void def_scalar(nb::module_& m, const char* name, R (*f)(std::span<const double>),
                const char* doc) {
  // The function pointer is captured by value, since the binding outlives this call. The emptiness
  // check comes before the GIL is released, so its exception does not depend on the kernel.
  m.def(
      name,
      [f](const Vec& x) {
        const auto s = series(x);
        return without_gil([&] { return f(s); });
      },
      "x"_a.noconvert(), doc);
}

// Binds a float64 and an int64 overload of a type-preserving kernel under one name.
template <typename FD, typename FI>
void def_typed(nb::module_& m, const char* name, FD fd, FI fi, const char* doc) {
  // Both overloads refuse conversion, so the dtype alone picks between them: an int64 array skips
  // this one and reaches the second, and its result stays an integer. Were conversion allowed,
  // integers could be turned into doubles and lose exactness above 2**53.
  m.def(
      name,
      [fd](const Vec& x) {
        const auto s = series(x);
        return without_gil([&] { return fd(s); });
      },
      "x"_a.noconvert(), doc);
  m.def(
      name,
      [fi](const IdxVec& x) {
        const auto s = series(x);
        return without_gil([&] { return fi(s); });
      },
      "x"_a.noconvert(), doc);
}

// Binds a float64 transform returning an array.
void def_transform(nb::module_& m, const char* name,
                   std::vector<double> (*f)(std::span<const double>), const char* doc) {
  // The kernel finishes first and its vector is then wrapped, because building a numpy array needs
  // the GIL while the computation does not.
  m.def(
      name,
      [f](const Vec& x) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return f(s); }));
      },
      "x"_a.noconvert(), doc);
}

// The values of x sorted, for the percentile rules; refuses NaN.
std::vector<double> sorted_values(const Vec& x) {
  // Sorting counts the NaN values as well. One NaN is enough to refuse the series, because it has
  // no rank and the percentile rules would have no meaningful position for it.
  auto sv = qf::sort_values(series(x));
  if (sv.nan_count > 0) throw std::invalid_argument("the series holds NaN");
  // Moves the vector out of the local result, which would otherwise be copied as a member of it.
  return std::move(sv.values);
}

// Builds a fresh table with this family's entries alone, in the order in which they are appended.
// It is made anew on each call, which suits its one use in listing names.
std::vector<qf::FeatureEntry> distribution_table() {
  std::vector<qf::FeatureEntry> t;
  qf::append_distribution_features(t);
  return t;
}

}  // namespace

// Most bindings follow one pattern: view the array with series(), check the parameters while the
// GIL is held, run the kernel without it, then convert the result. The def_ helpers cover kernels
// that take only a series; those with parameters are written out.
void init_features_distribution(nb::module_& m) {
  using S = std::span<const double>;
  using SI = std::span<const std::int64_t>;

  // --- percentile rules (for tests and callers that need one rule directly)
  m.def(
      "dist_percentile_nearest",
      [](const Vec& x, double q) { return qf::percentile_nearest(sorted_values(x), q); },
      "x"_a.noconvert(), "q"_a, "Nearest-rank percentile (half-to-even rounding), q in percent.");
  // Takes q in percent while the quantile bindings below take a level from 0 to 1: the median is q
  // = 50 here and level = 0.5 there.
  m.def(
      "dist_percentile_linear",
      [](const Vec& x, double q) { return quilta::stats::linear_percentile(sorted_values(x), q); },
      "x"_a.noconvert(), "q"_a, "Linearly interpolated percentile, q in percent.");
  m.def(
      "dist_quantile_linear",
      [](const Vec& x, double level) {
        return quilta::stats::linear_quantile(sorted_values(x), level);
      },
      "x"_a.noconvert(), "level"_a, "Linearly interpolated quantile, level in [0, 1].");
  // Kept apart from dist_quantile_linear although both take a level, so that a caller can ask for
  // the pandas rule by name.
  m.def(
      "dist_quantile_pandas",
      [](const Vec& x, double level) { return qf::quantile_pandas(sorted_values(x), level); },
      "x"_a.noconvert(), "level"_a, "Quantile as pandas.Series.quantile computes it.");

  // --- basic statistics
  def_typed(m, "dist_sum_values", static_cast<double (*)(S)>(qf::sum_values),
            static_cast<std::int64_t (*)(SI)>(qf::sum_values), "Sum of the values.");
  // The casts pick one overload of the kernel each, since the bare name of an overloaded function
  // cannot be deduced as a template argument. The note on NaN concerns the float64 overload, as
  // integers have none.
  def_typed(m, "dist_minimum", static_cast<double (*)(S)>(qf::minimum),
            static_cast<std::int64_t (*)(SI)>(qf::minimum), "Smallest value (NaN wins).");
  def_typed(m, "dist_maximum", static_cast<double (*)(S)>(qf::maximum),
            static_cast<std::int64_t (*)(SI)>(qf::maximum), "Largest value (NaN wins).");
  def_scalar(m, "dist_mean", qf::mean, "Arithmetic mean.");
  def_scalar(m, "dist_median", qf::median, "Median.");
  // Written out because def_scalar has no place for the extra argument. With ddof = 0 the divisor
  // is n, and ddof = 1 gives the sample variance.
  m.def(
      "dist_variance",
      [](const Vec& x, int ddof) {
        const auto s = series(x);
        return without_gil([&] { return qf::variance(s, ddof); });
      },
      "x"_a.noconvert(), "ddof"_a = 0, "Variance with divisor n - ddof.");
  // Uses the same default ddof as dist_variance, so the two agree when neither is given one.
  m.def(
      "dist_std",
      [](const Vec& x, int ddof) {
        const auto s = series(x);
        return without_gil([&] { return qf::std_dev(s, ddof); });
      },
      "x"_a.noconvert(), "ddof"_a = 0, "Standard deviation with divisor n - ddof.");
  def_scalar(m, "dist_skew", qf::skewness, "Biased sample skewness.");
  def_scalar(m, "dist_kurtosis", qf::kurtosis, "Fisher's excess kurtosis of biased moments.");
  m.def(
      "dist_quantiles",
      [](const Vec& x, const Vec& levels) {
        const auto s = series(x);
        // Viewed directly and not through series(), so an empty list of levels is not refused as
        // an empty series would be.
        const std::span<const double> q{levels.data(), levels.shape(0)};
        // Checked before the GIL is released. The message is raised here as a ValueError, and no
        // quantile is computed when one level is bad.
        if (!qf::levels_valid(q)) {
          throw std::invalid_argument("Quantiles must be in the range [0, 1]");
        }
        return to_numpy(without_gil([&] { return qf::quantiles(s, q); }));
      },
      "x"_a.noconvert(), "levels"_a.noconvert(), "Linear quantiles at the given levels.");
  def_scalar(m, "dist_quantile_range", qf::quantile_range, "Interquartile range.");

  // --- change and slope
  def_typed(m, "dist_sum_of_change", static_cast<double (*)(S)>(qf::sum_of_change),
            static_cast<std::int64_t (*)(SI)>(qf::sum_of_change), "Sum of first differences.");
  // Shares def_typed with the sum of changes: integer input is summed in int64 and keeps an
  // integer result, where a float64 series gives a double.
  def_typed(m, "dist_absolute_sum_of_changes",
            static_cast<double (*)(S)>(qf::absolute_sum_of_changes),
            static_cast<std::int64_t (*)(SI)>(qf::absolute_sum_of_changes),
            "Sum of absolute first differences.");
  def_typed(m, "dist_abs_energy", static_cast<double (*)(S)>(qf::abs_energy),
            static_cast<std::int64_t (*)(SI)>(qf::abs_energy), "Sum of squares.");
  def_scalar(m, "dist_mean_change", qf::mean_change, "Mean first difference.");
  def_scalar(m, "dist_mean_abs_change", qf::mean_abs_change, "Mean absolute first difference.");
  // Divides by n, the number of values, and not by the n - 1 steps between them: for 2, 4, 8 the
  // result is (8 - 2) / 3 = 2, whereas the mean first difference is 3.
  def_scalar(m, "dist_rate_of_change", qf::rate_of_change, "(last - first) / n.");
  def_scalar(m, "dist_mean_second_derivative_central", qf::mean_second_derivative_central,
             "Mean halved central second difference.");
  def_scalar(m, "dist_trend_slope", qf::trend_slope, "Least-squares slope against position.");

  // --- mean-relative and runs
  def_scalar(m, "dist_count_above_mean", qf::count_above_mean, "Values above the mean.");
  def_scalar(m, "dist_count_below_mean", qf::count_below_mean, "Values below the mean.");
  def_scalar(m, "dist_mean_variance", qf::mean_variance, "Standard deviation over mean.");
  // `r` is passed on as given. The result tells whether the deviation exceeds that share of the
  // range: with r = 0.25 and a range of 8, it must be above 2.
  m.def(
      "dist_large_standard_deviation",
      [](const Vec& x, double r) {
        const auto s = series(x);
        return without_gil([&] { return qf::large_standard_deviation(s, r); });
      },
      "x"_a.noconvert(), "r"_a, "std > r * range.");
  def_scalar(m, "dist_longest_strike_below_mean", qf::longest_strike_below_mean,
             "Longest run at or below the mean.");
  m.def(
      "dist_outlier_segment_count",
      [](const Vec& x, std::int64_t consecutive) {
        const auto s = series(x);
        // The size is cast to the signed type of `consecutive` so that the comparison does not mix
        // signedness. A series of exactly `consecutive` values passes and holds one window.
        if (static_cast<std::int64_t>(s.size()) < consecutive) {
          throw std::invalid_argument("fewer values than `consecutive`");
        }
        return without_gil([&] { return qf::outlier_segment_count(s, consecutive); });
      },
      "x"_a.noconvert(), "consecutive"_a, "Share of all-outlying windows.");

  // --- light-curve percentiles
  m.def(
      "dist_flux_percentile_ratio",
      [](const Vec& x, double lower, double upper) {
        const auto s = series(x);
        return without_gil([&] { return qf::flux_percentile_ratio(s, lower, upper); });
      },
      "x"_a.noconvert(), "lower"_a, "upper"_a,
      "(P(upper) - P(lower)) / (P(95) - P(5)), nearest-rank percentiles.");
  def_scalar(m, "dist_percent_difference_flux_percentile", qf::percent_difference_flux_percentile,
             "(P(95) - P(5)) / median.");
  def_scalar(m, "dist_percent_amplitude", qf::percent_amplitude,
             "Largest absolute deviation from the median over the median.");
  def_scalar(m, "dist_median_buffer_range_percentage", qf::median_buffer_range_percentage,
             "Share of values within a tenth of the range of the median.");
  def_scalar(m, "dist_g_skew", qf::g_skew, "Median-based skew of the outer 3 % tails.");
  def_scalar(m, "dist_anderson_darling_statistic", qf::anderson_darling_statistic,
             "Anderson-Darling A^2 against the fitted normal law.");
  // Bound by its address, as it maps one number to another: there is no array to check and too
  // little work to justify releasing the GIL. At a2 = 0.3 the exponent is zero and the score is
  // 0.5.
  m.def("dist_anderson_darling_score", &qf::anderson_darling_score, "a2"_a,
        "Logistic map 1 / (1 + exp(-10 (a2 - 0.3))).");

  // --- shape and dispersion
  m.def(
      "dist_coefficient_variation",
      [](const Vec& x, double k) {
        const auto s = series(x);
        return without_gil([&] { return qf::coefficient_variation(s, k); });
      },
      "x"_a.noconvert(), "k"_a, "std^k / mean^k.");
  def_scalar(m, "dist_mean_abs_dev", qf::mean_abs_dev, "Mean absolute deviation from the mean.");
  // `lowercut` is a number of values and not a share, and it applies to both ends: with 10 values
  // and a cut of 2, the mean is taken over 6.
  m.def(
      "dist_trimmed_mean",
      [](const Vec& x, std::int64_t lowercut) {
        const auto s = series(x);
        return without_gil([&] { return qf::trimmed_mean(s, lowercut); });
      },
      "x"_a.noconvert(), "lowercut"_a, "Mean without `lowercut` values at each end.");
  m.def(
      "dist_moments",
      [](const Vec& x, std::int64_t order) {
        // A negative order is refused before the series is even looked at, so it is the error
        // reported when both are wrong.
        if (order < 0) throw std::invalid_argument("the order must be non-negative");
        const auto s = series(x);
        return without_gil([&] { return qf::moments(s, order); });
      },
      "x"_a.noconvert(), "order"_a, "Central moment of the given order over std.");
  // The caller states whether the data were integers, because by now they have been handed over as
  // float64 and the dtype no longer tells.
  m.def(
      "dist_histogram_edges_auto",
      [](const Vec& x, bool integer_data) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::histogram_edges_auto(s, integer_data); }));
      },
      "x"_a.noconvert(), "integer_data"_a, "Bin edges of numpy's 'auto' estimator.");
  m.def(
      "dist_histogram_mode",
      [](const Vec& x, const Vec& edges) {
        const auto s = series(x);
        // Two edges enclose one bin, the least for which a fullest bin exists. In general n edges
        // give n - 1 bins.
        if (edges.shape(0) < 2) throw std::invalid_argument("at least two bin edges are needed");
        const std::span<const double> e{edges.data(), edges.shape(0)};
        return without_gil([&] { return qf::histogram_mode(s, e); });
      },
      "x"_a.noconvert(), "edges"_a.noconvert(), "Mean centre of the fullest bins.");
  def_scalar(m, "dist_bowley_skewness", qf::bowley_skewness, "Quartile skewness.");
  def_scalar(m, "dist_pearson_skewness", qf::pearson_skewness, "Median skewness.");
  // A constant series with a non-zero mean has r = 0 and so gives -1, while a deviation equal to
  // the mean gives 0.
  def_scalar(m, "dist_burstiness", qf::burstiness, "(r - 1) / (r + 1), r = std / mean.");
  def_scalar(m, "dist_improved_burstiness", qf::improved_burstiness,
             "Length-corrected burstiness.");
  m.def(
      "dist_mle_gaussian",
      [](const Vec& x) {
        const auto s = series(x);
        const auto fit = without_gil([&] { return qf::mle_gaussian(s); });
        // The pair is copied into a vector, the form that to_numpy takes, with the location first
        // and the scale second.
        return to_numpy(std::vector<double>{fit[0], fit[1]});
      },
      "x"_a.noconvert(), "Maximum-likelihood normal (location, scale).");

  // --- proportions and outlier tests
  def_scalar(m, "dist_proportion_values_zero", qf::proportion_values_zero, "Share of zeros.");
  // Despite its name this adds up the positive values and does not count them: for 3, -1, 2, 0 it
  // is 5 / 4 = 1.25, so the result can exceed 1.
  def_scalar(m, "dist_proportion_values_positive", qf::proportion_values_positive,
             "Sum of the positive values over n.");
  // Like the positive proportion, this is a sum of values over n and not a share, so it changes
  // with the scale of the series.
  m.def(
      "dist_proportion_within_std_mean",
      [](const Vec& x, double p) {
        const auto s = series(x);
        return without_gil([&] { return qf::proportion_within_std_mean(s, p); });
      },
      "x"_a.noconvert(), "p"_a, "Sum of the values within mean +- p std, over n.");
  // Differs from the mean version in both centre and width: the median and the interquartile range
  // take the place of the mean and the standard deviation.
  m.def(
      "dist_proportion_within_std_median",
      [](const Vec& x, double p) {
        const auto s = series(x);
        return without_gil([&] { return qf::proportion_within_std_median(s, p); });
      },
      "x"_a.noconvert(), "p"_a, "Sum of the values within median +- p 1.35 IQR, over n.");
  def_scalar(m, "dist_unique_prop", qf::unique_prop, "Share of distinct values.");
  m.def(
      "dist_p_left",
      [](const Vec& x, double level) {
        const auto s = series(x);
        return without_gil([&] { return qf::p_left(s, level); });
      },
      "x"_a.noconvert(), "level"_a, "Quantile of |x - mean| over std.");
  def_scalar(m, "dist_high_low_mu", qf::high_low_mu, "Upper over lower group distance.");
  // The Python argument names mark the two cuts as percentages. They are passed on in the order
  // low, high.
  m.def(
      "dist_std_outlier_test",
      [](const Vec& x, double lo, double hi) {
        const auto s = series(x);
        return without_gil([&] { return qf::std_outlier_test(s, lo, hi); });
      },
      "x"_a.noconvert(), "lo_percent"_a, "hi_percent"_a, "Trimmed std over std.");
  // Takes the same cuts as dist_std_outlier_test but returns a plain mean, which is not divided by
  // the value for the whole series.
  m.def(
      "dist_mean_outlier_test",
      [](const Vec& x, double lo, double hi) {
        const auto s = series(x);
        return without_gil([&] { return qf::mean_outlier_test(s, lo, hi); });
      },
      "x"_a.noconvert(), "lo_percent"_a, "hi_percent"_a, "Mean of the trimmed values.");

  // --- value transforms
  def_transform(m, "dist_fisher", qf::fisher, "Clipped arctanh.");
  def_transform(m, "dist_ans_combe", qf::ans_combe, "Anscombe transform 2 sqrt(v + 3/8).");
  def_transform(m, "dist_logit", qf::logit, "Log-odds.");
  // Registered twice by hand, since def_typed returns scalars and def_transform takes float64
  // only. noconvert again lets the dtype pick the overload, here float64.
  m.def(
      "dist_differencing",
      [](const Vec& x) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::differencing(s); }));
      },
      "x"_a.noconvert(), "First differences.");
  // The int64 overload, so that differences of large integers are not rounded through a double.
  m.def(
      "dist_differencing",
      [](const IdxVec& x) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::differencing(s); }));
      },
      "x"_a.noconvert(), "First differences.");
  m.def(
      "dist_cumsum",
      [](const Vec& x) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::cumsum(s); }));
      },
      "x"_a.noconvert(), "Running sums.");
  // Integer running sums stay exact in int64, where doubles would start to round above 2**53.
  m.def(
      "dist_cumsum",
      [](const IdxVec& x) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::cumsum(s); }));
      },
      "x"_a.noconvert(), "Running sums.");
  // `floor` is given by the caller and handed to the kernel unchanged, so the binding sets no
  // default for it.
  m.def(
      "dist_relative_differencing",
      [](const Vec& x, double floor) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::relative_differencing(s, floor); }));
      },
      "x"_a.noconvert(), "floor"_a, "Clipped relative change from the previous value.");
  // The Python keyword is lmbda because lambda is a reserved word in Python and could not be
  // passed by name.
  m.def(
      "dist_box_cox",
      [](const Vec& x, double lambda, double floor, bool log_only) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::box_cox(s, lambda, floor, log_only); }));
      },
      "x"_a.noconvert(), "lmbda"_a, "floor"_a, "log_only"_a, "Box-Cox through the logarithm.");

  // --- quantization, tiles, crossings, flat spots, pair slopes, piecewise aggregates
  m.def(
      "dist_quantize",
      [](const Vec& x, std::int64_t levels) {
        // With no level there would be no index to assign to a value. The check comes ahead of the
        // one for an empty series.
        if (levels < 1) throw std::invalid_argument("at least one level is needed");
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::quantize(s, levels); }));
      },
      "x"_a.noconvert(), "levels"_a, "Index of the nearest quantile level of every value.");
  m.def(
      "dist_stability",
      [](const Vec& x, std::int64_t width) {
        const auto s = series(x);
        // A sample variance over the windows divides by their number less one, so it needs two of
        // them: width 5 takes at least 10 values. The width is also tested for being positive, as
        // it sets the tiling.
        if (width < 1 || static_cast<std::int64_t>(s.size()) < 2 * width) {
          throw std::invalid_argument("need width >= 1 and at least two windows");
        }
        return without_gil([&] { return qf::stability(s, width); });
      },
      "x"_a.noconvert(), "width"_a, "Sample variance of the tiled window means.");
  m.def(
      "dist_lumpiness",
      [](const Vec& x, std::int64_t width) {
        const auto s = series(x);
        // The same limits as for dist_stability, since this too is a sample variance across
        // windows and needs at least two of them.
        if (width < 1 || static_cast<std::int64_t>(s.size()) < 2 * width) {
          throw std::invalid_argument("need width >= 1 and at least two windows");
        }
        return without_gil([&] { return qf::lumpiness(s, width); });
      },
      "x"_a.noconvert(), "width"_a, "Sample variance of the tiled window variances.");
  def_scalar(m, "dist_median_crossing_points", qf::median_crossing_points,
             "Crossings of the median.");
  def_scalar(m, "dist_mean_crossing_points", qf::mean_crossing_points, "Crossings of the mean.");
  def_scalar(m, "dist_flat_spots", qf::flat_spots, "Longest run within one of ten bins.");
  m.def(
      "dist_pair_slope_trend",
      [](const Vec& tail, double divisor) {
        // Does not go through series(), so an empty tail is accepted here, unlike in the other
        // bindings that take a series.
        const std::span<const double> s{tail.data(), tail.shape(0)};
        return without_gil([&] { return qf::pair_slope_trend(s, divisor); });
      },
      "tail"_a.noconvert(), "divisor"_a, "(rising - non-rising steps) / divisor.");
  // `segments` is the number of pieces, not their length, so the result is an array and goes
  // through to_numpy.
  m.def(
      "dist_piecewise_aggregate_mean",
      [](const Vec& x, std::int64_t segments) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::piecewise_aggregate_mean(s, segments); }));
      },
      "x"_a.noconvert(), "segments"_a, "Means of consecutive segments.");
  m.def(
      "dist_piecewise_aggregate_median",
      [](const Vec& x, std::int64_t segments) {
        const auto s = series(x);
        return to_numpy(without_gil([&] { return qf::piecewise_aggregate_median(s, segments); }));
      },
      "x"_a.noconvert(), "segments"_a, "Medians of consecutive segments.");

  // --- the family's entries of the C++ feature name table
  m.def(
      "dist_table_names",
      [] {
        std::vector<std::string> names;
        // Each name is copied into a string of its own, so the list does not depend on the
        // temporary table, which is gone when the loop ends.
        for (const auto& e : distribution_table()) names.emplace_back(e.name);
        return names;
      },
      "Names of the distribution features in the C++ feature table, in table order.");
  m.def(
      "dist_table_eval",
      [](const std::string& name, const Vec& x) {
        // Looks the name up with find_feature and not in distribution_table, so what can be
        // evaluated does not depend on the list returned by dist_table_names.
        const qf::FeatureEntry* entry = qf::find_feature(name);
        // nanobind turns std::out_of_range into an IndexError, so an unknown name can be told from
        // an empty series, which gives a ValueError.
        if (entry == nullptr) throw std::out_of_range("no C++ feature named " + name);
        const auto s = series(x);
        // The entry's function takes only the series, as the table fixes its parameters. The
        // result is an array even for a feature with a single value.
        return to_numpy(without_gil([&] { return entry->fn(s); }));
      },
      "name"_a, "x"_a.noconvert(),
      "Values of the table's kernel `name` at its default parameters on one window.");
}
