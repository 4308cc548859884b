/*
 * Checks the per-series feature functions in quilta::features against values worked out by hand,
 * against sums recomputed in long double, and against the name table that maps a feature name to a
 * callable. Most tests feed short literal series whose answer can be followed on paper. wiggle
 * supplies longer irregular input for the correlation and Fourier tests, where a reference is
 * accumulated beside the call. Exact comparison is kept for results expected without rounding
 * error, and tolerances are used elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/features/registry.hpp"
#include "quilta/features/series_stats.hpp"

namespace qf = quilta::features;

namespace {

using V = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first series has median 3 and deviations 2, 1, 0, 1, 97, whose median is 1, so the outlier
// has no pull. The second has median 2.5 and deviations 1.5, 0.5, 0.5, 1.5, and the two middle
// ones average to 1. A single NaN makes the whole result NaN rather than being skipped.
TEST(SeriesStats, MedianAbsDev) {
  EXPECT_DOUBLE_EQ(qf::median_abs_dev(V{1, 2, 3, 4, 100}), 1.0);
  EXPECT_DOUBLE_EQ(qf::median_abs_dev(V{1, 2, 3, 4}), 1.0);
  EXPECT_TRUE(std::isnan(qf::median_abs_dev(V{})));
  EXPECT_TRUE(std::isnan(qf::median_abs_dev(V{4, kNaN, 6})));
}

// With n = 4 the factors are n(n+1)/((n-1)(n-2)(n-3)) = 20/6 and 3(n-1)^2/((n-2)(n-3)) = 27/2. The
// population variance is 1.25, so the outer values give z^2 = 2.25/1.25 = 1.8 and z^4 = 3.24.
// Dividing by n - 1 instead would change every z. Both factors divide by n - 3, which is why three
// values have no result.
TEST(SeriesStats, SmallKurtosisUsesPopulationStdAndIsNaNBelowFourValues) {
  // z^4 = 3.24, 0.04, 0.04, 3.24; c1 = 20/6; c2 = 13.5.
  EXPECT_NEAR(qf::small_kurtosis(V{1, 2, 3, 4}), 20.0 / 6.0 * 6.56 - 13.5, 1e-12);
  for (const V& short_series : {V{1}, V{1, 2}, V{1, 2, 3}}) {
    EXPECT_TRUE(std::isnan(qf::small_kurtosis(short_series)));
  }
  // Four values are enough for the factors, but a constant series has zero spread, so its z-scores
  // are undefined.
  EXPECT_TRUE(std::isnan(qf::small_kurtosis(V{5, 5, 5, 5})));
}

TEST(SeriesStats, AmplitudeUsesMediansOfTheTopAndBottomFivePercent) {
  V x;
  // Since 17 and 41 share no factor, this visits each of 1 to 41 once in scrambled order. The
  // function therefore has to find the extremes itself. Five percent of 41 is 2.05, taken up to k
  // = 3, giving the top values 39, 40, 41 and the bottom values 1, 2, 3.
  for (int i = 1; i <= 41; ++i) x.push_back(static_cast<double>((i * 17) % 41 + 1));
  EXPECT_DOUBLE_EQ(qf::amplitude(x), 19.0);  // k = 3: (40 - 2) / 2
  x.resize(0);
  for (int i = 21; i >= 1; --i) x.push_back(i);
  EXPECT_DOUBLE_EQ(qf::amplitude(x), 9.5);  // k = 2: (20.5 - 1.5) / 2
  // A single value is both the top and the bottom group, so the half difference is 0.
  EXPECT_DOUBLE_EQ(qf::amplitude(V{3.0}), 0.0);
}

TEST(SeriesStats, TmpAcfAndAutocorLength) {
  const V x{1, 2, 3, 4};
  // The mean is 2.5 and the lag-1 products 0.75, -0.25, 0.75 sum to 1.25. Dividing by the 3 pairs
  // and by the variance 1.25 gives 1/3; dividing by n instead would give 1/4.
  EXPECT_NEAR(qf::tmp_acf(x, 1), 1.0 / 3.0, 1e-15);
  EXPECT_DOUBLE_EQ(qf::tmp_acf(x, 0), 1.0);
  // A lag equal to the length leaves no pairs and yields NaN, while a longer or negative lag is an
  // argument error.
  EXPECT_TRUE(std::isnan(qf::tmp_acf(x, 4)));
  EXPECT_THROW(qf::tmp_acf(x, 5), std::invalid_argument);
  EXPECT_THROW(qf::tmp_acf(x, -1), std::invalid_argument);
  EXPECT_EQ(qf::autocor_length(x, 2), 0);
  // The correlations at lags 1 and 2 are -1 and 1 here, and 1/3 and -0.6 for x above. The expected
  // 1 and 0 match the position of the larger one, counted from 0 at lag 1.
  EXPECT_EQ(qf::autocor_length(V{0, 1, 0, 1}, 2), 1);
  EXPECT_EQ(qf::autocor_length(V{}, 0), 0);
  EXPECT_EQ(qf::autocor_default_lag(7), 3);
  EXPECT_EQ(qf::autocor_default_lag(250), 100);
}

// A deterministic, irregular series of n values.
V wiggle(std::size_t n) {
  V x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x[i] = std::sin(0.37 * t * t) * 3.0 + 0.05 * t + static_cast<double>((i * 7919) % 13);
  }
  return x;
}

// Positions act as the second variable. For {1, 3, 2} the position deviations are -1, 0, 1 and the
// value deviations -1, 1, 0, so the result is 1 / sqrt(2 * 2) = 0.5. Two different values always
// lie on a line and give 1 or -1, while fewer than two give NaN.
TEST(SeriesStats, CorrCoefficientOfValuesAgainstPositions) {
  EXPECT_DOUBLE_EQ(qf::corr_coefficient(V{1, 2, 3}), 1.0);
  EXPECT_DOUBLE_EQ(qf::corr_coefficient(V{3, 2, 1}), -1.0);
  EXPECT_DOUBLE_EQ(qf::corr_coefficient(V{1, 3, 2}), 0.5);
  EXPECT_DOUBLE_EQ(qf::corr_coefficient(V{9, -4}), -1.0);
  EXPECT_TRUE(std::isnan(qf::corr_coefficient(V{4})));
  EXPECT_TRUE(std::isnan(qf::corr_coefficient(V{})));
  // No spread: NaN when the mean is exact; 0 when its rounding leaves deviations that do not
  // covary with the positions (six times 0.1 averages to 0.09999999999999999).
  EXPECT_TRUE(std::isnan(qf::corr_coefficient(V{2.5, 2.5, 2.5, 2.5, 2.5})));
  EXPECT_TRUE(std::isnan(qf::corr_coefficient(V{4, 4})));
  // The parentheses matter: V(6, 0.1) is six copies of 0.1, whereas braces would build the two
  // values 6 and 0.1.
  EXPECT_EQ(qf::corr_coefficient(V(6, 0.1)), 0.0);
  // A long exact line never leaves [-1, 1].
  V line(1000);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = 0.1 * static_cast<double>(i) - 3.0;
  EXPECT_NEAR(qf::corr_coefficient(line), 1.0, 1e-15);
  // The tolerance above would accept a result one rounding step over 1, so the upper limit needs
  // its own check.
  EXPECT_LE(qf::corr_coefficient(line), 1.0);
  // Two-pass formula in long double.
  for (const std::size_t n : {3, 100, 257}) {
    const V x = wiggle(n);
    long double xm = 0, sxx = 0, sxy = 0, syy = 0;
    for (double v : x) xm += v;
    xm /= static_cast<long double>(n);
    // The mean of the positions 0 to n - 1, for example 1 for n = 3.
    const long double tm = (static_cast<long double>(n) - 1) / 2;
    for (std::size_t t = 0; t < n; ++t) {
      const long double dt = static_cast<long double>(t) - tm;
      const long double dx = x[t] - xm;
      sxx += dt * dt;
      sxy += dt * dx;
      syy += dx * dx;
    }
    const double want = static_cast<double>(sxy / std::sqrt(sxx * syy));
    EXPECT_NEAR(qf::corr_coefficient(x), want, 1e-13 * std::abs(want)) << n;
  }
}

TEST(SeriesStats, FftCoefficientsOfRealInput) {
  EXPECT_EQ(qf::fft_coefficient_real(V{-2.5}), V{-2.5});
  EXPECT_EQ(qf::fft_coefficient_abs(V{-2.5}), V{2.5});
  EXPECT_TRUE(qf::real_dft(V{}).empty());
  const V half{3, 1};
  EXPECT_EQ(qf::fft_coefficient_real(half), (V{4, 2}));
  // A failed ASSERT_EQ returns from this lambda only, which is enough to keep the loop from
  // indexing past a shorter result.
  auto expect_near_all = [](const V& got, const V& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << k;
  };
  expect_near_all(qf::fft_coefficient_real(V{1, 2, 3, 4}), V{10, -2, -2});
  expect_near_all(qf::fft_coefficient_abs(V{1, 2, 3, 4}), V{10, 2 * std::sqrt(2.0), 2});
  expect_near_all(qf::fft_coefficient_real(V{1, 2, 3, 4, 5}), V{15, -2.5, -2.5});

  // Direct sums in long double over lengths of the odd, even and multiple-of-four paths,
  // a prime among them; errors are bounded relative to the largest coefficient.
  for (const std::size_t n : {2, 3, 6, 8, 100, 257}) {
    const V x = wiggle(n);
    const auto got = qf::real_dft(x);
    // Real input makes the upper coefficients conjugates of the lower ones, so only n / 2 + 1 are
    // returned: 4 for n = 6 and 129 for n = 257.
    ASSERT_EQ(got.size(), n / 2 + 1) << n;
    std::vector<std::complex<long double>> want(n / 2 + 1);
    long double scale = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
      for (std::size_t t = 0; t < n; ++t) {
        // Taking k * t modulo n drops whole turns before the multiplication by pi, so the
        // reference angle stays below one turn and keeps its precision.
        const long double angle = -2 * std::numbers::pi_v<long double> *
                                  static_cast<long double>((k * t) % n) /
                                  static_cast<long double>(n);
        want[k] += std::polar<long double>(x[t], angle);
      }
      scale = std::max(scale, std::abs(want[k]));
    }
    const auto real = qf::fft_coefficient_real(x);
    const auto magnitude = qf::fft_coefficient_abs(x);
    // Runs as a second loop because the tolerance needs the largest coefficient over all k.
    for (std::size_t k = 0; k < want.size(); ++k) {
      const double tol = 1e-13 * static_cast<double>(scale);
      EXPECT_NEAR(real[k], static_cast<double>(want[k].real()), tol) << n << " " << k;
      EXPECT_NEAR(got[k].imag(), static_cast<double>(want[k].imag()), tol) << n << " " << k;
      EXPECT_NEAR(magnitude[k], static_cast<double>(std::abs(want[k])), tol) << n << " " << k;
    }
  }
}

TEST(SeriesStats, RecurrenceFloatAndInteger) {
  const V x{1, 1, 2, 3, 3, 3};
  EXPECT_DOUBLE_EQ(qf::ratio_unique_value_number_to_time_series_length(x), 0.5);
  EXPECT_DOUBLE_EQ(qf::sum_of_reoccurring_data_points(x), 11.0);
  EXPECT_DOUBLE_EQ(qf::sum_of_reoccurring_values(x), 4.0);
  // Five of the six entries hold a value that recurs, so this one counts entries. The next one
  // counts distinct values: 1 and 3 out of 1, 2 and 3.
  EXPECT_DOUBLE_EQ(qf::percentage_of_reoccurring_values_to_all_values(x), 5.0 / 6.0);
  EXPECT_DOUBLE_EQ(qf::percentage_of_reoccurring_datapoints_to_all_datapoints(x), 2.0 / 3.0);

  // Integers above 2^53 stay distinct and sum exactly.
  const std::int64_t big = (std::int64_t{1} << 60) + 1;
  // Near 2^60 doubles are 256 apart, so big and big - 1 would merge if converted and the distinct
  // share below would be 1/3 instead of 2/3.
  const std::vector<std::int64_t> xi{big, big, big - 1};
  EXPECT_EQ(qf::sum_of_reoccurring_data_points(std::span<const std::int64_t>(xi)), 2 * big);
  EXPECT_EQ(qf::sum_of_reoccurring_values(std::span<const std::int64_t>(xi)), big);
  EXPECT_DOUBLE_EQ(
      qf::ratio_unique_value_number_to_time_series_length(std::span<const std::int64_t>(xi)),
      2.0 / 3.0);

  // All NaN entries form one distinct value; they never recur in the value share.
  const V with_nan{kNaN, 1, 1, kNaN};
  EXPECT_DOUBLE_EQ(qf::ratio_unique_value_number_to_time_series_length(with_nan), 0.5);
  EXPECT_DOUBLE_EQ(qf::percentage_of_reoccurring_values_to_all_values(with_nan), 0.5);
}

TEST(SeriesStats, LocationsOfExtremes) {
  const V x{1, 5, 5, 2};
  EXPECT_DOUBLE_EQ(qf::first_location_of_maximum(x), 0.25);
  // The last location is one past the index, divided by the length: index 2 of 4 gives 3/4. The
  // first location uses the index itself, so a unique extreme still gives two different answers.
  EXPECT_DOUBLE_EQ(qf::last_location_of_maximum(x), 0.75);
  EXPECT_DOUBLE_EQ(qf::first_location_of_minimum(x), 0.0);
  EXPECT_DOUBLE_EQ(qf::last_location_of_minimum(x), 0.25);
  // A NaN is the extreme, as in numpy's argmin.
  EXPECT_NEAR(qf::first_location_of_minimum(V{4, kNaN, 1}), 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(qf::last_location_of_minimum(V{4, kNaN, 1}), 2.0 / 3.0, 1e-15);
}

TEST(SeriesStats, LongestStrikeAboveMean) {
  EXPECT_EQ(qf::longest_strike_above_mean(V{}), 0);
  EXPECT_EQ(qf::longest_strike_above_mean(V{7}), 0);
  // The mean is 2.2, so the runs above it have lengths 1 and 2.
  EXPECT_EQ(qf::longest_strike_above_mean(V{3, 1, 3, 3, 1}), 2);
  // The rounded mean of three 0.1 lies above 0.1; a constant series is still one run.
  EXPECT_EQ(qf::longest_strike_above_mean(V{0.1, 0.1, 0.1}), 3);
  EXPECT_THROW(qf::longest_strike_above_mean(V{1, kNaN, 3}), std::invalid_argument);
}

TEST(SeriesStats, RatioBeyondRSigmaCountsStrictlyBeyond) {
  const V x{0, 0, 0, 0, 10};  // mean 2, std 4: the deviation 8 equals 2 sigma
  EXPECT_DOUBLE_EQ(qf::ratio_beyond_r_sigma(x, 2.0), 0.0);
  EXPECT_DOUBLE_EQ(qf::ratio_beyond_r_sigma(x, 1.9), 0.2);
  // A negative r puts the threshold below zero, so even the middle value, with deviation 0, counts
  // as beyond it.
  EXPECT_DOUBLE_EQ(qf::ratio_beyond_r_sigma(V{1, 2, 3}, -1.0), 1.0);
  EXPECT_TRUE(std::isnan(qf::ratio_beyond_r_sigma(V{}, 2.0)));
}

// Table entries return a vector even for a scalar feature, hence the one-element V on the
// right-hand sides. The explicit arguments 2.0 and 4 are the defaults expected of the table for
// these eight values. An unregistered name gives a null pointer.
TEST(SeriesStats, NameTableEntriesAtDefaultParameters) {
  const V x{3, 1, 4, 1, 5, 9, 2, 6};
  const auto* strike = qf::find_feature("longest_strike_above_mean");
  ASSERT_NE(strike, nullptr);
  EXPECT_EQ(strike->fn(x), V{2.0});
  const auto* sigma = qf::find_feature("ratio_beyond_r_sigma");
  ASSERT_NE(sigma, nullptr);
  EXPECT_EQ(sigma->fn(x), V{qf::ratio_beyond_r_sigma(x, 2.0)});
  const auto* autocor = qf::find_feature("autocor_length");
  ASSERT_NE(autocor, nullptr);
  EXPECT_EQ(autocor->fn(x), V{static_cast<double>(qf::autocor_length(x, 4))});
  ASSERT_NE(qf::find_feature("past_value"), nullptr);
  EXPECT_EQ(qf::find_feature("delta_diff")->fn(x), V{3.0});
  EXPECT_EQ(qf::find_feature("corr_coefficient")->fn(x), V{qf::corr_coefficient(x)});
  EXPECT_EQ(qf::find_feature("fft_coefficient_real")->fn(x), qf::fft_coefficient_real(x));
  EXPECT_EQ(qf::find_feature("fft_coefficient_abs")->fn(x).size(), 5u);
  EXPECT_EQ(qf::find_feature("_tmp_acf"), nullptr);
}

}  // namespace
