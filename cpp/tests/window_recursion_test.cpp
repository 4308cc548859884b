/*
 * Tests the path from a residual series to multi-step forecasts: lagged values are laid out in
 * rows, incomplete rows are dropped, and a linear recursion runs over the rows that remain. The
 * recursion is compared with a plain rolling-window forecast written here as an independent
 * reference. The remaining cases use small literal inputs to fix the row layout, the treatment of
 * NaN and the size checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <vector>

#include "quilta/window/residual_recursion.hpp"

using quilta::window::MatrixView;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Forecasts of `horizon` values at times t, t+1, ... from the residuals before t, by rolling a
// window of residuals (newest first): each predicted residual enters at the front, the oldest
// leaves. Exogenous inputs are the values of row t.
std::vector<double> rolled_forecast(const std::vector<double>& r, const std::vector<double>& trend,
                                    const std::vector<double>& exo, std::size_t t, std::size_t lags,
                                    const std::vector<double>& coef, double intercept,
                                    std::size_t horizon) {
  std::deque<double> window;
  // Needs t >= lags, since the oldest value read is r[t - lags]; lags must also be at least 1 for
  // the pop below.
  for (std::size_t j = 1; j <= lags; ++j) window.push_back(r[t - j]);
  std::vector<double> out;
  for (std::size_t i = 0; i < horizon; ++i) {
    double pred = intercept;
    for (std::size_t j = 0; j < lags; ++j) pred += coef[j] * window[j];
    // The single exogenous weight sits after the lag weights. The first step reads row t and later
    // steps read row t + 1, so t + 1 must exist when horizon exceeds 1.
    if (!exo.empty()) pred += coef[lags] * exo[i == 0 ? t : t + 1];
    // The trend is added only to the output; the window keeps the bare residual, because the lag
    // weights apply to residuals.
    out.push_back(pred + trend[t + i]);
    window.pop_back();
    window.push_front(pred);
  }
  return out;
}

}  // namespace

TEST(LagMatrix, RowsHoldTheLatestValuesFirst) {
  const std::vector<double> x{1, 2, 3, 4};
  const auto m = quilta::window::lag_matrix(x, 3);
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m[0], 1);
  // Row 0 has no earlier values, so its two older lags are NaN.
  EXPECT_TRUE(std::isnan(m[1]) && std::isnan(m[2]));
  EXPECT_EQ(m[3], 2);
  EXPECT_EQ(m[4], 1);
  EXPECT_TRUE(std::isnan(m[5]));
  EXPECT_EQ((std::vector<double>(m.begin() + 9, m.end())), (std::vector<double>{4, 3, 2}));
  EXPECT_THROW(quilta::window::lag_matrix(x, 0), std::invalid_argument);
}

TEST(ResidualModelRows, SkipsIncompleteRowsAndReadsTheNextExogenousRow) {
  const std::vector<double> r{0, 1, 2, kNaN, 4, 5, 6, 7};
  // Exogenous column: 10 * row, missing in row 6.
  std::vector<double> e{0, 10, 20, 30, 40, 50, kNaN, 70};
  const MatrixView exo{e.data(), 8, 1};
  const auto rows = quilta::window::residual_model_rows(r, 2, exo);
  // Row 1: lags (1, 0), next exo 20. Rows 3, 4 hold the NaN in their lags, row 5 has a missing
  // next exo value, row 7 has no next row.
  EXPECT_EQ(rows.width, 3u);
  // Row 0 is absent too, because its second lag would lie before the series.
  EXPECT_EQ(rows.rows, (std::vector<std::int64_t>{1, 2, 6}));
  EXPECT_EQ(rows.features, (std::vector<double>{1, 0, 20, 2, 1, 30, 6, 5, 70}));

  const MatrixView none{e.data(), 8, 0};
  const auto plain = quilta::window::residual_model_rows(r, 2, none);
  // With zero exogenous columns only the lags matter, so rows 5 and 7 are kept as well.
  EXPECT_EQ(plain.rows, (std::vector<std::int64_t>{1, 2, 5, 6, 7}));

  // Four exogenous rows cannot cover eight residuals.
  const MatrixView short_exo{e.data(), 4, 1};
  EXPECT_THROW(quilta::window::residual_model_rows(r, 2, short_exo), std::invalid_argument);
}

TEST(LinearResidualRecursion, MatchesRolledForecastFromEveryOrigin) {
  const std::size_t n = 40, lags = 3, horizon = 4;
  // The last origin is 38 and reaches trend index 41, within the 43 values allocated.
  std::vector<double> r(n), trend(n + horizon - 1), e(n);
  for (std::size_t i = 0; i < trend.size(); ++i) trend[i] = 2.0 + 0.3 * i - 0.002 * i * i;
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = std::sin(0.7 * i) + 0.1 * std::cos(2.3 * i);
    e[i] = std::cos(0.4 * i);
  }
  // Three lag weights, newest first, then the exogenous weight.
  const std::vector<double> coef{0.6, -0.2, 0.1, 0.5};
  const double intercept = 0.05;
  const MatrixView exo{e.data(), n, 1};
  const auto rows = quilta::window::residual_model_rows(r, lags, exo);
  const MatrixView features{rows.features.data(), rows.rows.size(), rows.width};
  const auto out = quilta::window::linear_residual_recursion(features, rows.rows, trend, coef,
                                                             intercept, lags, horizon);
  // The first row yields no forecast of its own. Rows 2 to 38 are complete, so 37 rows give 36
  // origins of 4 values each.
  ASSERT_EQ(out.size(), (rows.rows.size() - 1) * horizon);
  for (std::size_t p = 1; p < rows.rows.size(); ++p) {
    const auto t = static_cast<std::size_t>(rows.rows[p]);
    const auto want = rolled_forecast(r, trend, e, t, lags, coef, intercept, horizon);
    for (std::size_t i = 0; i < horizon; ++i) {
      // Block p - 1 belongs to the origin at rows[p]. The tolerance allows for rounding that
      // differs with the order of the sums.
      EXPECT_NEAR(out[(p - 1) * horizon + i], want[i], 1e-12) << "origin " << t << " step " << i;
    }
  }
}

TEST(LinearResidualRecursion, CheckedSizes) {
  const std::vector<double> r{1, 2, 3, 4, 5};
  const MatrixView none{r.data(), 5, 0};
  const auto rows = quilta::window::residual_model_rows(r, 2, none);
  const MatrixView f{rows.features.data(), rows.rows.size(), rows.width};
  const std::vector<double> trend(5, 0.0), coef{1.0, 0.0}, short_coef{1.0};
  // Rows 1 to 4 are complete, which leaves three origins with one value each.
  EXPECT_EQ(quilta::window::linear_residual_recursion(f, rows.rows, trend, coef, 0, 2, 1).size(),
            3u);
  // Origin 4 with horizon 2 would need trend[5], one past the end.
  EXPECT_THROW(quilta::window::linear_residual_recursion(f, rows.rows, trend, coef, 0, 2, 2),
               std::out_of_range);
  EXPECT_THROW(quilta::window::linear_residual_recursion(f, rows.rows, trend, short_coef, 0, 2, 1),
               std::invalid_argument);
  // Three lags do not fit in rows that are two features wide.
  EXPECT_THROW(quilta::window::linear_residual_recursion(f, rows.rows, trend, coef, 0, 3, 1),
               std::invalid_argument);
  // A single row leaves no origin, so the result is empty even with horizon 3.
  const MatrixView one{rows.features.data(), 1, rows.width};
  EXPECT_TRUE(quilta::window::linear_residual_recursion(
                  one, std::vector<std::int64_t>{rows.rows[0]}, trend, coef, 0, 2, 3)
                  .empty());
}
