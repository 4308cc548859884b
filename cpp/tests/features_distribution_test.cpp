/*
 * Pins down order statistics, moments, light-curve measures, transforms and crossing counts with
 * small inputs whose answers can be worked out by hand. Several percentile rules live side by
 * side, and the tests keep them apart because the features built on them would otherwise shift
 * slightly. Degenerate input gets equal attention: depending on the function, a constant or
 * non-finite series gives NaN or an exception. The final test ties the functions to the name table
 * by looking up and running the appended entries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/features/distribution.hpp"
#include "quilta/stats/quantiles.hpp"
#include "quilta/features/registry.hpp"

namespace qf = quilta::features;

namespace {

using V = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both ends are included, so ramp(1, 11) has eleven values; first above last gives an empty
// vector.
V ramp(int first, int last) {
  V v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

}  // namespace

// Nearest rank: positions (n - 1) q / 100 rounded half to even.
TEST(PercentileRules, NearestRankRoundsHalfToEven) {
  const V x = ramp(1, 11);  // positions 0.5 and 9.5 go to 0 and 10, 2.5 and 7.5 to 2 and 8
  // Position 0.5 rounds to the even 0, whose value is 1; rounding halves up would pick 2.
  EXPECT_EQ(qf::percentile_nearest(x, 5), 1);
  EXPECT_EQ(qf::percentile_nearest(x, 95), 11);
  EXPECT_EQ(qf::percentile_nearest(x, 25), 3);
  EXPECT_EQ(qf::percentile_nearest(x, 75), 9);
  const V three{1, 2, 3};  // positions 0.5 and 1.5 go to 0 and 2
  EXPECT_EQ(qf::percentile_nearest(three, 25), 1);
  EXPECT_EQ(qf::percentile_nearest(three, 75), 3);
  EXPECT_EQ(qf::percentile_nearest(V{7}, 50), 7);
}

TEST(PercentileRules, LinearInterpolation) {
  const V x{0, 1, 2, 4, 8};  // sorted 2, 8, 0, 4, 1
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(x, 0.25), 1.0);
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(x, 0.75), 4.0);
  // Position 4 * 0.1 = 0.4 lies between 0 and 1, giving 0.4; for 0.9 it is 3.6, giving 4 + 0.6 * 4
  // = 6.4.
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(x, 0.1), 0.4);
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(x, 0.9), 6.4);
  // The top level lands exactly on the last element, which has no right neighbour to interpolate
  // with.
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(x, 1.0), 8.0);
  const V four{1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(four, 0.25), 1.75);
  EXPECT_DOUBLE_EQ(quilta::stats::linear_quantile(four, 0.75), 3.25);
  const V five = ramp(0, 4);
  EXPECT_NEAR(quilta::stats::linear_percentile(five, 2), 0.08, 1e-15);
  EXPECT_NEAR(quilta::stats::linear_percentile(five, 98), 3.92, 1e-15);
  const V outer{1, 2, 3, 4, 100};
  // Position 0.12 gives 1.12, and 3.88 gives 4 + 0.88 * 96 = 88.48.
  EXPECT_NEAR(quilta::stats::linear_percentile(outer, 3), 1.12, 1e-12);
  EXPECT_NEAR(quilta::stats::linear_percentile(outer, 97), 88.48, 1e-12);
}

TEST(PercentileRules, PandasQuantileLevels) {
  const V x = ramp(0, 9);
  const double want[] = {0, 1.8, 3.6, 5.4, 7.2};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(qf::quantile_pandas(x, i / 5.0), want[i], 1e-12);
  const V ties{1, 1, 1, 5};
  // Position 3 * 0.75 = 2.25 falls between the last 1 and the 5: 1 + 0.25 * 4 = 2.
  EXPECT_DOUBLE_EQ(qf::quantile_pandas(ties, 0.75), 2.0);
}

TEST(Numerics, PairwiseSumAndPopulationMoments) {
  V x;
  for (int i = 0; i < 1000; ++i) x.push_back(0.1 * i);
  EXPECT_NEAR(qf::pairwise_sum(x), 49950.0, 1e-9);
  const V y{2, 8, 0, 4, 1};
  EXPECT_DOUBLE_EQ(qf::mean(y), 3.0);
  // Divides by n unless a second argument lowers the divisor: the squares sum to 40, so 40 / 5 = 8
  // here and 40 / 4 = 10 below.
  EXPECT_DOUBLE_EQ(qf::variance(y), 8.0);
  EXPECT_DOUBLE_EQ(qf::variance(y, 1), 10.0);
  EXPECT_DOUBLE_EQ(qf::median(y), 2.0);
  EXPECT_DOUBLE_EQ(qf::median(V{1, 2, 3, 4}), 2.5);
  // A NaN carries through this median, unlike the median aggregation of the batch tests, which
  // skips it.
  EXPECT_TRUE(std::isnan(qf::median(V{1, kNaN, 3})));
  // A zero median is +0.0, as numpy's: dividing by it gives +inf, not -inf.
  EXPECT_FALSE(std::signbit(qf::median(V{-1, -0.0, 1})));
  EXPECT_FALSE(std::signbit(qf::median(V{-0.0, -0.0})));
  EXPECT_EQ(qf::percent_amplitude(V{-1, -0.0, 1}), std::numeric_limits<double>::infinity());
  // The cubed deviations -1, 125, -27, 1, -8 sum to 90, so the third moment is 18, divided by the
  // population variance to the power 1.5.
  EXPECT_NEAR(qf::skewness(y), 18 / std::pow(8.0, 1.5), 1e-15);
  // Constant input gives NaN here, while the pandas-style skew aggregation answers 0.
  EXPECT_TRUE(std::isnan(qf::skewness(V{5, 5, 5})));
}

TEST(LightCurve, WorkedNumbers) {
  const V x = ramp(1, 11);
  // By nearest rank the 40th and 60th percentiles are 5 and 7, the 5th and 95th are 1 and 11, so
  // the ratio is 2 / 10. Linear percentiles would give 2 / 9.
  EXPECT_NEAR(qf::flux_percentile_ratio(x, 40, 60), 0.2, 1e-15);
  EXPECT_NEAR(qf::flux_percentile_ratio(x, 25, 75), 0.6, 1e-15);
  EXPECT_NEAR(qf::percent_difference_flux_percentile(x), 10.0 / 6, 1e-15);
  EXPECT_NEAR(qf::median_buffer_range_percentage(x), 1.0 / 11, 1e-15);
  // Nearest rank again: the 3rd and 97th percentiles are 1 and 100, and 1 + 100 - 2 * 3 = 95.
  EXPECT_DOUBLE_EQ(qf::g_skew(V{1, 2, 3, 4, 100}), 95.0);
  EXPECT_TRUE(std::isnan(qf::flux_percentile_ratio(V{5, 5, 5}, 10, 90)));
  EXPECT_DOUBLE_EQ(qf::anderson_darling_score(0.3), 0.5);
  EXPECT_TRUE(std::isnan(qf::anderson_darling_statistic(V{5, 5, 5})));
  // The tail probability is about 5e-198, still within double range, so taking its logarithm
  // directly is a usable reference.
  EXPECT_NEAR(qf::log_ndtr(-30), std::log(0.5 * std::erfc(30 / std::sqrt(2.0))), 1e-12);
}

TEST(Shape, NamedSkewnessStatistics) {
  EXPECT_DOUBLE_EQ(qf::bowley_skewness(V{1, 2, 3, 4, 5}), 0.0);
  // The quartiles are 1, 2 and 4, so (1 + 4 - 2 * 2) / (4 - 1) = 1/3.
  EXPECT_NEAR(qf::bowley_skewness(V{2, 8, 0, 4, 1}), 1.0 / 3, 1e-15);
  // Mean 4, median 2.5 and population variance 12.5: three times the gap of 1.5 is 4.5.
  EXPECT_NEAR(qf::pearson_skewness(V{1, 2, 3, 10}), 4.5 / std::sqrt(12.5), 1e-15);
  EXPECT_TRUE(std::isnan(qf::pearson_skewness(V{2, 2, 2})));
}

TEST(Shape, HistogramModeAndFailures) {
  const V x{0, 0, 1, 3, 3};
  const V edges{0, 1, 2, 3};
  // The bins hold 2, 1 and 2 values, the last one including its right edge. The tied centres 0.5
  // and 2.5 average to 1.5.
  EXPECT_DOUBLE_EQ(qf::histogram_mode(x, edges), 1.5);  // two fullest bins
  EXPECT_THROW(qf::histogram_edges_auto(V{1, std::numeric_limits<double>::infinity()}, false),
               std::invalid_argument);
  // Cutting three from each end would need more than the four values there are.
  EXPECT_THROW(qf::trimmed_mean(V{1, 2, 3, 4}, 3), std::invalid_argument);
  EXPECT_THROW(qf::mle_gaussian(V{1, kNaN}), std::invalid_argument);
  EXPECT_DOUBLE_EQ(qf::trimmed_mean(V{1, 2, 3, 4, 100}, 1), 3.0);
}

TEST(Transforms, RelativeDifferencingAndQuantize) {
  const auto r = qf::relative_differencing(V{0, 5, 0}, 1e-20);
  EXPECT_EQ(r[0], 0.0);
  // The step from 0 to 5 over a denominator near 1e-20 would be about 5e20; the result is held at
  // 1e8.
  EXPECT_EQ(r[1], 1e8);
  EXPECT_NEAR(r[2], -1.0, 1e-15);
  const auto q = qf::quantize(V{0, 2, 2, 2, 1}, 2);
  // Equal values share a symbol: the three 2s get 1, the smaller 0 and 1 get 0.
  EXPECT_EQ(q, (std::vector<std::int64_t>{0, 1, 1, 1, 0}));
  const auto b = qf::box_cox(V{0, 1}, 1, 1e-20, true);
  EXPECT_NEAR(b[0], std::log(1e-20), 1e-12);
}

TEST(Order, CrossingsFlatSpotsPairSlopeAndSegments) {
  EXPECT_EQ(qf::median_crossing_points(V{1, 3, 1, 3}), 3);
  EXPECT_EQ(qf::mean_crossing_points(V{0, 10, 10, 10}), 1);
  // The longest single run counts: the closing three zeros, not all five.
  EXPECT_EQ(qf::flat_spots(V{0, 0, 9, 0, 0, 0}), 3);
  // Neighbouring NaNs do not form a run, nor do they join the values on either side.
  EXPECT_EQ(qf::flat_spots(V{1, kNaN, kNaN, 1}), 1);
  EXPECT_TRUE(std::isnan(qf::flat_spots(V{1, -std::numeric_limits<double>::infinity()})));
  EXPECT_DOUBLE_EQ(qf::pair_slope_trend(V{7, 8}, 2), 0.5);
  // Ten values in three segments split 4, 3, 3, the extra one going to the front: 0..3, 4..6,
  // 7..9.
  EXPECT_EQ(qf::piecewise_aggregate_mean(ramp(0, 9), 3), (V{1.5, 5, 8}));
  EXPECT_EQ(qf::piecewise_aggregate_median(V{1, 2, 3, 100, 5, 6, 7}, 2), (V{2.5, 6}));
  // The segment means are 2 and 11; their sample variance is 2 * 4.5^2 / 1 = 40.5.
  EXPECT_DOUBLE_EQ(qf::stability(V{1, 3, 10, 12}, 2), 40.5);
}

TEST(FeatureTable, DistributionEntriesAreReachable) {
  std::vector<qf::FeatureEntry> own;
  qf::append_distribution_features(own);
  ASSERT_GT(own.size(), 60u);
  const V window{0.3, 0.1, 0.7, 0.2, 0.9, 0.4, 0.5, 0.6};
  for (const auto& e : own) {
    ASSERT_NE(qf::find_feature(e.name), nullptr) << e.name;
    EXPECT_FALSE(e.fn(window).empty()) << e.name;
  }
  EXPECT_EQ(qf::find_feature("length")->fn(window), V{8});
  // Three values are too few for the table's entry, although the direct call above accepts two
  // with a last argument of 2.
  EXPECT_TRUE(std::isnan(qf::find_feature("pair_slope_trend")->fn(V{1, 2, 3})[0]));
}
