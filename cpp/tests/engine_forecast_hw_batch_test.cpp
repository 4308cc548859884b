// Holt-Winters fitted on a whole batch: a multiplicative season on values at or below zero, and a
// detected season on a batch shorter than twice the picker's bound.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"
#include "quilta/engine/forecast/period_picker.hpp"

#include "forecast_test_series.hpp"

using namespace quilta::engine::forecast;

namespace {

// Monthly data: level 100, slope 0.5, a twelve-month season of +-10 and unit noise.
std::vector<double> monthly(std::size_t n, unsigned seed) { return quilta_test::seasonal_line(n, 12, seed); }

std::vector<double> random_walk(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(n);
  double level = 50.0;
  for (double& v : y) v = (level += e(g));
  return y;
}

std::vector<std::int64_t> ticks(std::size_t n, std::int64_t from = 0) {
  std::vector<std::int64_t> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = from + static_cast<std::int64_t>(i);
  return t;
}

std::vector<double> head(const std::vector<double>& y, std::size_t n) { return {y.begin(), y.begin() + n}; }

const HWFilter& filter_of(const OnlinePredictor& model) {
  return dynamic_cast<const HWSAlgorithm&>(model.algorithm()).filter();
}

double mae_ahead(const OnlinePredictor& model, const std::vector<double>& truth, std::size_t from, std::size_t h) {
  double acc = 0.0;
  for (std::size_t i = 0; i < h; ++i) acc += std::abs(model.forecastAt(static_cast<double>(from + i)) - truth[from + i]);
  return acc / static_cast<double>(h);
}

HWSettings given_season(bool multiplicative) {
  return HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(2).setMultiplicative(multiplicative).settings();
}

HWSettings detected_season(std::int64_t bound, std::int64_t seasons = 2, bool multiplicative = false) {
  return HWSAlgorithmBuilder()
      .setPeriodPicker(RegularFFTPeriodPicker())
      .setMaxSamplesPerSeason(bound)
      .setTrainingSeasonCount(seasons)
      .setMultiplicative(multiplicative)
      .settings();
}

}  // namespace

TEST(ForecastHoltWintersBatch, AMultiplicativeSeasonOnAValueAtOrBelowZeroIsFittedAdditive) {
  const auto y = monthly(132, 11);
  for (const double bad : {0.0, -1.0}) {
    SCOPED_TRACE(bad);
    auto z = y;
    z[70] = bad;
    const auto train = head(z, 120);
    OnlinePredictor batch(std::make_unique<HWSAlgorithm>(given_season(true)));
    batch.updateMany(ticks(120), train);
    ASSERT_TRUE(batch.isInitialized());
    EXPECT_EQ(filter_of(batch).m, 12);
    EXPECT_FALSE(filter_of(batch).multiplicative);
    const std::string value = bad == 0.0 ? "0" : "-1";
    EXPECT_NE(batch.toString().find("additive season: data <= 0, the first " + value +
                                    " at position 70 of the 120 training values"),
              std::string::npos)
        << batch.toString();
    // The fit is the additive model's on the same values.
    OnlinePredictor additive(std::make_unique<HWSAlgorithm>(given_season(false)));
    additive.updateMany(ticks(120), train);
    for (double at : {120.0, 125.0, 131.0}) EXPECT_EQ(batch.forecastAt(at), additive.forecastAt(at));
    // No worse than the multiplicative fit on the first two seasons (all positive) that a model
    // given those values first makes, the rest filtered.
    OnlinePredictor first(std::make_unique<HWSAlgorithm>(given_season(true)));
    first.updateMany(ticks(24), head(train, 24));
    ASSERT_TRUE(filter_of(first).multiplicative);
    first.updateMany(ticks(96, 24), std::vector<double>(train.begin() + 24, train.end()));
    EXPECT_LE(mae_ahead(batch, y, 120, 12), mae_ahead(first, y, 120, 12));
    // Later positive values are filtered as any other.
    batch.updateMany(ticks(12, 120), std::vector<double>(y.begin() + 120, y.end()));
    EXPECT_TRUE(std::isfinite(batch.forecastAt(140.0)));
  }
  // One value at a time the model no longer gives up on a zero in its first two seasons.
  auto z = y;
  z[5] = 0.0;
  OnlinePredictor single(std::make_unique<HWSAlgorithm>(given_season(true)));
  for (std::size_t i = 0; i < 23; ++i) single.updateModel(static_cast<std::int64_t>(i), z[i]);
  EXPECT_FALSE(single.isInitialized());
  EXPECT_EQ(single.trainingValuesNeeded(), 24);
  single.updateModel(23, z[23]);
  ASSERT_TRUE(single.isInitialized());
  EXPECT_FALSE(filter_of(single).multiplicative);
  EXPECT_NE(single.toString().find("the first 0 at position 5 of the 24 training values"), std::string::npos);
  // Positive values keep the multiplicative season and the description has no note.
  OnlinePredictor clean(std::make_unique<HWSAlgorithm>(given_season(true)));
  clean.updateMany(ticks(120), head(y, 120));
  ASSERT_TRUE(clean.isInitialized());
  EXPECT_TRUE(filter_of(clean).multiplicative);
  EXPECT_EQ(clean.toString().find("additive season"), std::string::npos);
  // A reset model forgets the note of its last fit.
  single.resetModel();
  single.updateMany(ticks(120), head(y, 120));
  EXPECT_TRUE(filter_of(single).multiplicative);
  EXPECT_EQ(single.toString().find("additive season"), std::string::npos);
}

