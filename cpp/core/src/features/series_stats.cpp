/*
 * Computes statistics of a single series, with care for summation order, NaN and rounding so that
 * results follow numpy's conventions. The features about repeated values build a DistinctTable
 * from a sorted copy and reduce its counts, while the four location features share arg_extreme and
 * differ in scan direction and comparison. Templates serve the float64 and int64 overloads, which
 * part ways only on NaN and on overflow. Inputs are read and never changed, and no state survives
 * a call. What an empty series yields depends on the feature: NaN, zero, an empty vector or an
 * exception.
 */
#include "quilta/features/series_stats.hpp"
#include "quilta/stats/fft.hpp"
#include "quilta/stats/numpy_moments.hpp"
#include "quilta/stats/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quilta::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool has_nan(std::span<const double> x) {
  return std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
}

// Ascending order with NaN last, as numpy sorts.
bool nan_last_less(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// NaN is unequal to itself, so without the second test each NaN would become a group of its own in
// distinct_table.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same_value(std::int64_t a, std::int64_t b) { return a == b; }

template <typename T>
std::vector<T> sorted_copy(std::span<const T> x) {
  std::vector<T> v(x.begin(), x.end());
  // std::sort needs a strict weak ordering, which plain < is not once NaN is present. Integers
  // have no such value and can use the default.
  if constexpr (std::is_floating_point_v<T>) {
    std::sort(v.begin(), v.end(), nan_last_less);
  } else {
    std::sort(v.begin(), v.end());
  }
  return v;
}

// The distinct values of x in ascending order (NaN last, all NaN entries one value) with the
// number of elements equal to each: numpy.unique with return_counts.
template <typename T>
struct DistinctTable {
  std::vector<T> values;
  std::vector<std::int64_t> counts;
};

template <typename T>
DistinctTable<T> distinct_table(std::span<const T> x) {
  const std::vector<T> v = sorted_copy(x);
  DistinctTable<T> t;
  // Sorting has put equal values side by side, so i marks the start of a run and j its end. The
  // series 3, 1, 1 gives values 1, 3 and counts 2, 1.
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i + 1;
    while (j < v.size() && same_value(v[j], v[i])) ++j;
    t.values.push_back(v[i]);
    t.counts.push_back(static_cast<std::int64_t>(j - i));
    i = j;
  }
  return t;
}

// Sum of weight(count) * value over the distinct-value table, as numpy.sum of the products:
// pairwise in floating point, wrapping in int64. A value of weight 0 adds nothing, also when it
// is infinite (where the plain product 0 * inf would turn the sum into NaN); a NaN value still
// makes the sum NaN.
template <typename Weight>
double weighted_distinct_sum(const DistinctTable<double>& t, const Weight& weight) {
  return stats::pairwise_sum(
      [&t, &weight](std::size_t i) {
        const std::int64_t w = weight(t.counts[i]);
        const double v = t.values[i];
        return w == 0 && !std::isnan(v) ? 0.0 : static_cast<double>(w) * v;
      },
      0, t.values.size());
}

template <typename Weight>
std::int64_t weighted_distinct_sum(const DistinctTable<std::int64_t>& t, const Weight& weight) {
  // Unsigned arithmetic wraps modulo 2^64 by definition, whereas overflow of a signed sum would be
  // undefined behaviour.
  std::uint64_t acc = 0;
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    acc +=
        static_cast<std::uint64_t>(weight(t.counts[i])) * static_cast<std::uint64_t>(t.values[i]);
  }
  return static_cast<std::int64_t>(acc);
}

// A value seen c times weighs c here, so every occurrence enters the sum, while recurring_flag
// lets it enter once. For 2, 2, 5 the sums are 4 and 2.
std::int64_t recurring_count(std::int64_t c) { return c < 2 ? 0 : c; }
std::int64_t recurring_flag(std::int64_t c) { return c < 2 ? 0 : 1; }

template <typename T>
double ratio_unique_impl(std::span<const T> x) {
  if (x.empty()) return 0.0;
  // For 1, 1, 2, 3 this is 3 / 4. All NaN entries together count as one distinct value.
  return static_cast<double>(distinct_table(x).values.size()) / static_cast<double>(x.size());
}

template <typename T>
double share_recurring_values_impl(std::span<const T> x) {
  if (x.empty()) return 0.0;
  const auto t = distinct_table(x);
  std::int64_t recurring = 0;
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    // A NaN group never counts as recurring, but its elements stay in the divisor: 1, 1, 2, NaN,
    // NaN gives 2 / 5.
    bool missing = false;
    if constexpr (std::is_floating_point_v<T>) missing = std::isnan(t.values[i]);
    if (!missing && t.counts[i] > 1) recurring += t.counts[i];
  }
  return static_cast<double>(recurring) / static_cast<double>(x.size());
}

