// Missing values in the training data of the forecasting models: unobserved in the fit, and
// prediction-only steps when the fitted model is replayed over them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/bats.hpp"
#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"

using namespace quilta::engine::forecast;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Monthly data: a trend, a twelve-month season and unit noise, `extra` values beyond n kept as
// the truth of the forecasts.
std::vector<double> monthly(std::size_t n, unsigned seed, std::size_t extra = 12) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(n + extra);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = 50.0 + 0.3 * static_cast<double>(i) + 8.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 12.0) +
           e(g);
  return y;
}

// A trend of 0.2 a step with AR(1) noise (coefficient 0.8, unit innovations).
std::vector<double> trend_ar1(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(n);
  double noise = 0.0;
  for (std::size_t i = 0; i < n; ++i) y[i] = 10.0 + 0.2 * static_cast<double>(i) + (noise = 0.8 * noise + e(g));
  return y;
}

std::vector<std::int64_t> ticks(std::size_t n) {
  std::vector<std::int64_t> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::int64_t>(i);
  return t;
}

using Make = std::function<std::unique_ptr<Algorithm>(std::size_t)>;

// The mean absolute error of the forecasts of times n..n+11 of a model given `train` (times
// 0..train.size()-1) in one batch; NaN when it does not initialise.
double batch_mae(const Make& make, const std::vector<double>& train, const std::vector<double>& truth, std::size_t n) {
  OnlinePredictor m(make(train.size()));
  m.updateMany(ticks(train.size()), train);
  if (!m.isInitialized()) return kNaN;
  double acc = 0.0;
  for (std::size_t h = 0; h < 12; ++h) acc += std::abs(m.forecastAt(static_cast<double>(n + h)) - truth[n + h]);
  return acc / 12.0;
}

std::unique_ptr<Algorithm> hw_given(std::size_t) {
  return std::make_unique<HWSAlgorithm>(
      HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(2).settings());
}
// BATS given a training sample count of the whole batch.
std::unique_ptr<Algorithm> bats_counted(std::size_t n) {
  return std::make_unique<BATSAlgorithm>(static_cast<std::int64_t>(n), false);
}
std::unique_ptr<Algorithm> arima_derived(std::size_t) { return std::make_unique<RegularARIMAAlgorithm>(ArimaSettings{}); }

struct Road {
  const char* name;
  Make make;
};
const Road kRoads[] = {{"holt-winters", hw_given}, {"bats", bats_counted}, {"arima", arima_derived}};
}  // namespace

TEST(ForecastGaps, AMissingTailForecastsLikeTheObservedValuesAlone) {
  // 120 months of which the last k are missing, against the 120 - k observed ones given alone:
  // filled with the last value and fitted as observed, 6 to 8 missing months put Holt-Winters
  // and BATS several times off.
  constexpr std::size_t n = 120;
  for (const auto& road : kRoads) {
    for (unsigned seed : {1u, 2u}) {
      const auto y = monthly(n, seed);
      for (std::size_t k = 1; k <= 12; ++k) {
        std::vector<double> tail(y.begin(), y.begin() + n), observed(y.begin(), y.begin() + (n - k));
        std::fill(tail.end() - static_cast<std::ptrdiff_t>(k), tail.end(), kNaN);
        // BATS counts its training values: the batch with the tail trains on all n entries,
        // the observed values alone on n - k.
        const double with_tail = batch_mae(road.make, tail, y, n);
        const double alone = batch_mae(road.make, observed, y, n);
        ASSERT_TRUE(std::isfinite(alone)) << road.name << " seed " << seed << " k " << k;
        EXPECT_LE(with_tail, 1.5 * alone) << road.name << " seed " << seed << " k " << k << ": " << with_tail
                                          << " against " << alone;
      }
    }
  }
}

