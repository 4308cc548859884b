/*
 * Checks centred running medians, phase means with their leave-one-out error, and local standard
 * deviations with and without NaN skipping. Small cases are worked out by hand, while seeded
 * random series are compared with slow helpers that recompute each window from scratch. Several
 * comparisons demand exact equality, so a change in summation order inside the library can fail
 * them even when the result is numerically as good. NaN handling is part of the contract
 * throughout: a test states which outputs a NaN may reach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/stats/local_std.hpp"
#include "quilta/stats/phase_means.hpp"
#include "quilta/stats/running_median.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Brute-force median of x[i-half .. i+half], NaN when the window holds one.
double window_median(const std::vector<double>& x, std::size_t i, std::size_t half) {
  // The caller must keep half <= i and i + half < x.size(), or the iterators leave the vector.
  std::vector<double> w(x.begin() + (i - half), x.begin() + (i + half + 1));
  // The NaN check has to come before nth_element, because NaN breaks the ordering that algorithm
  // relies on.
  if (std::any_of(w.begin(), w.end(), [](double v) { return std::isnan(v); })) return kNaN;
  std::nth_element(w.begin(), w.begin() + half, w.end());
  return w[half];
}

}  // namespace

TEST(CentredMedians, SmallExample) {
  const std::vector<double> x{5, 1, 4, 2, 3, 9, 0};
  // The windows are {5,1,4,2,3}, {1,4,2,3,9} and {4,2,3,9,0}, and the middle value of each is 3.
  EXPECT_EQ(quilta::stats::centred_medians(x, 2), (std::vector<double>{3, 3, 3}));
  EXPECT_EQ(quilta::stats::centred_medians(x, 0), x);
  EXPECT_TRUE(quilta::stats::centred_medians(x, 4).empty());  // 9 values do not fit in 7
}

TEST(CentredMedians, MatchesBruteForceWithTiesAndNaN) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> value(0, 9);  // many ties
  std::vector<double> x(300);
  for (auto& v : x) v = value(gen);
  x[40] = kNaN;
  x[200] = kNaN;
  for (const std::size_t half : {1u, 3u, 10u, 60u}) {
    const auto got = quilta::stats::centred_medians(x, half);
    // There is no output for the half points at either end, so the median centred on x[i] stands
    // at got[i - half].
    ASSERT_EQ(got.size(), x.size() - 2 * half);
    for (std::size_t i = half; i + half < x.size(); ++i) {
      const double want = window_median(x, i, half);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i - half])) << "half " << half << " at " << i;
      } else {
        EXPECT_EQ(got[i - half], want) << "half " << half << " at " << i;
      }
    }
  }
}

TEST(PhaseMeanFit, LeaveOneOutErrorOfPhaseMeans) {
  const std::vector<double> x{1, 2, 3, 1, 2, 3};
  auto fit = quilta::stats::phase_mean_fit(x, 3);
  // With period 3 each phase holds two equal values, so leaving one out predicts it exactly.
  EXPECT_EQ(fit.cv_mse, 0.0);
  EXPECT_EQ(fit.seasons, (std::vector<double>{1, 2, 3}));

  fit = quilta::stats::phase_mean_fit(x, 2);  // phases {1,3,2} and {2,1,3}: sse 2 each
  // Leaving a value out of a phase of n scales its residual by n / (n - 1). For n = 3 the squared
  // factor is 2.25, so two phases with sse 2 give 9 / 6 = 1.5.
  EXPECT_DOUBLE_EQ(fit.cv_mse, 2 * 2.0 * 2.25 / 6);
  EXPECT_EQ(fit.seasons, (std::vector<double>{2, 2}));

  fit = quilta::stats::phase_mean_fit(x, 1);
  // One phase of six values has mean 2 and sse 4, and the squared factor is (6 / 5)^2 = 1.44.
  EXPECT_DOUBLE_EQ(fit.cv_mse, 4.0 * 1.44 / 6);

  fit = quilta::stats::phase_mean_fit(x, 4);  // phases 2 and 3 hold one value each
  EXPECT_TRUE(std::isnan(fit.cv_mse));
  // The means stay defined although the error is NaN: phase 0 averages x[0] and x[4] to 1.5, and a
  // phase with one value returns that value.
  EXPECT_EQ(fit.seasons, (std::vector<double>{1.5, 2.5, 3, 1}));

  fit = quilta::stats::phase_mean_fit(x, 7);  // phase 6 is empty
  EXPECT_TRUE(std::isnan(fit.cv_mse));
  EXPECT_TRUE(std::isnan(fit.seasons[6]));
}

TEST(PhaseMeanFit, TinyErrorsBecomeZero) {
  // The leave-one-out error here is about 6.8e-13, not 0, so the exact comparison holds just
  // because the function flushes such small errors to zero.
  const std::vector<double> x{1, 1 + 1e-6, 1, 1 - 1e-6, 1, 1 + 1e-6};
  EXPECT_EQ(quilta::stats::phase_mean_fit(x, 1).cv_mse, 0.0);
}

TEST(PhaseMeanFit, RefusesPeriodsWithoutPhases) {
  const std::vector<double> x{1, 2, 3};
  // Zero and negative periods raise different exception types, and callers that catch one will not
  // catch the other.
  EXPECT_THROW(quilta::stats::phase_mean_fit(x, 0), std::out_of_range);
  EXPECT_THROW(quilta::stats::phase_mean_fit(x, -2), std::invalid_argument);
}

TEST(PhaseMeanCvErrors, OneErrorPerPeriod) {
  std::vector<double> x(50);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.9 * i) + 0.01 * i;
  const std::vector<std::int64_t> periods{1, 2, 5, 7, 30};
  const auto errors = quilta::stats::phase_mean_cv_errors(x, periods);
  ASSERT_EQ(errors.size(), periods.size());
  for (std::size_t k = 0; k < periods.size(); ++k) {
    const double single = quilta::stats::phase_mean_fit(x, periods[k]).cv_mse;
    if (std::isnan(single)) {
      EXPECT_TRUE(std::isnan(errors[k]));
    } else {
      // Exact equality ties the batch function to the same arithmetic as the single fit.
      EXPECT_EQ(errors[k], single);
    }
  }
  EXPECT_TRUE(std::isnan(errors[4]));  // 50 values leave phases of period 30 with one value
}

namespace {

// Two-pass population std of x[lo .. hi), in plain summation order.
double window_std(const std::vector<double>& x, std::size_t lo, std::size_t hi) {
  double sum = 0.0;
  for (std::size_t j = lo; j < hi; ++j) sum += x[j];
  // Needs hi > lo; an empty range would divide 0 by 0.
  const double mean = sum / static_cast<double>(hi - lo);
  double ss = 0.0;
  for (std::size_t j = lo; j < hi; ++j) ss += (x[j] - mean) * (x[j] - mean);
  return std::sqrt(ss / static_cast<double>(hi - lo));
}

}  // namespace

TEST(LocalStds, TruncatedWindowsAroundEachPoint) {
  std::mt19937 gen(3);
  std::normal_distribution<double> value(5.0, 2.0);
  // The window spans 20 points, so these sizes cover series shorter than half a window, just
  // around a full one, and well beyond it.
  for (std::size_t n : {0, 1, 2, 9, 19, 20, 21, 57}) {
    std::vector<double> x(n);
    for (auto& v : x) v = value(gen);
    const auto out = quilta::stats::local_stds(x, 10, 10);
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // The window is [i - 10, i + 10), clipped to the series. The test on i comes first because i
      // - 10 would wrap for small unsigned i.
      const std::size_t lo = i > 10 ? i - 10 : 0, hi = std::min(i + 10, n);
      EXPECT_NEAR(out[i], window_std(x, lo, hi), 1e-12) << "n=" << n << " i=" << i;
    }
  }
  // one point, or a constant window: 0; asymmetric windows
  EXPECT_EQ(quilta::stats::local_stds(std::vector<double>{4.0}, 10, 10), std::vector<double>{0.0});
  const std::vector<double> x{1, 2, 3, 4};
  const auto one_sided = quilta::stats::local_stds(x, 0, 2);  // {x[i], x[i+1]}
  // {1, 2} has mean 1.5 and deviation 0.5; at the last point the window is clipped to {4}, which
  // gives 0.
  EXPECT_DOUBLE_EQ(one_sided[0], 0.5);
  EXPECT_DOUBLE_EQ(one_sided[3], 0.0);
  // The window [i - 1, i) leaves out the point itself and would be empty at i = 0.
  EXPECT_THROW(quilta::stats::local_stds(x, 1, 0), std::invalid_argument);
}

TEST(LocalStds, NaNSpoilsOnlyTheWindowsHoldingIt) {
  std::vector<double> x(40, 1.0);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 7);
  x[25] = kNaN;
  const auto out = quilta::stats::local_stds(x, 10, 10);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Exactly the points 16 to 35 have the NaN in their window. Any other NaN would mean that it
    // leaked through state carried from window to window.
    const bool holds = i <= 35 && i + 10 > 25;  // 25 in [i - 10, i + 10)
    EXPECT_EQ(std::isnan(out[i]), holds) << i;
  }
}

TEST(LocalNanStds, LeaveTheNaNOfEachWindowOut) {
  std::mt19937 gen(7);
  std::normal_distribution<double> value(50.0, 3.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  for (std::size_t n : {0, 1, 2, 9, 20, 21, 57, 300}) {
    for (double share : {0.0, 0.1, 0.5, 1.0}) {
      std::vector<double> x(n);
      // The coin lies in [0, 1), so share 0.0 gives no NaN and share 1.0 gives nothing else.
      for (auto& v : x) v = coin(gen) < share ? kNaN : value(gen);
      const auto out = quilta::stats::local_nanstds(x, 10, 10);
      ASSERT_EQ(out.size(), n);
      // Without NaN both functions must agree to the last bit, not just within a tolerance.
      if (share == 0.0) EXPECT_EQ(out, quilta::stats::local_stds(x, 10, 10));
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > 10 ? i - 10 : 0, hi = std::min(i + 10, n);
        std::vector<double> known;
        for (std::size_t j = lo; j < hi; ++j)
          if (!std::isnan(x[j])) known.push_back(x[j]);
        // NaN comes out just where a window has no known value; a single known value gives 0.
        if (known.empty()) {
          EXPECT_TRUE(std::isnan(out[i])) << "n=" << n << " i=" << i;
        } else {
          EXPECT_NEAR(out[i], window_std(known, 0, known.size()), 1e-12) << "n=" << n << " i=" << i;
        }
      }
    }
  }
  EXPECT_THROW(quilta::stats::local_nanstds(std::vector<double>{1.0}, 1, 0),
               std::invalid_argument);
}