template <typename T>
double share_recurring_distinct_impl(std::span<const T> x) {
  if (x.empty()) return 0.0;
  const auto t = distinct_table(x);
  // Here groups are counted instead of elements, and a repeated NaN does count: 1, 1, 2, NaN, NaN
  // has three groups, two of them recurring, so the result is 2 / 3.
  const auto recurring =
      std::count_if(t.counts.begin(), t.counts.end(), [](std::int64_t c) { return c > 1; });
  return static_cast<double>(recurring) / static_cast<double>(t.counts.size());
}

// numpy's argmin / argmax: the first extreme in scan order, or the first NaN.
template <typename Better>
std::size_t arg_extreme(std::span<const double> x, bool reversed, const Better& better) {
  const std::size_t n = x.size();
  // When reversed, k counts from the back, so the returned position is an offset in scan order and
  // not an index into x.
  auto at = [&](std::size_t k) { return reversed ? x[n - 1 - k] : x[k]; };
  std::size_t best = 0;
  // Reads an element at once, so x must not be empty. The callers run require_values first.
  double best_value = at(0);
  if (std::isnan(best_value)) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const double v = at(k);
    if (std::isnan(v)) return k;
    // The comparisons passed in are strict, so a tie keeps the position met first.
    if (better(v, best_value)) {
      best = k;
      best_value = v;
    }
  }
  return best;
}

// Guards the features that read an element straight away; what names the feature in the message.
void require_values(std::span<const double> x, const char* what) {
  if (x.empty()) throw std::invalid_argument(std::string(what) + ": the series is empty");
}

}  // namespace

double median_abs_dev(std::span<const double> x) {
  // NaN has no place in an order, so a single one makes the whole result NaN.
  if (x.empty() || has_nan(x)) return kNaN;
  std::vector<double> v(x.begin(), x.end());
  const double m = stats::median_in_place(v);
  // The median search may have reordered v, so the deviations are taken from x and v is reused as
  // scratch space. For 1, 2, 4, 9, 10 the median is 4, the deviations are 3, 2, 0, 5, 6 and the
  // result is 3.
  for (std::size_t i = 0; i < x.size(); ++i) v[i] = std::abs(x[i] - m);
  return stats::median_in_place(v);
}

double small_kurtosis(std::span<const double> x) {
  const std::size_t n = x.size();
  // The correction terms divide by n - 3, so four values are the least that work.
  if (n < 4) return kNaN;
  const double mean = stats::mean(x);
  const double sd = std::sqrt(stats::var_about(x, mean));
  double s = 0.0;
  for (const double v : x) s += std::pow((v - mean) / sd, 4.0);
  // The integer products are formed exactly and rounded once, as in integer arithmetic.
  __extension__ using wide = unsigned __int128;
  // In 64 bits the product of three factors near n would overflow from about 2.6 million values
  // on. For n = 5, c1 is 30 / 24 = 1.25 and c2 is 48 / 6 = 8.
  const wide w = n;
  const double c1 =
      static_cast<double>(w * (w + 1)) / static_cast<double>((w - 1) * (w - 2) * (w - 3));
  const double c2 =
      static_cast<double>(3 * (w - 1) * (w - 1)) / static_cast<double>((w - 2) * (w - 3));
  return c1 * s - c2;
}

double rate_of_cumulative_sum(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  const double m = stats::mean(x);
  const double sigma = std::sqrt(stats::var_about(x, m));
  const double scale = static_cast<double>(n) * sigma;
  double c = 0.0;
  // Starting from the infinities lets the first s set both bounds.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const double v : x) {
    c += v - m;
    const double s = c * 1.0 / scale;
    // The test must come before the bounds are updated, because std::min and std::max as called
    // here would keep the old bound and lose the NaN. A zero sum over a zero scale also ends here.
    if (std::isnan(s)) return kNaN;
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  return hi - lo;
}