TEST(ForecastGaps, AnInnerGapForecastsLikeTheCompleteSeries) {
  // A year missing in the middle of ten, over five series: Holt-Winters and BATS on the monthly
  // series, ARIMA on its own kind (a trend with AR(1) noise). Filled with a line and fitted as
  // observed, the gap put Holt-Winters and BATS about twice as far off.
  constexpr std::size_t n = 120;
  for (const auto& road : kRoads) {
    const bool arima = std::string(road.name) == "arima";
    double with_gap = 0.0, complete = 0.0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
      const auto y = arima ? trend_ar1(n + 12, seed) : monthly(n, seed);
      std::vector<double> clean(y.begin(), y.begin() + n), gap = clean;
      std::fill(gap.begin() + 60, gap.begin() + 72, kNaN);
      with_gap += batch_mae(road.make, gap, y, n) / 5.0;
      complete += batch_mae(road.make, clean, y, n) / 5.0;
    }
    ASSERT_TRUE(std::isfinite(complete)) << road.name;
    EXPECT_LE(with_gap, 1.5 * complete) << road.name << ": " << with_gap << " against " << complete;
  }
}

TEST(ForecastGaps, MissingValuesAreNeitherScoredNorCorrectedOn) {
  // The fit's one-step errors are those of observed values: a model given a missing tail holds
  // as many realised errors as the observed values give, and its state is carried across the
  // tail by prediction alone, so its forecasts from the end of the tail are those of the
  // observed values' model further ahead.
  const auto y = monthly(120, 4);
  std::vector<double> tail(y.begin(), y.begin() + 120), observed(y.begin(), y.begin() + 114);
  std::fill(tail.begin() + 114, tail.end(), kNaN);
  OnlinePredictor with_tail(hw_given(0)), alone(hw_given(0));
  with_tail.updateMany(ticks(120), tail);
  alone.updateMany(ticks(114), observed);
  ASSERT_TRUE(with_tail.isInitialized());
  ASSERT_TRUE(alone.isInitialized());
  const auto& a = dynamic_cast<const HWSAlgorithm&>(with_tail.algorithm()).filter();
  const auto& b = dynamic_cast<const HWSAlgorithm&>(alone.algorithm()).filter();
  EXPECT_NEAR(a.p.alpha, b.p.alpha, 1e-6);
  EXPECT_NEAR(a.p.gamma, b.p.gamma, 1e-6);
  for (double t : {120.0, 125.0, 131.0}) EXPECT_NEAR(with_tail.forecastAt(t), alone.forecastAt(t), 1e-6) << t;
  EXPECT_NEAR(with_tail.sigma1(), alone.sigma1(), 1e-6);
}

