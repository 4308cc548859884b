// BATS and the vector-autoregressive forecaster: recursions, fits, state round trips and
// hostile state fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "quilta/engine/forecast/bats.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"
#include "quilta/engine/forecast/var.hpp"

using namespace quilta::engine::forecast;

namespace {
// Used as a missing observation, as a hostile real in saved states, and as a value the vector
// model must refuse.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Season of 12 and amplitude 3 on a slope of 0.05 a step, with unit noise. From the default offset
// of 20 the season alone reaches down to 17, so the values stay well above zero.
std::vector<double> seasonal(std::size_t n, unsigned seed, double offset = 20.0) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t)
    y[t] = offset + 3.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0) + 0.05 * t + e(g);
  return y;
}

// Two variables stored row by row: row t holds y1 at 2t and y2 at 2t + 1, and row 0 is zero. y1
// depends on both lags, y2 on its own alone, so one true coefficient is zero.
std::vector<double> var_rows(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(2 * n, 0.0);
  for (std::size_t t = 1; t < n; ++t) {
    y[2 * t] = 0.2 + 0.5 * y[2 * t - 2] + 0.2 * y[2 * t - 1] + e(g);
    y[2 * t + 1] = -0.1 + 0.3 * y[2 * t - 1] + e(g);
  }
  return y;
}

// Sets every field in turn to hostile values and calls `check` each time.
void visit_fields(ModelState& s, const std::function<void()>& check) {
  // The braces make the shift 64-bit; a plain int could not hold 1 << 40.
  const std::int64_t ints[] = {-1, 0, 1, 2, 3, 1000, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};
  const double reals[] = {kNaN, INFINITY, -1.0, 0.0, 0.5, 1e300};
  for (auto& v : s.ints) {
    // Putting the field back before moving on keeps one hostile field at a time. `check` must
    // neither throw nor resize these vectors, as `v` refers into them.
    const auto keep = v;
    for (auto x : ints) { v = x; check(); }
    v = keep;
  }
  for (auto& v : s.reals) {
    const auto keep = v;
    for (auto x : reals) { v = x; check(); }
    v = keep;
  }
  // The state is altered in place, so a `check` that reads the root state sees the changed child
  // within it.
  for (auto& c : s.children) visit_fields(c, check);
}
}  // namespace

TEST(ForecastBats, FilterForecastsFollowTheRecursionsWithoutNoise) {
  // A noiseless seasonal series continued by the filter: forecasts repeat the season.
  BatsFilter f;
  f.spec.alpha = 0.3;
  f.spec.periods = {4};
  f.spec.gammas = {0.1};
  // The level comes first, then the four season states: 10 + 1 = 11 is the first forecast, 10 - 1
  // = 9 the second.
  f.seed(std::vector<double>{10.0, 1.0, -1.0, 2.0, -2.0});
  const double expected[] = {11.0, 9.0, 12.0, 8.0};
  for (int h = 1; h <= 8; ++h) EXPECT_DOUBLE_EQ(f.forecast(h), expected[(h - 1) % 4]);
  // Each value equals its forecast, so the innovation is zero and no state is corrected.
  for (int t = 0; t < 8; ++t) EXPECT_DOUBLE_EQ(f.step(expected[t % 4]), 0.0);
  EXPECT_DOUBLE_EQ(f.variance_factor(1), 1.0);
  // h = 2: one level step of alpha; h = 5: the season's gamma adds to the fifth response.
  EXPECT_NEAR(f.variance_factor(2), 1.0 + 0.09, 1e-15);
  // Of the five earlier innovations four carry alpha alone (0.3 squared is 0.09); the one a whole
  // season back carries alpha + gamma = 0.4, squared 0.16. The total is 1.52.
  EXPECT_NEAR(f.variance_factor(6), 1.0 + 4 * 0.09 + 0.16, 1e-15);
}

TEST(ForecastBats, AlgorithmFitsSeasonAndRoundTrips) {
  const auto y = seasonal(400, 3);
  OnlinePredictor m(std::make_unique<BATSAlgorithm>(300, true));
  for (std::size_t t = 0; t < 350; ++t) m.updateModel(static_cast<std::int64_t>(t), y[t]);
  ASSERT_TRUE(m.isInitialized());
  EXPECT_NE(m.algorithm().describe().find("seasons=[12]"), std::string::npos) << m.algorithm().describe();
  EXPECT_NEAR(m.forecastAt(352), y[352], 4.0);
  const std::string text = serialize_model(m);
  auto back = deserialize_model(text);
  EXPECT_EQ(serialize_model(*back), text);
  // Both models take the same further values and are then compared exactly, so state lost in the
  // text would show as a difference.
  for (std::size_t t = 350; t < 360; ++t) {
    m.updateModel(static_cast<std::int64_t>(t), y[t]);
    back->updateModel(static_cast<std::int64_t>(t), y[t]);
  }
  EXPECT_EQ(back->forecastAt(370), m.forecastAt(370));
  EXPECT_EQ(back->boundsAt(370, 0.9), m.boundsAt(370, 0.9));
}

