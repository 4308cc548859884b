#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/features/registry.hpp"
#include "quilta/features/series_stats.hpp"

namespace qf = quilta::features;

namespace {

using V = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SeriesStats, MedianAbsDev) {
  EXPECT_DOUBLE_EQ(qf::median_abs_dev(V{1, 2, 3, 4, 100}), 1.0);
  EXPECT_DOUBLE_EQ(qf::median_abs_dev(V{1, 2, 3, 4}), 1.0);
  EXPECT_TRUE(std::isnan(qf::median_abs_dev(V{})));
  EXPECT_TRUE(std::isnan(qf::median_abs_dev(V{4, kNaN, 6})));
}

TEST(SeriesStats, SmallKurtosisUsesPopulationStdAndIsNaNBelowFourValues) {
  // z^4 = 3.24, 0.04, 0.04, 3.24; c1 = 20/6; c2 = 13.5.
  EXPECT_NEAR(qf::small_kurtosis(V{1, 2, 3, 4}), 20.0 / 6.0 * 6.56 - 13.5, 1e-12);
  for (const V& short_series : {V{1}, V{1, 2}, V{1, 2, 3}}) {
    EXPECT_TRUE(std::isnan(qf::small_kurtosis(short_series)));
  }
  EXPECT_TRUE(std::isnan(qf::small_kurtosis(V{5, 5, 5, 5})));
}

TEST(SeriesStats, AmplitudeUsesMediansOfTheTopAndBottomFivePercent) {
  V x;
  for (int i = 1; i <= 41; ++i) x.push_back(static_cast<double>((i * 17) % 41 + 1));
  EXPECT_DOUBLE_EQ(qf::amplitude(x), 19.0);  // k = 3: (40 - 2) / 2
  x.resize(0);
  for (int i = 21; i >= 1; --i) x.push_back(i);
  EXPECT_DOUBLE_EQ(qf::amplitude(x), 9.5);  // k = 2: (20.5 - 1.5) / 2
  EXPECT_DOUBLE_EQ(qf::amplitude(V{3.0}), 0.0);
}

TEST(SeriesStats, TmpAcfAndAutocorLength) {
  const V x{1, 2, 3, 4};
  EXPECT_NEAR(qf::tmp_acf(x, 1), 1.0 / 3.0, 1e-15);
  EXPECT_DOUBLE_EQ(qf::tmp_acf(x, 0), 1.0);
  EXPECT_TRUE(std::isnan(qf::tmp_acf(x, 4)));
  EXPECT_THROW(qf::tmp_acf(x, 5), std::invalid_argument);
  EXPECT_THROW(qf::tmp_acf(x, -1), std::invalid_argument);
  EXPECT_EQ(qf::autocor_length(x, 2), 0);
  EXPECT_EQ(qf::autocor_length(V{0, 1, 0, 1}, 2), 1);
  EXPECT_EQ(qf::autocor_length(V{}, 0), 0);
  EXPECT_EQ(qf::autocor_default_lag(7), 3);
  EXPECT_EQ(qf::autocor_default_lag(250), 100);
}

TEST(SeriesStats, RecurrenceFloatAndInteger) {
  const V x{1, 1, 2, 3, 3, 3};
  EXPECT_DOUBLE_EQ(qf::ratio_unique_value_number_to_time_series_length(x), 0.5);
  EXPECT_DOUBLE_EQ(qf::sum_of_reoccurring_data_points(x), 11.0);
  EXPECT_DOUBLE_EQ(qf::sum_of_reoccurring_values(x), 4.0);
  EXPECT_DOUBLE_EQ(qf::percentage_of_reoccurring_values_to_all_values(x), 5.0 / 6.0);
  EXPECT_DOUBLE_EQ(qf::percentage_of_reoccurring_datapoints_to_all_datapoints(x), 2.0 / 3.0);

  // Integers above 2^53 stay distinct and sum exactly.
  const std::int64_t big = (std::int64_t{1} << 60) + 1;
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
  EXPECT_EQ(qf::longest_strike_above_mean(V{3, 1, 3, 3, 1}), 2);
  // The rounded mean of three 0.1 lies above 0.1; a constant series is still one run.
  EXPECT_EQ(qf::longest_strike_above_mean(V{0.1, 0.1, 0.1}), 3);
  EXPECT_THROW(qf::longest_strike_above_mean(V{1, kNaN, 3}), std::invalid_argument);
}

TEST(SeriesStats, RatioBeyondRSigmaCountsStrictlyBeyond) {
  const V x{0, 0, 0, 0, 10};  // mean 2, std 4: the deviation 8 equals 2 sigma
  EXPECT_DOUBLE_EQ(qf::ratio_beyond_r_sigma(x, 2.0), 0.0);
  EXPECT_DOUBLE_EQ(qf::ratio_beyond_r_sigma(x, 1.9), 0.2);
  EXPECT_DOUBLE_EQ(qf::ratio_beyond_r_sigma(V{1, 2, 3}, -1.0), 1.0);
  EXPECT_TRUE(std::isnan(qf::ratio_beyond_r_sigma(V{}, 2.0)));
}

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
  EXPECT_EQ(qf::find_feature("_tmp_acf"), nullptr);
}

}  // namespace