double amplitude(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n == 0 || has_nan(x)) return kNaN;
  // Five percent of the length, rounded up, so k is at least 1; 30 values give 2.
  const auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 0.05));
  std::vector<double> v(x.begin(), x.end());
  // The two tails leave no gap between them only for one or two values, where k is 1.
  if (2 * k >= n) {
    std::sort(v.begin(), v.end());
  } else {
    // Only the k smallest and the k largest need to be in order.
    const auto lo_end = v.begin() + static_cast<std::ptrdiff_t>(k);
    const auto hi_begin = v.end() - static_cast<std::ptrdiff_t>(k);
    std::nth_element(v.begin(), lo_end, v.end());
    // The first selection has already put the k smallest in front of lo_end, so this one must
    // start there to leave them in place.
    std::nth_element(lo_end, hi_begin, v.end());
    std::sort(v.begin(), lo_end);
    std::sort(hi_begin, v.end());
  }
  // Each tail is represented by its median, and the result is half the distance between the two.
  const double top = stats::median_of_sorted(std::span<const double>(v).subspan(n - k, k));
  const double bottom = stats::median_of_sorted(std::span<const double>(v).first(k));
  return (top - bottom) / 2.0;
}

double tmp_acf(std::span<const double> x, std::int64_t lag) {
  const auto n = static_cast<std::int64_t>(x.size());
  // A lag equal to n is accepted but leaves no pairs, so the divisor at the end is then 0 or NaN.
  if (lag < 0 || lag > n) {
    throw std::invalid_argument("lag " + std::to_string(lag) + " is outside 0.." +
                                std::to_string(n) + " for a series of " + std::to_string(n) +
                                " values");
  }
  const auto pairs = static_cast<std::size_t>(n - lag);
  const auto shift = static_cast<std::size_t>(lag);
  const double m = n > 0 ? stats::mean(x) : kNaN;
  const double sum_product = stats::pairwise_sum(
      [x, m, shift](std::size_t t) { return (x[t] - m) * (x[t + shift] - m); }, 0, pairs);
  const double v = n > 0 ? stats::var_about(x, m) : kNaN;
  // Mean and variance come from the whole series and not from the two shifted parts, and the
  // divisor uses the number of pairs instead of n.
  return sum_product / (static_cast<double>(pairs) * v);
}

// Half the length, capped at 100: 50 values give 25 and 1000 give 100. The result never exceeds n,
// so tmp_acf accepts it.
std::int64_t autocor_default_lag(std::size_t n) {
  return static_cast<std::int64_t>(std::min<std::size_t>(n / 2, 100));
}

int autocor_length(std::span<const double> x, std::int64_t lag) {
  if (x.empty()) return 0;
  const double ac = tmp_acf(x, lag);
  // A NaN autocorrelation fails the comparison and gives 1, so turning the test round would change
  // the answer for series without variance.
  return ac < std::exp(-1.0) ? 0 : 1;
}

double past_value(std::span<const double> x) {
  require_values(x, "past_value");
  return x.front();
}

double delta_diff(std::span<const double> x) {
  require_values(x, "delta_diff");
  return x.back() - x.front();
}

double corr_coefficient(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 2) return kNaN;
  // The positions' sum n(n-1)/2 is exact, so their mean is exactly (n-1)/2 and the sum of
  // squared deviations is exact in any order.
  const double tm = static_cast<double>(n - 1) / 2.0;
  const double xm = stats::mean(x);
  const double sxx = stats::pairwise_sum(
      [tm](std::size_t t) {
        const double d = static_cast<double>(t) - tm;
        return d * d;
      },
      0, n);
  const double sxy = stats::pairwise_sum(
      [x, tm, xm](std::size_t t) { return (static_cast<double>(t) - tm) * (x[t] - xm); }, 0, n);
  const double syy = stats::pairwise_sum(
      [x, xm](std::size_t t) {
        const double d = x[t] - xm;
        return d * d;
      },
      0, n);
  // The common factor cancels out of r on paper, but it takes part in the rounding and in the zero
  // tests below, so dropping it can shift results.
  const double scale = 1.0 / static_cast<double>(n);
  const double ssxm = sxx * scale;
  const double ssxym = sxy * scale;
  const double ssym = syy * scale;
  // Without spread in x the quotient below would divide by zero. The positions do spread for n of
  // at least 2, so ssym is the one that can vanish here.
  if (ssxm == 0.0 || ssym == 0.0) return ssxym == 0.0 ? kNaN : 0.0;
  const double r = ssxym / std::sqrt(ssxm * ssym);
  // Rounding can carry a perfect fit just past +-1.
  if (r > 1.0) return 1.0;
  if (r < -1.0) return -1.0;
  // A NaN in x fails each of the tests above and is returned here.
  return r;
}

std::vector<std::complex<double>> real_dft(std::span<const double> x) {
  if (x.empty()) return {};
  return stats::rfft(x);
}