TEST(ForecastGaps, TheFitsReadMissingValuesAsUnobserved) {
  // The kernels: an ARMA fit leaves missing values out of its sums (the exact likelihood of the
  // observed values), a BATS structure counts only the observed innovations, and the
  // least-squares states of Holt-Winters count observed values per state.
  std::mt19937_64 g(9);
  std::normal_distribution<double> e;
  std::vector<double> w(300);
  double prev = 0.0;
  for (auto& v : w) v = prev = 0.6 * prev + e(g);
  std::vector<double> holed = w;
  for (std::size_t i = 40; i < 300; i += 37) holed[i] = kNaN;
  ArimaFit full, part;
  ASSERT_TRUE(fit_arma(w, 1, 0, false, full));
  ASSERT_TRUE(fit_arma(holed, 1, 0, false, part));
  EXPECT_NEAR(part.phi[0], full.phi[0], 0.05);
  EXPECT_NEAR(part.loglik, arma_loglik(holed, 0.0, part.phi, {}, part.sigma2), 1e-9);
  // A tail of missing values adds nothing to the likelihood: the same fit as without it.
  std::vector<double> tail = w;
  tail.insert(tail.end(), 20, kNaN);
  ArimaFit with_tail;
  ASSERT_TRUE(fit_arma(tail, 1, 0, false, with_tail));
  EXPECT_NEAR(with_tail.phi[0], full.phi[0], 1e-6);
  EXPECT_NEAR(with_tail.loglik, full.loglik, 1e-6);
  EXPECT_NEAR(with_tail.aicc, full.aicc, 1e-6);

  const auto y = monthly(96, 5, 0);
  std::vector<double> y_tail = y;
  y_tail.insert(y_tail.end(), 10, kNaN);
  BatsSpec s;
  s.periods = {12};
  s.gammas = {0.05};
  BatsFilter f_full, f_tail;
  const double aic_full = fit_bats_structure(y, s, 1.0, f_full), aic_tail = fit_bats_structure(y_tail, s, 1.0, f_tail);
  ASSERT_TRUE(std::isfinite(aic_full));
  EXPECT_NEAR(aic_tail, aic_full, 1e-6 * std::abs(aic_full));
  EXPECT_NEAR(f_tail.spec.alpha, f_full.spec.alpha, 1e-6);

  HWFilter hw;
  hw.m = 12;
  hw.p = {0.3, 0.05, 0.1, 1.0};
  std::vector<double> sparse(y.begin(), y.begin() + 84);
  for (std::size_t i = 0; i < sparse.size(); i += 2) sparse[i] = kNaN;  // 42 observed for 14 states
  EXPECT_FALSE(hw_least_squares_states(sparse, 0, hw));
  std::vector<double> dense(y.begin(), y.end());
  dense[50] = kNaN;
  EXPECT_TRUE(hw_least_squares_states(dense, 0, hw));
}

TEST(ForecastGaps, BatsWithFewObservedTrainingValuesKeepsTryingAndFitsNoSlopeToThem) {
  // The eight training values of BATS (a size <= 0) hold one to three observed values, then
  // observed values follow one at a time. With one, the model never stops trying; with two or
  // three, no trend is fitted to them, as to two or three complete values: a slope through two
  // points ran on through the missing values and every later one, to ten times the data.
  const auto y = monthly(480, 3, 0);
  for (std::size_t lead : {1u, 2u, 3u}) {
    // The first fit is made on the few values; the estimates made as the history grows learn
    // from the later ones.
    OnlinePredictor m(std::make_unique<BATSAlgorithm>(0, false));
    std::string first_fit;
    for (std::size_t i = 0; i < 440; ++i) {
      m.updateModel(static_cast<std::int64_t>(i), i >= 40 || i < lead ? y[i] : kNaN);
      if (m.isInitialized() && first_fit.empty()) first_fit = m.toString();
    }
    EXPECT_TRUE(m.isInitialized()) << lead << " observed: " << m.toString();
    if (lead == 1) continue;
    EXPECT_NE(first_fit.find("trend=no"), std::string::npos) << lead << " observed: " << first_fit;
    for (std::size_t h = 0; h < 12; ++h) {
      const double f = m.forecastAt(static_cast<double>(440 + h));
      EXPECT_TRUE(f > 0.0 && f < 250.0) << lead << " observed, h " << h << ": " << f;
    }
  }
}

TEST(ForecastGaps, ForcedArimaInitialisesWhenNoDifferenceIsObserved) {
  // Every other value missing: no first difference is observed, so no order can be fitted, and
  // the forced model falls back to a random walk with drift, as it promises.
  const auto y = trend_ar1(200, 4);
  std::vector<double> sparse = y;
  for (std::size_t i = 1; i < sparse.size(); i += 2) sparse[i] = kNaN;
  ArimaSettings s;
  s.force_model = true;
  s.d = 1;
  OnlinePredictor m(std::make_unique<RegularARIMAAlgorithm>(s));
  m.updateMany(ticks(sparse.size()), sparse);
  ASSERT_TRUE(m.isInitialized()) << m.toString();
  EXPECT_NEAR(m.forecastAt(200.0), y[198] + 0.2 * 2, 5.0);
}

