#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/stats/phase_means.hpp"
#include "quilta/stats/running_median.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Brute-force median of x[i-half .. i+half], NaN when the window holds one.
double window_median(const std::vector<double>& x, std::size_t i, std::size_t half) {
  std::vector<double> w(x.begin() + (i - half), x.begin() + (i + half + 1));
  if (std::any_of(w.begin(), w.end(), [](double v) { return std::isnan(v); })) return kNaN;
  std::nth_element(w.begin(), w.begin() + half, w.end());
  return w[half];
}

}  // namespace

TEST(CentredMedians, SmallExample) {
  const std::vector<double> x{5, 1, 4, 2, 3, 9, 0};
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
  EXPECT_EQ(fit.cv_mse, 0.0);
  EXPECT_EQ(fit.seasons, (std::vector<double>{1, 2, 3}));

  fit = quilta::stats::phase_mean_fit(x, 2);  // phases {1,3,2} and {2,1,3}: sse 2 each
  EXPECT_DOUBLE_EQ(fit.cv_mse, 2 * 2.0 * 2.25 / 6);
  EXPECT_EQ(fit.seasons, (std::vector<double>{2, 2}));

  fit = quilta::stats::phase_mean_fit(x, 1);
  EXPECT_DOUBLE_EQ(fit.cv_mse, 4.0 * 1.44 / 6);

  fit = quilta::stats::phase_mean_fit(x, 4);  // phases 2 and 3 hold one value each
  EXPECT_TRUE(std::isnan(fit.cv_mse));
  EXPECT_EQ(fit.seasons, (std::vector<double>{1.5, 2.5, 3, 1}));

  fit = quilta::stats::phase_mean_fit(x, 7);  // phase 6 is empty
  EXPECT_TRUE(std::isnan(fit.cv_mse));
  EXPECT_TRUE(std::isnan(fit.seasons[6]));
}

TEST(PhaseMeanFit, TinyErrorsBecomeZero) {
  const std::vector<double> x{1, 1 + 1e-6, 1, 1 - 1e-6, 1, 1 + 1e-6};
  EXPECT_EQ(quilta::stats::phase_mean_fit(x, 1).cv_mse, 0.0);
}

TEST(PhaseMeanFit, RefusesPeriodsWithoutPhases) {
  const std::vector<double> x{1, 2, 3};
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
      EXPECT_EQ(errors[k], single);
    }
  }
  EXPECT_TRUE(std::isnan(errors[4]));  // 50 values leave phases of period 30 with one value
}
