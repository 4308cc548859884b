/*
 * Checks the sweep that fits a linear regression for each lag length, and the fold errors derived
 * from such fits, against separate least-squares solves with Eigen. The helpers build a seeded
 * two-column series and refit it from an explicit design matrix, so the expected values share no
 * code with the library. Results are indexed by lag - 1, because lengths start at 1. Rank loss,
 * refused arguments and empty training ranges are covered as well.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "quilta/window/lag_regression.hpp"

using quilta::window::MatrixView;

namespace {

// n rows x 2 columns of a noisy sine and noise, row-major.
std::vector<double> make_series(std::size_t n) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> v(n * 2);
  for (std::size_t r = 0; r < n; ++r) {
    // Column 0 carries the predictable signal, column 1 is pure noise. The noise is drawn in a
    // fixed order, so the seed determines the whole series.
    v[r * 2] = std::sin(static_cast<double>(r) / 3.0) + 0.3 * noise(gen);
    v[r * 2 + 1] = noise(gen);
  }
  return v;
}

// Residual sum of squares of the least-squares fit with intercept of y on the windows of
// length `lag` (features 0 and 1, target column 0 one row ahead), solved directly.
double direct_sse(const std::vector<double>& v, std::size_t n, std::size_t lag) {
  // A window starting at r has its target at r + lag, so the last usable start is n - lag - 1.
  const std::size_t rows = n - lag;
  Eigen::MatrixXd a(rows, 1 + 2 * lag);
  Eigen::VectorXd y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    a(r, 0) = 1.0;
    // Column 0 of the design is the intercept; the lagged values follow oldest first, both series
    // columns side by side for each step.
    for (std::size_t k = 0; k < lag; ++k)
      for (std::size_t c = 0; c < 2; ++c) a(r, 1 + k * 2 + c) = v[(r + k) * 2 + c];
    y(r) = v[(r + lag) * 2];
  }
  // The pivoting QR works on the design matrix itself and does not square its condition number as
  // normal equations would.
  const Eigen::VectorXd beta = a.colPivHouseholderQr().solve(y);
  return (y - a * beta).squaredNorm();
}

}  // namespace

TEST(LagRegressionSweep, EveryLengthMatchesItsOwnFit) {
  const std::size_t n = 60;
  const auto v = make_series(n);
  const MatrixView x{v.data(), n, 2};
  const std::vector<std::int64_t> features{0, 1}, targets{0};
  const auto sweep = quilta::window::lag_regression_sweep(x, features, targets, 8, 1);
  ASSERT_EQ(sweep.sse.size(), 8u);
  for (std::size_t lag = 1; lag <= 8; ++lag) {
    EXPECT_EQ(sweep.rows[lag - 1], static_cast<std::int64_t>(n - lag));
    // An intercept plus two columns per lag: lag 3 has 7 parameters, and full rank is expected at
    // each length.
    EXPECT_EQ(sweep.params[lag - 1], static_cast<std::int64_t>(1 + 2 * lag));
    EXPECT_EQ(sweep.rank[lag - 1], sweep.params[lag - 1]);
    // The tolerance is relative, so it stays equally strict whatever the size of the residual sum.
    EXPECT_NEAR(sweep.sse[lag - 1], direct_sse(v, n, lag), 1e-9 * direct_sse(v, n, lag));
    EXPECT_DOUBLE_EQ(sweep.sse[lag - 1], sweep.sse_first[lag - 1]);  // one output column
  }
}

TEST(LagRegressionSweep, DuplicateColumnsLoseRank) {
  const std::size_t n = 40;
  auto v = make_series(n);
  // Making column 1 a copy of column 0 leaves one independent direction per lag.
  for (std::size_t r = 0; r < n; ++r) v[r * 2 + 1] = v[r * 2];
  const MatrixView x{v.data(), n, 2};
  const std::vector<std::int64_t> features{0, 1}, targets{0};
  const auto sweep = quilta::window::lag_regression_sweep(x, features, targets, 5, 1);
  // The rank is the intercept plus one per lag, so lag 5 has rank 6 out of 11 parameters.
  for (std::size_t lag = 1; lag <= 5; ++lag)
    EXPECT_EQ(sweep.rank[lag - 1], static_cast<std::int64_t>(1 + lag)) << "lag " << lag;
  // the oldest value of the first feature column repeats the second: no t statistic
  for (double z : sweep.oldest_projection) EXPECT_TRUE(std::isnan(z));
}

TEST(LagRegressionSweep, RefusesBadArguments) {
  const auto v = make_series(10);
  const MatrixView x{v.data(), 10, 2};
  const std::vector<std::int64_t> ok{0}, none{}, outside{2};
  using quilta::window::lag_regression_sweep;
  EXPECT_THROW(lag_regression_sweep(x, none, ok, 3, 1), std::invalid_argument);
  EXPECT_THROW(lag_regression_sweep(x, ok, none, 3, 1), std::invalid_argument);
  EXPECT_THROW(lag_regression_sweep(x, outside, ok, 3, 1), std::invalid_argument);
  EXPECT_THROW(lag_regression_sweep(x, ok, outside, 3, 1), std::invalid_argument);
  EXPECT_THROW(lag_regression_sweep(x, ok, ok, 0, 1), std::invalid_argument);
  // With 10 rows, lag 10 leaves no window with a target. Lag 9 leaves a single one and is
  // accepted, although it cannot determine ten parameters.
  EXPECT_THROW(lag_regression_sweep(x, ok, ok, 10, 1), std::invalid_argument);
  EXPECT_NO_THROW(lag_regression_sweep(x, ok, ok, 9, 1));
}

TEST(LagRegressionFoldMae, SingleFoldMatchesDirectFit) {
  const std::size_t n = 50;
  const auto v = make_series(n);
  const MatrixView x{v.data(), n, 2};
  const std::vector<std::int64_t> features{0}, targets{0};
  // lag 1 and 2, one fold each: train windows [0, 30), test [30, 40)
  const std::vector<std::int64_t> folds{0, 30, 30, 40, 0, 30, 30, 40};
  const auto mae = quilta::window::lag_regression_fold_mae(x, features, targets, 2, 1, folds, 1);
  ASSERT_EQ(mae.size(), 2u);
  for (std::size_t lag = 1; lag <= 2; ++lag) {
    Eigen::MatrixXd a(30, 1 + lag);
    Eigen::VectorXd y(30);
    for (std::size_t r = 0; r < 30; ++r) {
      a(r, 0) = 1.0;
      // Fold bounds count windows by their first row, so for lag 2 window 29 uses rows 29 and 30
      // and its target is row 31.
      for (std::size_t k = 0; k < lag; ++k) a(r, 1 + k) = v[(r + k) * 2];
      y(r) = v[(r + lag) * 2];
    }
    const Eigen::VectorXd beta = a.colPivHouseholderQr().solve(y);
    double sum = 0.0;
    // The coefficients from the training windows are applied unchanged to the ten test windows.
    for (std::size_t r = 30; r < 40; ++r) {
      double pred = beta(0);
      for (std::size_t k = 0; k < lag; ++k) pred += beta(1 + k) * v[(r + k) * 2];
      sum += std::abs(pred - v[(r + lag) * 2]);
    }
    EXPECT_NEAR(mae[lag - 1], sum / 10.0, 1e-10) << "lag " << lag;
  }
  // 50 rows and lag 1 give 49 windows, so a test end of 50 is one too many.
  const std::vector<std::int64_t> outside{0, 30, 30, 50};
  EXPECT_THROW(quilta::window::lag_regression_fold_mae(x, features, targets, 1, 1, outside, 1),
               std::out_of_range);
  // An empty training range is not an error; the error for that lag becomes NaN.
  const std::vector<std::int64_t> empty{0, 0, 30, 40};
  EXPECT_TRUE(std::isnan(
      quilta::window::lag_regression_fold_mae(x, features, targets, 1, 1, empty, 1)[0]));
}