TEST(ForecastGaps, ArimaOnEvenlySpacedGapsFitsTheBridgedValues) {
  // Every other value missing, or two of three: too few observed differences (none) for any
  // order. Every third or fifth: fewer than identify the orders, or barely. The model is fitted
  // on the values with each gap bridged by a line, as the values in hand allow, rather than
  // staying uninitialised or fitting a flat walk to the few differences left: the 12 forecasts
  // of the monthly series (noise 1, season 8) stay within 7 of its truth on average.
  const auto y = monthly(144, 3);
  const std::vector<std::pair<std::size_t, std::size_t>> patterns = {{2, 1}, {3, 2}, {3, 1}};  // (every, missing)
  for (const auto& [every, missing] : patterns) {
    std::vector<double> sparse(y.begin(), y.begin() + 144);
    for (std::size_t i = 0; i < sparse.size(); ++i)
      if (i % every >= every - missing) sparse[i] = kNaN;
    OnlinePredictor m(arima_derived(0));
    m.updateMany(ticks(sparse.size()), sparse);
    ASSERT_TRUE(m.isInitialized()) << every << "/" << missing << ": " << m.toString();
    double mae = 0.0;
    for (std::size_t h = 0; h < 12; ++h) mae += std::abs(m.forecastAt(static_cast<double>(144 + h)) - y[144 + h]) / 12.0;
    EXPECT_LT(mae, 7.0) << every << "/" << missing << ": " << m.toString();
  }
}

TEST(ForecastGaps, HoltWintersCountsItsTrainingValuesObserved) {
  // Two to sixteen observed values then missing ones to 144 entries: fewer observed values than
  // the 24 the season and its two training seasons ask for. The model waits for the values it
  // lacks (no fit on a few values carried over the gaps), and fits once they come. A run of
  // missing rows as long as the training size marks the few values before it, which are left out
  // once the values after the run reach the training size: the model is then the one given only
  // those values.
  const auto y = monthly(300, 5, 0);
  for (std::size_t lead : {2u, 10u, 16u}) {
    std::vector<double> sparse(y.begin(), y.begin() + 144);
    std::fill(sparse.begin() + static_cast<std::ptrdiff_t>(lead), sparse.end(), kNaN);
    OnlinePredictor m(hw_given(0));
    m.updateMany(ticks(sparse.size()), sparse);
    EXPECT_FALSE(m.isInitialized()) << lead << ": " << m.toString();
    EXPECT_EQ(m.trainingValuesNeeded(), 24) << lead;
    OnlinePredictor alone(hw_given(0));
    for (std::size_t i = 144; i < 260; ++i) {
      m.updateModel(static_cast<std::int64_t>(i), y[i]);
      alone.updateModel(static_cast<std::int64_t>(i), y[i]);
    }
    ASSERT_TRUE(m.isInitialized()) << lead;
    for (std::size_t h = 0; h < 12; ++h) {
      EXPECT_TRUE(std::isfinite(m.forecastAt(static_cast<double>(260 + h)))) << lead;
      EXPECT_EQ(m.forecastAt(static_cast<double>(260 + h)), alone.forecastAt(static_cast<double>(260 + h))) << lead;
    }
  }
  // With the season detected, the first try asks for 16 observed values.
  for (std::size_t lead : {2u, 10u}) {
    std::vector<double> sparse(y.begin(), y.begin() + 120);
    std::fill(sparse.begin() + static_cast<std::ptrdiff_t>(lead), sparse.end(), kNaN);
    OnlinePredictor m(std::make_unique<HWSAlgorithm>(
        HWSAlgorithmBuilder().setPeriodPicker(RegularFFTPeriodPicker()).setTrainingSeasonCount(2).settings()));
    m.updateMany(ticks(sparse.size()), sparse);
    EXPECT_FALSE(m.isInitialized()) << "detected, " << lead << ": " << m.toString();
    EXPECT_GE(m.trainingValuesNeeded(), 0) << "detected, " << lead;
  }
}