TEST(ForecastHoltWintersBatch, ADetectedSeasonOnADataSetAtOrBelowZeroNamesTheValue) {
  auto y = monthly(120, 12);
  y[33] = -2.5;
  OnlinePredictor batch(std::make_unique<HWSAlgorithm>(detected_season(-1, 2, true)));
  batch.updateMany(ticks(120), y);
  ASSERT_TRUE(batch.isInitialized());
  EXPECT_EQ(filter_of(batch).m, 12);
  EXPECT_FALSE(filter_of(batch).multiplicative);
  EXPECT_NE(batch.toString().find("additive season: data <= 0, the first -2.5 at position 33 of the 120 training values"),
            std::string::npos)
      << batch.toString();
}

TEST(ForecastHoltWintersBatch, ADetectedSeasonBatchIsFittedAtItsEndWithoutWaitingForTheBound) {
  struct Case {
    const char* name;
    std::vector<double> y;
    int season;
  };
  const std::vector<Case> cases = {
      {"walk 192", random_walk(192, 3), 0}, {"walk 441", random_walk(441, 4), 0}, {"monthly 441", monthly(441, 5), 12}};
  for (const std::int64_t bound : {std::int64_t{0}, std::int64_t{-1}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", bound " + std::to_string(bound));
      OnlinePredictor batch(std::make_unique<HWSAlgorithm>(detected_season(bound)));
      batch.updateMany(ticks(c.y.size()), c.y);
      ASSERT_TRUE(batch.isInitialized()) << batch.toString();
      EXPECT_EQ(filter_of(batch).m, c.season);
      if (c.season == 0) {
        // Without a season found, the fit is the one without a season on the whole batch.
        HWSAlgorithm none(HWSAlgorithmBuilder().setSamplesPerSeason(0).settings());
        ASSERT_TRUE(none.try_fit(c.y));
        EXPECT_EQ(filter_of(batch).p.alpha, none.filter().p.alpha);
        EXPECT_EQ(filter_of(batch).p.beta, none.filter().p.beta);
      }
      EXPECT_TRUE(std::isfinite(batch.forecastAt(static_cast<double>(c.y.size()) + 5.0)));
    }
  }
  // With a bound given, a batch shorter than its training seasons is fitted at its end as well.
  const auto walk = random_walk(100, 6);
  OnlinePredictor bounded(std::make_unique<HWSAlgorithm>(detected_season(60, 4)));
  bounded.updateMany(ticks(walk.size()), walk);
  ASSERT_TRUE(bounded.isInitialized());
  EXPECT_EQ(filter_of(bounded).m, 0);
  // A batch below the first try's 16 values waits for them; the next batch is fitted on all.
  OnlinePredictor small(std::make_unique<HWSAlgorithm>(detected_season(-1)));
  small.updateMany(ticks(10), head(walk, 10));
  EXPECT_FALSE(small.isInitialized());
  EXPECT_EQ(small.trainingValuesNeeded(), 16);
  small.updateMany(ticks(90, 10), std::vector<double>(walk.begin() + 10, walk.end()));
  EXPECT_TRUE(small.isInitialized());
  // One value at a time each try is the fit of a batch of the values in hand: 16 values of a
  // walk show no season, and the model fits without one, provisionally, as one call of those 16
  // values does (it used to wait for 32, and for ever where no season showed).
  OnlinePredictor single(std::make_unique<HWSAlgorithm>(detected_season(-1)));
  OnlinePredictor sixteen(std::make_unique<HWSAlgorithm>(detected_season(-1)));
  for (std::size_t i = 0; i < 16; ++i) single.updateModel(static_cast<std::int64_t>(i), walk[i]);
  sixteen.updateMany(ticks(16), head(walk, 16));
  ASSERT_TRUE(single.isInitialized());
  EXPECT_EQ(filter_of(single).m, 0);
  EXPECT_TRUE(dynamic_cast<const HWSAlgorithm&>(single.algorithm()).provisional());
  for (double at : {16.0, 20.0}) EXPECT_EQ(single.forecastAt(at), sixteen.forecastAt(at));
}