// The output has one entry per bin of the spectrum, so its length depends on the length of x.
std::vector<double> fft_coefficient_real(std::span<const double> x) {
  const auto spectrum = real_dft(x);
  std::vector<double> out(spectrum.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = spectrum[k].real();
  return out;
}

std::vector<double> fft_coefficient_abs(std::span<const double> x) {
  const auto spectrum = real_dft(x);
  std::vector<double> out(spectrum.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = std::abs(spectrum[k]);
  return out;
}

double ratio_unique_value_number_to_time_series_length(std::span<const double> x) {
  return ratio_unique_impl(x);
}
double ratio_unique_value_number_to_time_series_length(std::span<const std::int64_t> x) {
  return ratio_unique_impl(x);
}

double sum_of_reoccurring_data_points(std::span<const double> x) {
  if (x.empty()) return 0.0;
  return weighted_distinct_sum(distinct_table(x), recurring_count);
}
std::int64_t sum_of_reoccurring_data_points(std::span<const std::int64_t> x) {
  if (x.empty()) return 0;
  return weighted_distinct_sum(distinct_table(x), recurring_count);
}

double sum_of_reoccurring_values(std::span<const double> x) {
  if (x.empty()) return 0.0;
  return weighted_distinct_sum(distinct_table(x), recurring_flag);
}
std::int64_t sum_of_reoccurring_values(std::span<const std::int64_t> x) {
  if (x.empty()) return 0;
  return weighted_distinct_sum(distinct_table(x), recurring_flag);
}

// The result is the share of elements whose value repeats, while the datapoints variant below
// gives the share of distinct values that repeat. Both are fractions from 0 to 1.
double percentage_of_reoccurring_values_to_all_values(std::span<const double> x) {
  return share_recurring_values_impl(x);
}
double percentage_of_reoccurring_values_to_all_values(std::span<const std::int64_t> x) {
  return share_recurring_values_impl(x);
}

double percentage_of_reoccurring_datapoints_to_all_datapoints(std::span<const double> x) {
  return share_recurring_distinct_impl(x);
}
double percentage_of_reoccurring_datapoints_to_all_datapoints(std::span<const std::int64_t> x) {
  return share_recurring_distinct_impl(x);
}

double first_location_of_minimum(std::span<const double> x) {
  require_values(x, "first_location_of_minimum");
  const auto i = arg_extreme(x, false, [](double a, double b) { return a < b; });
  // Index over length, so the result stays below 1: in 4, 1, 1, 7 the first minimum has index 1
  // and gives 0.25.
  return static_cast<double>(i) / static_cast<double>(x.size());
}

double first_location_of_maximum(std::span<const double> x) {
  require_values(x, "first_location_of_maximum");
  const auto i = arg_extreme(x, false, [](double a, double b) { return a > b; });
  return static_cast<double>(i) / static_cast<double>(x.size());
}

double last_location_of_minimum(std::span<const double> x) {
  require_values(x, "last_location_of_minimum");
  const auto k = arg_extreme(x, true, [](double a, double b) { return a < b; });
  // k counts from the back, so the result is one position past the element, divided by the length.
  // In 4, 1, 1, 7 the last minimum has k = 1 and gives 0.75; an extreme in the last place gives 1.
  return 1.0 - static_cast<double>(k) / static_cast<double>(x.size());
}

double last_location_of_maximum(std::span<const double> x) {
  require_values(x, "last_location_of_maximum");
  const auto k = arg_extreme(x, true, [](double a, double b) { return a > b; });
  return 1.0 - static_cast<double>(k) / static_cast<double>(x.size());
}

std::int64_t longest_strike_above_mean(std::span<const double> x) {
  // A single value would form a run of one, but it is answered with 0 here.
  if (x.size() < 2) return 0;
  double m = stats::mean(x);
  if (!std::isnan(m)) {
    // Rounding can push the computed mean just outside the range of the data, and a constant
    // series could then have no value at or above it. The clamp guarantees that the largest value
    // passes the test below.
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    m = std::clamp(m, *lo, *hi);
  }
  std::int64_t longest = 0;
  std::int64_t run = 0;
  for (const double v : x) {
    run = v >= m ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Because of the clamp, this is reached only when the mean is NaN, as no comparison holds then.
  if (longest == 0) {
    throw std::invalid_argument(
        "zero-size array to reduction operation maximum which has no identity");
  }
  return longest;
}

double ratio_beyond_r_sigma(std::span<const double> x, double r) {
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  const double m = stats::mean(x);
  const double threshold = r * std::sqrt(stats::var_about(x, m));
  // A deviation equal to the threshold is not beyond it. With a NaN in x no comparison holds, so
  // the result is 0 and not NaN.
  const auto beyond = std::count_if(
      x.begin(), x.end(), [m, threshold](double v) { return std::abs(v - m) > threshold; });
  return static_cast<double>(beyond) / static_cast<double>(n);
}

}  // namespace quilta::features