TEST(ForecastGaps, AHeldOutSpanWithNoObservedValueScoresTheTrainingValues) {
  // Six values held out, and the last 6 or 12 of 120 missing: the held-out score had no value
  // and the model gave up for good. It scores the training values' one-step errors instead.
  const auto y = monthly(120, 6);
  for (std::size_t k : {6u, 12u}) {
    std::vector<double> tail(y.begin(), y.begin() + 120);
    std::fill(tail.end() - static_cast<std::ptrdiff_t>(k), tail.end(), kNaN);
    OnlinePredictor m(std::make_unique<HWSAlgorithm>(
        HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(2).setNumHeldOut(6).settings()));
    m.updateMany(ticks(120), tail);
    ASSERT_TRUE(m.isInitialized()) << k << ": " << m.toString();
    double mae = 0.0;
    for (std::size_t h = 0; h < 12; ++h) mae += std::abs(m.forecastAt(static_cast<double>(120 + h)) - y[120 + h]) / 12.0;
    EXPECT_LT(mae, 3.0) << k << ": " << m.toString();
  }
}

TEST(ForecastGaps, TrainingSizesCountRowsGiven) {
  // A training size of every row given (Holt-Winters over all twelve seasons, BATS and ARIMA
  // given 144): one missing row, or 24 before the first observed one, never made the size of
  // observed values; the size counts rows, and the fit is made on the observed values (from
  // the first observed one: ARIMA after 24 missing rows fits as given the 120 rows from there,
  // a sample that identifies its orders worse).
  const auto y = monthly(144, 7);
  const Make models[] = {
      [](std::size_t) {
        return std::make_unique<HWSAlgorithm>(
            HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(12).settings());
      },
      bats_counted,
      [](std::size_t n) {
        ArimaSettings s;
        s.min_training_data = static_cast<std::int64_t>(n);
        return std::make_unique<RegularARIMAAlgorithm>(s);
      }};
  for (const auto& make : models)
    for (const std::vector<std::size_t>& holes : {std::vector<std::size_t>{50}, std::vector<std::size_t>{143}}) {
      for (bool batch : {true, false}) {
        std::vector<double> train(y.begin(), y.begin() + 144);
        for (std::size_t i : holes) train[i] = kNaN;
        if (holes.size() == 1 && holes[0] == 143) std::fill(train.begin(), train.begin() + 24, kNaN);
        OnlinePredictor m(make(144));
        if (batch) {
          m.updateMany(ticks(144), train);
        } else {
          for (std::size_t i = 0; i < 144; ++i) m.updateModel(static_cast<std::int64_t>(i), train[i]);
        }
        ASSERT_TRUE(m.isInitialized()) << batch << ": " << m.toString();
        double mae = 0.0;
        for (std::size_t h = 0; h < 12; ++h) mae += std::abs(m.forecastAt(static_cast<double>(144 + h)) - y[144 + h]) / 12.0;
        if (m.algorithm().kind() == "arima" && holes[0] == 143) {
          OnlinePredictor from_first(make(120));
          for (std::size_t i = 24; i < 144; ++i) from_first.updateModel(static_cast<std::int64_t>(i), train[i]);
          for (std::size_t h = 0; h < 12; ++h)
            EXPECT_EQ(m.forecastAt(static_cast<double>(144 + h)), from_first.forecastAt(static_cast<double>(144 + h)));
          continue;
        }
        EXPECT_LT(mae, 3.0) << batch << ": " << m.toString();
      }
    }
  // A model waits where its observed values are too few for what it estimates: one value in
  // 100 rows fits no ARIMA (a fit on the value carried over the rows).
  ArimaSettings s;
  s.min_training_data = 100;
  OnlinePredictor m(std::make_unique<RegularARIMAAlgorithm>(s));
  std::vector<double> one(100, kNaN);
  one.back() = 1.0;
  m.updateMany(ticks(100), one);
  EXPECT_FALSE(m.isInitialized()) << m.toString();
}