// In the first series each block of 12 is scaled as a whole, so spread grows in proportion to
// level and lambda belongs near 0. In the second only the level moves and the spread stays
// constant, so lambda belongs near 1.
TEST(ForecastBats, GuerreroPrefersTheLogForMultiplicativeSpread) {
  std::vector<double> y;
  for (int b = 0; b < 20; ++b)
    for (int j = 0; j < 12; ++j) y.push_back(std::exp(1.0 + 0.15 * b) * (1.0 + 0.3 * std::sin(j)));
  EXPECT_LT(guerrero_lambda(y, 12), 0.1);
  std::vector<double> flat;
  for (int b = 0; b < 20; ++b)
    for (int j = 0; j < 12; ++j) flat.push_back(10.0 + 2.0 * b + std::sin(j));
  EXPECT_GT(guerrero_lambda(flat, 12), 0.9);
}

TEST(ForecastVar, OrderFitAndForecastOfAKnownProcess) {
  const auto y = var_rows(3000, 5);
  VarModel m(0);
  m.updateMany(y, 2);
  EXPECT_EQ(m.getOrder(), 1);
  const auto& f = m.model();
  // Entry 2 * (1 + lagged variable) + equation holds a lag coefficient: 4 + 0 is y2's lag in y1's
  // equation.
  EXPECT_NEAR(f.params[2 + 0], 0.5, 0.05);   // y1 on its own lag
  EXPECT_NEAR(f.params[4 + 0], 0.2, 0.05);   // y1 on y2's lag
  EXPECT_NEAR(f.params[2 + 1], 0.0, 0.05);
  EXPECT_NEAR(f.params[4 + 1], 0.3, 0.05);
  const auto e1 = m.forecastErrors(1), e50 = m.forecastErrors(50);
  EXPECT_NEAR(e1[0], 1.0, 0.05);
  EXPECT_GT(e50[0], e1[0]);
  VarModel few(5);
  few.update(std::vector<double>{1.0, 2.0});
  // One row is too little for any order: the order reads -1 and the forecast is NaN, without an
  // exception.
  EXPECT_EQ(few.getOrder(), -1);
  EXPECT_TRUE(std::isnan(few.forecast(1)[0]));
  // The first row fixed the width at two. A missing value in a row is refused too, unlike in the
  // BATS models, which take NaN as unobserved.
  EXPECT_THROW(few.update(std::vector<double>{1.0}), std::invalid_argument);
  EXPECT_THROW(few.update(std::vector<double>{1.0, kNaN}), std::invalid_argument);
}

// Every field of saved states set to hostile values either loads into a working model or is
// refused with std::invalid_argument; nothing crashes.
TEST(ForecastBats, HostileStateFieldsAreRefusedOrHarmless) {
  const auto y = seasonal(200, 4);
  std::vector<std::unique_ptr<OnlinePredictor>> models;
  models.push_back(std::make_unique<OnlinePredictor>(std::make_unique<BATSAlgorithm>(120, true)));
  models.push_back(std::make_unique<OnlinePredictor>(std::make_unique<BATSAlgorithm>(500, false)));  // unfitted
  // 150 rows pass the training size of 120 but not 500, so both fitted and unfitted states are
  // visited. Rows 5, 28, 51 and so on are missing.
  for (auto& m : models)
    for (std::size_t t = 0; t < 150; ++t) m->updateModel(static_cast<std::int64_t>(t), t % 23 == 5 ? kNaN : y[t]);
  for (auto& m : models) {
    ModelState st = m->save();
    std::size_t loaded = 0, refused = 0;
    visit_fields(st, [&] {
      try {
        auto back = OnlinePredictor::load(st);
        ++loaded;
        back->forecastAt(160);
        back->boundsAt(160, 0.9);
        back->errorAt(155);
        // A jump of about 4.6e18 ticks. The forecast at 1e18 after it then asks for a time before
        // the newest value.
        back->updateModel(std::numeric_limits<std::int64_t>::max() / 2, 1.0);
        back->forecastAt(1e18);
      } catch (const std::invalid_argument&) {
        ++refused;
      }
    });
    // Both counts must be positive, or a loader that refuses everything, or accepts everything,
    // would pass.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(loaded, 0u);
  }
}

TEST(ForecastVar, HostileStateFieldsAreRefusedOrHarmless) {
  VarModel m(50);
  m.updateMany(var_rows(80, 6), 2);
  const std::string text = serialize_var(m);
  EXPECT_EQ(serialize_var(deserialize_var(text)), text);
  ModelState st = read_model_text(text);
  std::size_t loaded = 0, refused = 0;
  visit_fields(st, [&] {
    try {
      VarModel back = VarModel::load(st);
      ++loaded;
      back.forecast(3);
      back.forecastBounds(2, 0.9);
      // The row has the two values of the saved model's width.
      back.update(std::vector<double>{1.0, 2.0});
    } catch (const std::invalid_argument&) {
      ++refused;
    }
  });
  EXPECT_GT(refused, 0u);
  EXPECT_GT(loaded, 0u);
}
