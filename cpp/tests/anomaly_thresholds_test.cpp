/*
 * Pins two automatic thresholds to tabulated values, hand-worked series and, for the Grubbs one, a
 * slow reference loop that must agree exactly on random data. The Grubbs threshold is the largest
 * value left once outliers are removed, while the Otsu threshold is the centre of a histogram bin.
 * Bad input either yields NaN or throws, and the tests fix which.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/anomaly/thresholds.hpp"

namespace qa = quilta::anomaly;
using V = std::vector<double>;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The test written out: mean and deviation recomputed after every removal, one erase each.
double naive_grubbs(V y, double alpha, long max_outliers) {
  for (long r = 0; r < max_outliers; ++r) {
    const double n = static_cast<double>(y.size());
    const double gc = qa::grubbs_critical_value(n, alpha);
    double mean = 0.0;
    for (double v : y) mean += v;
    mean /= n;
    double var = 0.0;
    for (double v : y) var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / n);
    std::size_t at = 0;
    double dmax = -1.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double d = std::fabs(y[i] - mean);
      // Strictly greater keeps the first of equally distant values, which decides whether a high
      // or a low one is removed.
      if (d > dmax) {
        dmax = d;
        at = i;
      }
    }
    // Written as a negation so that NaN also ends the loop: equal values give 0 / 0, and two
    // values have a NaN critical value.
    if (!(dmax / sd > gc)) break;
    y.erase(y.begin() + static_cast<long>(at));
  }
  return *std::max_element(y.begin(), y.end());
}

}  // namespace

TEST(GrubbsCritical, TableValues) {
  const std::vector<std::pair<double, double>> table = {
      {3, 1.154}, {5, 1.715}, {10, 2.290}, {20, 2.708}, {100, 3.384}};
  for (auto [n, g] : table) EXPECT_NEAR(qa::grubbs_critical_value(n, 0.05), g, 5e-4) << n;
  EXPECT_TRUE(std::isnan(qa::grubbs_critical_value(2, 0.05)));
  EXPECT_TRUE(std::isnan(qa::grubbs_critical_value(10, 0.0)));
}

TEST(GrubbsThreshold, DocumentedSeries) {
  V y = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100};
  // 100 lies 85.5 from the mean 14.5 with deviation 28.6, a ratio of 2.99 against 2.29, so it
  // goes; next the ratio is 4 / 2.58 = 1.55 and nothing more is removed.
  EXPECT_EQ(qa::grubbs_threshold(y, 0.05, 1), 9.0);
  EXPECT_EQ(qa::grubbs_threshold(y, 0.05, 2), 9.0);
  EXPECT_EQ(qa::grubbs_threshold(y, 0.05, 0), 100.0);
  y.back() = -100;
  EXPECT_EQ(qa::grubbs_threshold(y, 0.05, 1), 9.0);
}

TEST(GrubbsThreshold, NonFiniteAndEmpty) {
  // NaN statistics remove nothing, so the plain maximum comes back, and it depends on order: a NaN
  // in front stays the maximum because no comparison with it is true.
  EXPECT_EQ(qa::grubbs_threshold(V{1, kNaN, 50, 2, 3}, 0.05, 3), 50.0);
  EXPECT_TRUE(std::isnan(qa::grubbs_threshold(V{kNaN, 1, 2, 3}, 0.05, 3)));
  EXPECT_EQ(qa::grubbs_threshold(V{4, 4, 4, 4}, 0.05, 3), 4.0);
  EXPECT_THROW(qa::grubbs_threshold(V{}, 0.05, 1), std::invalid_argument);
}

TEST(GrubbsThreshold, MatchesNaiveLoopWithTies) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = 5 + trial % 60;
    V y(n);
    for (auto& v : y) v = std::round(normal(rng) * 4.0) / 2.0;  // many ties
    y[trial % n] = 40.0 * (trial % 2 ? 1 : -1);
    y[(trial * 7) % n] = 25.0;
    const long k = 1 + trial % 8;
    EXPECT_EQ(qa::grubbs_threshold(y, 0.05, k), naive_grubbs(y, 0.05, k)) << trial;
  }
}

TEST(OtsuThreshold, DocumentedCases) {
  V y(100, 0.0);
  std::fill(y.begin() + 50, y.end(), 10.0);
  // Every split between the two groups scores alike and the first is taken: bins of width 10 / 256
  // put its centre at 10 / 512.
  EXPECT_DOUBLE_EQ(qa::otsu_threshold(y, 256), 10.0 / 512.0);
  // A constant series is binned over 2.5 to 3.5, so the range never has zero width.
  EXPECT_DOUBLE_EQ(qa::otsu_threshold(V(7, 3.0), 256), 3.0 - 0.5 + 1.0 / 512.0);
  EXPECT_DOUBLE_EQ(qa::otsu_threshold(V(7, 3.0), 10), 3.0 - 0.5 + 1.0 / 20.0);
}

TEST(OtsuThreshold, RefusesBadInput) {
  EXPECT_THROW(qa::otsu_threshold(V{1, 2, 3}, 1), std::invalid_argument);
  EXPECT_THROW(qa::otsu_threshold(V{1, kNaN, 3}, 16), std::invalid_argument);
  EXPECT_THROW(qa::otsu_threshold(V{1, INFINITY}, 16), std::invalid_argument);
}

TEST(OtsuThreshold, SplitsTwoGroups) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  V y;
  for (int i = 0; i < 500; ++i) y.push_back(normal(rng));
  for (int i = 0; i < 500; ++i) y.push_back(10.0 + normal(rng));
  const double t = qa::otsu_threshold(y, 256);
  EXPECT_GT(t, 2.0);
  EXPECT_LT(t, 8.0);
}