TEST(ForecastGaps, SeasonPositionsNeverObservedTakeTheirNeighboursStates) {
  // Every third month missing: four months of the year are never observed, and their season
  // states were never estimated (forecast at the level, most of the swing of 8 off). They take
  // the states of the observed months beside them.
  const auto y = monthly(144, 8);
  std::vector<double> train(y.begin(), y.begin() + 144);
  for (std::size_t i = 2; i < 144; i += 3) train[i] = kNaN;
  const Make models[] = {hw_given, bats_counted};
  for (const auto& make : models) {
    OnlinePredictor m(make(144));
    m.updateMany(ticks(144), train);
    ASSERT_TRUE(m.isInitialized()) << m.toString();
    for (std::size_t h = 0; h < 12; ++h)
      EXPECT_LT(std::abs(m.forecastAt(static_cast<double>(144 + h)) - y[144 + h]), 3.0) << h << ": " << m.toString();
  }
  // The helper: an unseen position between two observed ones takes their mean; all observed,
  // nothing changes.
  std::vector<double> season{1.0, 5.0, 3.0, 7.0};
  const std::vector<double> obs{1.0, kNaN, 1.0, 1.0, 1.0, kNaN};
  fill_unseen_season(obs, 0, season);
  EXPECT_EQ(season, (std::vector<double>{1.0, 2.0, 3.0, 7.0}));
  const std::vector<double> all{1.0, 1.0, 1.0, 1.0};
  fill_unseen_season(all, 1, season);
  EXPECT_EQ(season, (std::vector<double>{1.0, 2.0, 3.0, 7.0}));
}

TEST(ForecastGaps, ADetectedSeasonFedInCallsSearchesOn) {
  // Calls of 20 values: the first call's fit at its end has no season to show (20 values show
  // none over two seasons) and was final. It is provisional: later calls search on, the season
  // is found and fitted, and a saved provisional model goes on alike after loading.
  const auto y = monthly(144, 9);
  OnlinePredictor m(std::make_unique<HWSAlgorithm>(
      HWSAlgorithmBuilder().setPeriodPicker(RegularFFTPeriodPicker()).setTrainingSeasonCount(2).settings()));
  std::unique_ptr<OnlinePredictor> loaded;
  for (std::size_t s = 0; s < 144; s += 20) {
    const std::size_t e = std::min<std::size_t>(144, s + 20);
    const auto all = ticks(e);
    std::vector<std::int64_t> t(all.begin() + static_cast<std::ptrdiff_t>(s), all.end());
    std::vector<double> v(y.begin() + static_cast<std::ptrdiff_t>(s), y.begin() + static_cast<std::ptrdiff_t>(e));
    m.updateMany(t, v);
    if (loaded) loaded->updateMany(t, v);
    if (s == 0) {
      const auto& hw = static_cast<const HWSAlgorithm&>(m.algorithm());
      ASSERT_TRUE(m.isInitialized());
      EXPECT_TRUE(hw.provisional()) << m.toString();
      loaded = OnlinePredictor::load(m.save());
    }
  }
  const auto& hw = static_cast<const HWSAlgorithm&>(m.algorithm());
  EXPECT_FALSE(hw.provisional());
  EXPECT_EQ(hw.filter().m, 12) << m.toString();
  for (std::size_t h = 0; h < 12; ++h) {
    const double f = m.forecastAt(static_cast<double>(144 + h));
    EXPECT_LT(std::abs(f - y[144 + h]), 4.0) << h;
    EXPECT_EQ(f, loaded->forecastAt(static_cast<double>(144 + h))) << h;
  }
}

