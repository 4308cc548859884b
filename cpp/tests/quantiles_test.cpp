/*
 * Checks edge cases of the percentile and median helpers: the ends of the range, empty and NaN
 * arguments, and the sign of zero. It also runs the median aggregation of the features library on
 * the same kind of input.
 */
#include "quilta/stats/quantiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quilta/features/batch.hpp"

namespace {

namespace qs = quilta::stats;
using V = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Quantiles, LinearRuleFollowsNumpyAtTheEnds) {
  // numpy.percentile([1, inf], 100) is NaN: the top is interpolated from index -1.
  EXPECT_TRUE(std::isnan(qs::linear_percentile(V{1, kInf}, 100)));
  EXPECT_EQ(qs::linear_percentile(V{1, 2, 3, 4}, 100), 4.0);
  EXPECT_EQ(qs::linear_percentile(V{1, 2, 3, 4}, 0), 1.0);
  EXPECT_TRUE(std::isnan(qs::linear_quantile(V{}, 0.5)));
  EXPECT_TRUE(std::isnan(qs::linear_quantile(V{1, 2}, std::nan(""))));
}

TEST(Quantiles, MediansStartFromPositiveZeroAsNumpyAndPandas) {
  // These are named variables because median_in_place works on the caller's storage. The values
  // may come unsorted: 3, -0.0, 5 has median 3.
  V odd{3, -0.0, 5};
  V even{-0.0, -0.0};
  V one{-0.0};
  V none;
  EXPECT_FALSE(std::signbit(qs::median_in_place(even)));
  EXPECT_FALSE(std::signbit(qs::median_in_place(one)));
  EXPECT_EQ(qs::median_in_place(odd), 3.0);
  EXPECT_TRUE(std::isnan(qs::median_in_place(none)));
  // Needs ascending input; the middle pair averages to (2 + 4) / 2 = 3.
  EXPECT_EQ(qs::median_of_sorted(V{1, 2, 4, 8}), 3.0);
  // pandas' median of -0.0 values is +0.0, with NaN skipped.
  std::vector<double> work;
  const V zeros{-0.0, std::nan(""), -0.0};
  const double m = quilta::features::aggregate(zeros, quilta::features::Aggregation::median, work);
  EXPECT_FALSE(std::signbit(m));
}

}  // namespace