TEST(ForecastGaps, AFitOnFewerObservedValuesThanItsSizeRefitsOnceItHoldsThem) {
  // Four seasons (48 rows) after 24 missing rows: the size is met at row 47 and the fit is made
  // on the 24 observed values, two seasons' worth (a poor fit, which auto's selection passed
  // over for a worse forecaster). Once the values from the fit's start hold 48 observed ones it
  // refits on them: from then on the model is the one the observed values alone give, and a
  // model saved while the refit waits goes on alike after loading.
  const auto y = monthly(144, 10);
  const auto make = [] {
    return std::make_unique<HWSAlgorithm>(
        HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(4).settings());
  };
  OnlinePredictor m(make()), alone(make());
  std::unique_ptr<OnlinePredictor> loaded;
  for (std::size_t i = 0; i < 144; ++i) {
    const double v = i < 24 ? kNaN : y[i];
    m.updateModel(static_cast<std::int64_t>(i), v);
    if (loaded) loaded->updateModel(static_cast<std::int64_t>(i), v);
    if (i >= 24) alone.updateModel(static_cast<std::int64_t>(i), v);
    if (i == 47) {
      EXPECT_TRUE(m.isInitialized()) << m.toString();
    }
    if (i == 50) loaded = OnlinePredictor::load(m.save());
  }
  ASSERT_TRUE(alone.isInitialized());
  for (std::size_t h = 0; h < 12; ++h) {
    const double t = static_cast<double>(144 + h);
    EXPECT_NEAR(m.forecastAt(t), alone.forecastAt(t), 1e-9) << h << ": " << m.toString();
    EXPECT_EQ(m.forecastAt(t), loaded->forecastAt(t)) << h;
  }
  // Complete data hold the size's observed values at once: nothing is left to refit, and the
  // saved model is written as before.
  OnlinePredictor c(make());
  for (std::size_t i = 0; i < 60; ++i) c.updateModel(static_cast<std::int64_t>(i), y[i]);
  EXPECT_EQ(c.save().children.at(0).version, 1);
}

TEST(ForecastGaps, AFitOnAHeadBeforeAnOutageRefitsOnTheValuesAfterIt) {
  // 24 observed months, 200 missing, then 256 observed, one value at a time: the fit on the head
  // is provisional, the outage (longer than the training size) leaves the head out, and the
  // refit on the values after it gives the model those values alone give. A model saved while
  // the refit waits goes on alike after loading; complete data leave nothing pending.
  const auto y = monthly(480, 8);
  const Make makes[] = {[](std::size_t) -> std::unique_ptr<Algorithm> {
                          return std::make_unique<HWSAlgorithm>(
                              HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(4).settings());
                        },
                        [](std::size_t) -> std::unique_ptr<Algorithm> { return std::make_unique<BATSAlgorithm>(120, false); },
                        arima_derived};
  for (const auto& make : makes) {
    OnlinePredictor m(make(0)), alone(make(0));
    std::unique_ptr<OnlinePredictor> loaded;
    for (std::size_t i = 0; i < 480; ++i) {
      const double v = i >= 24 && i < 224 ? kNaN : y[i];
      m.updateModel(static_cast<std::int64_t>(i), v);
      if (loaded) loaded->updateModel(static_cast<std::int64_t>(i), v);
      if (i >= 224) alone.updateModel(static_cast<std::int64_t>(i), v);
      if (i == 230) {
        ASSERT_TRUE(m.refit_pending()) << m.toString();
        const ModelState st = m.save();
        EXPECT_EQ(st.version, 17);
        loaded = OnlinePredictor::load(st);
        // The head waits for the values after the outage: a kept row that is infinite or a run
        // shorter than the refit's size are refused; marked rows whose first value's time is
        // unknown (a refit's rows taken over at the first fit) load, the refit then starting at
        // the initial time. (The state ends in the newest kept row and the four error fields,
        // after the window, ..., the time of the first value after the run, the held estimate,
        // three counts, the window of the values after a long run, its earlier judgement's rows,
        // the count of their errors, the block of errors judged, the excess of their errors of
        // one sign, the block of the fits to come, the history's rows when it last changed, the
        // side its errors lay on, the counts of the parts of the errors since the fit, and the
        // values since a level step the next estimate is made with; the reals end in the four
        // error fields and the three sums of those parts. The judgement of values far out of line
        // follows: ten ints, its latest reads of the scale, the first values' swing, when the latest
        // values out of line came, its bound, its values and the values it holds.)
        const std::size_t screen_ints = 10,
                          screen_reals = 2 + static_cast<std::size_t>(st.ints[st.ints.size() - 6] +
                                                                      st.ints[st.ints.size() - 4] +
                                                                      st.ints[st.ints.size() - 3] + st.ints.back());
        ModelState bad = st;
        bad.reals[bad.reals.size() - 8 - screen_reals] = std::numeric_limits<double>::infinity();
        EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
        bad = st;
        bad.ints[bad.ints.size() - 24 - screen_ints] = 1;  // the window
        EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
        bad = st;
        bad.ints[bad.ints.size() - 17 - screen_ints] = -1;  // the time of the first value after the run
        EXPECT_NO_THROW(OnlinePredictor::load(bad));
      }
    }
    EXPECT_FALSE(m.refit_pending()) << m.toString();
    for (std::size_t h = 0; h < 12; ++h) {
      const double t = static_cast<double>(480 + h);
      EXPECT_EQ(m.forecastAt(t), alone.forecastAt(t)) << m.toString();
      EXPECT_EQ(m.forecastAt(t), loaded->forecastAt(t)) << h;
    }
    OnlinePredictor complete(make(0));
    for (std::size_t i = 0; i < 200; ++i) complete.updateModel(static_cast<std::int64_t>(i), y[i]);
    EXPECT_FALSE(complete.refit_pending());
  }
}

TEST(ForecastGaps, ARunLongerThanAFitKeepsTheFitAndDropsTheRowsKept) {
  // 600 months, then a run of missing rows three times what a fit takes: the rows of the run
  // beyond that only move the fit on (its forecasts are those made when the run reached it),
  // the model keeps no row, and after the run it forecasts from the first value on; a state saved
  // among the values after the run goes on as the model never saved.
  const auto y = monthly(700, 11);
  for (const Make& make : {Make(arima_derived), Make([](std::size_t) -> std::unique_ptr<Algorithm> {
         return std::make_unique<HWSAlgorithm>(HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(4).settings());
       })}) {
    OnlinePredictor m(make(0));
    for (std::size_t i = 0; i < 600; ++i) m.updateModel(static_cast<std::int64_t>(i), y[i]);
    ASSERT_TRUE(m.isInitialized());
    const std::size_t run = m.algorithm().forget_run();
    ASSERT_GT(run, 0u);
    std::int64_t t = 600;
    for (std::size_t i = 0; i + 1 < run; ++i) m.updateModel(t++, kNaN);
    const OnlinePredictor at_run(m);
    for (std::size_t i = 0; i < 2 * run + 1; ++i) m.updateModel(t++, kNaN);
    EXPECT_EQ(m.kept_count(), 0u);
    for (std::int64_t h = 0; h < 12; ++h) {
      const double when = static_cast<double>(t + h);
      EXPECT_NEAR(m.forecastAt(when), at_run.forecastAt(when), 1e-6 * std::abs(at_run.forecastAt(when)))
          << m.toString();
    }
    // Values after the run (of another level than the trend carried through it gives).
    std::unique_ptr<OnlinePredictor> loaded;
    for (std::size_t i = 600; i < 700; ++i, ++t) {
      m.updateModel(t, y[i]);
      if (loaded) loaded->updateModel(t, y[i]);
      EXPECT_TRUE(std::isfinite(m.forecastAt(static_cast<double>(t + 1)))) << i;
      if (i == 630) loaded = OnlinePredictor::load(m.save());
    }
    for (std::int64_t h = 1; h <= 12; ++h)
      EXPECT_EQ(loaded->forecastAt(static_cast<double>(t + h)), m.forecastAt(static_cast<double>(t + h)));
  }
}
