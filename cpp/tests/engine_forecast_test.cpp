// Kernels and models of the online forecasting core.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <set>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/cancellation.hpp"
#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/interpolators.hpp"
#include "quilta/engine/forecast/metrics.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"
#include "quilta/engine/forecast/optimize.hpp"
#include "quilta/engine/forecast/period_picker.hpp"
#include "quilta/engine/forecast/selection.hpp"

#include "forecast_test_series.hpp"

using namespace quilta::engine::forecast;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double rosenbrock(const std::vector<double>& x) {
  return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
}

std::vector<double> ar1(std::size_t n, double phi, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  std::vector<double> y(n);
  double prev = e(g) / std::sqrt(1 - phi * phi);
  for (auto& v : y) { prev = phi * prev + e(g); v = prev; }
  return y;
}
}  // namespace

TEST(ForecastOptimize, MinimisersFindRosenbrockMinimum) {
  const auto nm = nelder_mead(rosenbrock, {-1.2, 1.0}, 0.5, 1e-14, 5000);
  EXPECT_NEAR(nm.x[0], 1.0, 1e-3);
  EXPECT_NEAR(nm.x[1], 1.0, 2e-3);
  const auto bf = bfgs(rosenbrock, {-1.2, 1.0}, 1e-8, 500);
  EXPECT_NEAR(bf.x[0], 1.0, 1e-4);
  EXPECT_NEAR(bf.x[1], 1.0, 1e-4);
  // Non-finite regions are avoided rather than returned.
  const auto guarded = bfgs([](const std::vector<double>& x) { return x[0] < 0 ? NAN : (x[0] - 2) * (x[0] - 2); },
                            {0.5});
  EXPECT_NEAR(guarded.x[0], 2.0, 1e-5);
}

TEST(ForecastMetrics, TableOfMetrics) {
  const std::vector<double> y{1, 2, 0, 4}, f{2, 2, 1, 2};  // errors -1, 0, -1, 2
  struct Case { ErrorMetric m; double want; } cases[] = {
      {ErrorMetric::MAE, 1.0},
      {ErrorMetric::MSE, 1.5},
      {ErrorMetric::RMSE, std::sqrt(1.5)},
      {ErrorMetric::NRMSE, std::sqrt(1.5) / 4.0},
      {ErrorMetric::MAPE, (1.0 + 0.0 + 0.5) / 3.0 * 100.0},  // the zero actual is skipped
      {ErrorMetric::MAPES, 4.0 / 7.0 * 100.0},
      {ErrorMetric::SMAPE, (2.0 / 3.0 + 0.0 + 2.0 + 4.0 / 6.0) / 4.0 * 100.0},
      {ErrorMetric::MASE, 1.0 / (7.0 / 3.0)},
  };
  for (const auto& c : cases) EXPECT_NEAR(score(c.m, y, f), c.want, 1e-12) << error_metric_name(c.m);
  EXPECT_EQ(error_metric_from_name("smape"), ErrorMetric::SMAPE);
  EXPECT_THROW(error_metric_from_name(" mse"), std::invalid_argument);
}

TEST(ForecastArima, StationaryTransformGivesStationaryPolynomials) {
  std::mt19937_64 g(7);
  std::normal_distribution<double> e(0.0, 3.0);
  for (int rep = 0; rep < 50; ++rep) {
    std::vector<double> x(4);
    for (auto& v : x) v = e(g);
    const auto a = stationary_coefficients(x);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(4, 4);
    for (int i = 0; i < 4; ++i) C(0, i) = a[static_cast<std::size_t>(i)];
    for (int i = 1; i < 4; ++i) C(i, i - 1) = 1.0;
    EXPECT_LT(C.eigenvalues().cwiseAbs().maxCoeff(), 1.0);
  }
}

TEST(ForecastArima, ExactLikelihoodOfAr1MatchesClosedForm) {
  const auto y = ar1(200, 0.6, 3);
  const double phi = 0.6, s2 = 1.3, mu = 0.2;
  double ss = (1 - phi * phi) * (y[0] - mu) * (y[0] - mu);
  for (std::size_t t = 1; t < y.size(); ++t) ss += std::pow((y[t] - mu) - phi * (y[t - 1] - mu), 2);
  const double n = static_cast<double>(y.size());
  const double want = -0.5 * n * std::log(2 * std::numbers::pi * s2) + 0.5 * std::log(1 - phi * phi) - ss / (2 * s2);
  EXPECT_NEAR(arma_loglik(y, mu, {phi}, {}, s2), want, 1e-8);
  // White noise: the sum of normal log densities.
  double wn = 0.0;
  for (double v : y) wn += -0.5 * std::log(2 * std::numbers::pi * s2) - v * v / (2 * s2);
  EXPECT_NEAR(arma_loglik(y, 0.0, {}, {}, s2), wn, 1e-8);
}

TEST(ForecastArima, KpssSeparatesStationaryFromRandomWalk) {
  const auto noise = ar1(300, 0.0, 11);
  std::vector<double> walk(noise.size());
  double acc = 0;
  for (std::size_t i = 0; i < noise.size(); ++i) walk[i] = acc += noise[i];
  EXPECT_LT(kpss_statistic(noise), kKpssCritical5);
  EXPECT_GT(kpss_statistic(walk), kKpssCritical5);
}

TEST(ForecastArima, RecoversAr1AndDifferencesRandomWalk) {
  const auto y = ar1(400, 0.7, 5);
  ArimaSettings fixed_d;
  fixed_d.d = 0;
  RegularARIMAAlgorithm a(fixed_d);
  ASSERT_TRUE(a.try_fit(y));
  EXPECT_EQ(a.model().d, 0);
  // ARIMA(1,0,0) or a close equivalent; the one-step coefficient stays near 0.7.
  ASSERT_GE(a.model().phi.size(), 1u);
  EXPECT_NEAR(a.model().phi[0], 0.7, 0.15);
  std::vector<double> walk(y.size());
  double acc = 0;
  const auto e = ar1(y.size(), 0.0, 9);
  for (std::size_t i = 0; i < e.size(); ++i) walk[i] = acc += e[i] + 0.5;
  RegularARIMAAlgorithm chosen(ArimaSettings{});
  ASSERT_TRUE(chosen.try_fit(walk));
  EXPECT_GE(chosen.model().d, 1);  // KPSS rejects the level as stationary
  ArimaSettings one;
  one.d = 1;
  RegularARIMAAlgorithm b(one);
  ASSERT_TRUE(b.try_fit(walk));
  b.start();
  for (double v : walk) b.update(v);
  EXPECT_NEAR(b.predict(10) - walk.back(), 5.0, 1.5);       // drift 0.5 a step
  EXPECT_NEAR(b.variance_factor(4), 4.0, 1.0);              // random walk: v_h ~ h
}

TEST(ForecastArima, ProvisionalFitKeepsItsValuesInStateAndOlderStatesLoad) {
  std::mt19937_64 g(3);
  std::normal_distribution<double> e;
  std::vector<double> y(140);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = 50.0 + 0.2 * static_cast<double>(i) + 5.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 12.0) + e(g);
  y[60] = kNaN;
  RegularARIMAAlgorithm a(ArimaSettings{});
  EXPECT_EQ(a.training_size(), 39u);  // 3 (5 + 5 + 3)
  EXPECT_EQ(a.refit_size(), 122u);    // 10 (5 + 5 + 2) + 2
  ASSERT_TRUE(a.try_fit(std::span<const double>(y.data(), 39)));
  EXPECT_TRUE(a.refit_pending());
  a.start();
  for (std::size_t i = 0; i < 100; ++i) a.update(y[i]);
  const ModelState st = a.save();
  EXPECT_EQ(st.version, 3);
  auto b = RegularARIMAAlgorithm::load(st);
  EXPECT_TRUE(b->refit_pending());
  for (std::size_t i = 100; i < y.size(); ++i) {
    a.update(y[i]);
    b->update(y[i]);
    EXPECT_EQ(a.predict(3), b->predict(3)) << i;
    EXPECT_EQ(a.refit_pending(), i < 121) << i;
  }
  EXPECT_EQ(a.describe(), b->describe());

  // An interrupted refit leaves the provisional model, which takes the value: as a model fitted
  // on the first 39 values alone.
  {
    RegularARIMAAlgorithm p(ArimaSettings{}), only(ArimaSettings{1, true, false, 39});
    for (RegularARIMAAlgorithm* m : {&p, &only}) {
      ASSERT_TRUE(m->try_fit(std::span<const double>(y.data(), 39)));
      m->start();
      for (std::size_t i = 0; i < 121; ++i) m->update(y[i]);
    }
    {
      CancellationScope always([] { return true; });
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // past the polling interval
      EXPECT_THROW(p.update(y[121]), Cancelled);
    }
    only.update(y[121]);
    EXPECT_FALSE(p.refit_pending());
    EXPECT_EQ(p.predict(4), only.predict(4));
    EXPECT_EQ(p.describe(), only.describe());
  }

  // A fit on a given training size is final; its state without the two trailing fields of the
  // levels over missing values is the version-2 form, without the two before them too the
  // version-1 form: both still load and are written back as version 3.
  ArimaSettings fixed;
  fixed.min_training_data = 60;
  RegularARIMAAlgorithm c(fixed);
  EXPECT_EQ(c.refit_size(), 0u);
  std::vector<double> z(y.begin() + 70, y.end());
  ASSERT_TRUE(c.try_fit(std::span<const double>(z.data(), 60)));
  EXPECT_FALSE(c.refit_pending());
  c.start();
  for (double v : z) c.update(v);
  const ModelState v3 = c.save();
  ModelState v2 = v3;
  v2.version = 2;
  v2.ints.resize(v2.ints.size() - 2);
  ModelState v1 = v2;
  v1.version = 1;
  v1.ints.resize(v1.ints.size() - 2);
  for (const ModelState* old : {&v1, &v2}) {
    auto d = RegularARIMAAlgorithm::load(*old);
    EXPECT_EQ(d->predict(5), c.predict(5));
    const ModelState again = d->save();
    EXPECT_EQ(again.ints, v3.ints);
    EXPECT_EQ(again.reals, v3.reals);
  }

  // Kept values are checked: no more than the refit needs, none infinite, none without a refit.
  ModelState bad = st;
  bad.ints[bad.ints.size() - 3] = 122;
  EXPECT_THROW(RegularARIMAAlgorithm::load(bad), std::invalid_argument);
  bad = st;
  bad.reals.back() = INFINITY;
  EXPECT_THROW(RegularARIMAAlgorithm::load(bad), std::invalid_argument);
  bad = v3;
  bad.ints[bad.ints.size() - 4] = 1;  // pending, with a given training size
  EXPECT_THROW(RegularARIMAAlgorithm::load(bad), std::invalid_argument);
  bad = st;
  bad.version = 4;
  EXPECT_THROW(RegularARIMAAlgorithm::load(bad), std::invalid_argument);
}

TEST(ForecastArima, ABatchIsFittedAsAWholeAndSingleUpdatesStayOnline) {
  const auto y = ar1(300, 0.8, 11);
  std::vector<std::int64_t> t(y.size());
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int64_t>(i);
  OnlinePredictor batch(std::make_unique<RegularARIMAAlgorithm>(ArimaSettings{}));
  batch.updateMany(t, y);
  ASSERT_TRUE(batch.isInitialized());
  ArimaSettings whole;
  whole.min_training_data = static_cast<std::int64_t>(y.size());
  OnlinePredictor reference(std::make_unique<RegularARIMAAlgorithm>(whole));
  reference.updateMany(t, y);
  EXPECT_EQ(batch.forecastAt(320.0), reference.forecastAt(320.0));
  const auto& fitted = dynamic_cast<const RegularARIMAAlgorithm&>(batch.algorithm());
  EXPECT_FALSE(fitted.refit_pending());
  // One value at a time: ready at 39 values on a provisional fit.
  OnlinePredictor single(std::make_unique<RegularARIMAAlgorithm>(ArimaSettings{}));
  for (std::size_t i = 0; i < 38; ++i) single.updateModel(t[i], y[i]);
  EXPECT_FALSE(single.isInitialized());
  EXPECT_EQ(single.trainingValuesHeld(), 38);
  EXPECT_EQ(single.trainingValuesNeeded(), 39);
  single.updateModel(t[38], y[38]);
  EXPECT_TRUE(single.isInitialized());
  EXPECT_TRUE(dynamic_cast<const RegularARIMAAlgorithm&>(single.algorithm()).refit_pending());
  EXPECT_EQ(single.trainingValuesNeeded(), 0);
}

TEST(ForecastHoltWinters, OneValuePerSeasonTrainsOnTheWholeWindowWithoutASeason) {
  // A slope from the first two values (6 a step) would run the forecast to about 185.
  std::vector<double> y{5.0, 11.0};
  y.resize(30, 20.0);
  HWSAlgorithm hw(HWSAlgorithmBuilder().setSamplesPerSeason(1).setTrainingSeasonCount(30).settings());
  EXPECT_EQ(hw.next_fit_size(), 30u);
  ASSERT_TRUE(hw.try_fit(y));
  EXPECT_EQ(hw.filter().m, 0);
  hw.start();
  for (double v : y) hw.update(v);
  EXPECT_NEAR(hw.predict(1), 20.0, 1.0);
  EXPECT_LT(std::abs(hw.predict(10) - 20.0), 10.0);
}

namespace {
using quilta_test::seasonal_line;

std::vector<std::int64_t> ticks(std::size_t n) {
  std::vector<std::int64_t> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::int64_t>(i);
  return t;
}
}  // namespace

TEST(ForecastHoltWinters, ABatchIsFittedAsAWholeAndSingleUpdatesStayOnline) {
  const auto y = seasonal_line(120, 4, 7);
  const auto t = ticks(y.size());
  auto given = [](std::int64_t seasons) {
    return std::make_unique<HWSAlgorithm>(
        HWSAlgorithmBuilder().setSamplesPerSeason(4).setTrainingSeasonCount(seasons).settings());
  };
  OnlinePredictor batch(given(2)), whole(given(30));
  batch.updateMany(t, y);
  whole.updateMany(t, y);
  ASSERT_TRUE(batch.isInitialized());
  for (double at : {120.0, 123.0, 127.0}) EXPECT_EQ(batch.forecastAt(at), whole.forecastAt(at));
  EXPECT_EQ(batch.toString(), whole.toString());
  // One value at a time: initialised on the first two seasons, the rest filtered.
  OnlinePredictor single(given(2));
  for (std::size_t i = 0; i < 7; ++i) single.updateModel(t[i], y[i]);
  EXPECT_FALSE(single.isInitialized());
  single.updateModel(t[7], y[7]);
  ASSERT_TRUE(single.isInitialized());
  HWSAlgorithm first(given(2)->settings());
  ASSERT_TRUE(first.try_fit(std::span<const double>(y).first(8)));
  const auto& fitted = dynamic_cast<const HWSAlgorithm&>(single.algorithm()).filter();
  EXPECT_EQ(fitted.p.alpha, first.filter().p.alpha);
  EXPECT_EQ(fitted.p.gamma, first.filter().p.gamma);
  // Values given together after initialisation are learnt one at a time: as the same values
  // given one per call, to the last digit.
  OnlinePredictor later(given(2));
  later.updateMany(std::vector<std::int64_t>(t.begin(), t.begin() + 8), std::vector<double>(y.begin(), y.begin() + 8));
  later.updateMany(std::vector<std::int64_t>(t.begin() + 8, t.end()), std::vector<double>(y.begin() + 8, y.end()));
  for (std::size_t i = 8; i < y.size(); ++i) single.updateModel(t[i], y[i]);
  EXPECT_EQ(later.forecastAt(125.0), single.forecastAt(125.0));
  EXPECT_EQ(later.toString(), single.toString());
  // A given training sample count keeps its meaning: the first values train.
  HWSAlgorithm counted(HWSAlgorithmBuilder().setSamplesPerSeason(4).setTrainingSampleCount(16).settings());
  EXPECT_FALSE(counted.fits_whole_batch());
}

TEST(ForecastHoltWinters, ADetectedSeasonIsFittedOnTheWholeBatchUpToTheBound) {
  const auto y = seasonal_line(240, 12, 3);
  const auto t = ticks(y.size());
  auto detected = [](std::int64_t bound, std::int64_t seasons) {
    return std::make_unique<HWSAlgorithm>(HWSAlgorithmBuilder()
                                              .setPeriodPicker(RegularFFTPeriodPicker())
                                              .setMaxSamplesPerSeason(bound)
                                              .setTrainingSeasonCount(seasons)
                                              .settings());
  };
  OnlinePredictor batch(detected(60, 4));
  batch.updateMany(t, y);
  ASSERT_TRUE(batch.isInitialized());
  EXPECT_EQ(dynamic_cast<const HWSAlgorithm&>(batch.algorithm()).filter().m, 12);
  HWSAlgorithm reference(HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(20).settings());
  ASSERT_TRUE(reference.try_fit(y));
  EXPECT_EQ(dynamic_cast<const HWSAlgorithm&>(batch.algorithm()).filter().p.alpha, reference.filter().p.alpha);
  // A history (three and a quarter times the training seasons of the greatest season allowed) is
  // fitted whole, though a detected season's first try waits for 16 values one at a time; fewer
  // values given together are learnt one at a time.
  OnlinePredictor small(detected(3, 3));
  EXPECT_EQ(small.trainingValuesNeeded(), 16);
  small.updateMany(ticks(30), std::vector<double>(y.begin(), y.begin() + 30));
  EXPECT_TRUE(small.isInitialized());
  OnlinePredictor fewer(detected(3, 3)), one_by_one(detected(3, 3));
  fewer.updateMany(ticks(9), std::vector<double>(y.begin(), y.begin() + 9));
  for (std::size_t i = 0; i < 9; ++i) one_by_one.updateModel(t[i], y[i]);
  EXPECT_FALSE(fewer.isInitialized());
  EXPECT_FALSE(one_by_one.isInitialized());
}

TEST(ForecastHoltWinters, ALongBatchIsEstimatedOnItsFirstValuesAndFilteredToItsEnd) {
  const std::size_t cap = HWSAlgorithm::kMaxFitValues;
  const auto y = seasonal_line(cap + 500, 4, 5);
  const auto settings = HWSAlgorithmBuilder().setSamplesPerSeason(4).setTrainingSeasonCount(2).settings();
  OnlinePredictor batch(std::make_unique<HWSAlgorithm>(settings));
  batch.updateMany(ticks(y.size()), y);
  ASSERT_TRUE(batch.isInitialized());
  HWSAlgorithm head(settings);
  ASSERT_TRUE(head.try_fit(std::span<const double>(y).first(cap)));
  head.start();
  for (double v : y) head.update(v);
  EXPECT_EQ(batch.forecastAt(static_cast<double>(y.size()) + 3.0), head.predict(4));
}

TEST(ForecastHoltWinters, FitsSeasonalSeriesAndKeepsAMultiplicativeSeasonAdditiveOnNonPositive) {
  std::vector<double> y;
  for (int i = 0; i < 96; ++i) y.push_back(10 + 0.1 * i + 3 * std::sin(2 * std::numbers::pi * i / 12));
  HWSAlgorithm hw(HWSAlgorithmBuilder().setSamplesPerSeason(12).setTrainingSeasonCount(2).settings());
  EXPECT_EQ(hw.next_fit_size(), 24u);
  ASSERT_TRUE(hw.try_fit(y));
  hw.start();
  for (double v : y) hw.update(v);
  for (int h = 1; h <= 12; ++h)
    EXPECT_NEAR(hw.predict(h), 10 + 0.1 * (95 + h) + 3 * std::sin(2 * std::numbers::pi * (95 + h) / 12), 0.3);
  auto neg = y;
  neg[5] = -1.0;
  HWSAlgorithm mul(HWSAlgorithmBuilder().setSamplesPerSeason(12).setMultiplicative(true).settings());
  ASSERT_TRUE(mul.try_fit(neg));
  EXPECT_EQ(mul.filter().m, 12);
  EXPECT_FALSE(mul.filter().multiplicative);
  EXPECT_NE(mul.describe().find("data <= 0, the first -1 at position 5 of the 96 training values"), std::string::npos);
}

TEST(ForecastHoltWinters, LeastSquaresInitialStatesMinimiseOneStepErrors) {
  HWFilter truth;
  truth.m = 4;
  truth.p = {0.3, 0.1, 0.2, 0.95};
  truth.level = 10.0;
  truth.slope = 0.5;
  truth.season = {1.5, -0.5, -2.0, 1.0};
  // Noise-free data from the filter itself: the generating states are the unique solution.
  std::vector<double> exact;
  HWFilter g = truth;
  for (int i = 0; i < 40; ++i) {
    exact.push_back(g.one_step());
    g.update(exact.back());
  }
  HWFilter fit = truth;
  fit.level = fit.slope = 0.0;
  fit.season.assign(4, 0.0);
  ASSERT_TRUE(hw_least_squares_states(exact, 0, fit));
  EXPECT_NEAR(fit.level, 10.0, 1e-8);
  EXPECT_NEAR(fit.slope, 0.5, 1e-8);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(fit.season[j], truth.season[j], 1e-8);
  // With noise (and a gap), no other states do better: not the generating ones, not the
  // heuristic ones, not a small move of any one state.
  std::mt19937_64 rng(5);
  std::normal_distribution<double> e;
  std::vector<double> noisy;
  g = truth;
  for (int i = 0; i < 60; ++i) {
    noisy.push_back(g.one_step() + e(rng));
    g.update(noisy.back());
  }
  noisy[17] = kNaN;
  auto sse = [&](const HWFilter& f) {
    HWFilter h = f;
    double acc = 0.0;
    for (double v : noisy) {
      if (std::isfinite(v)) acc += (v - h.one_step()) * (v - h.one_step());
      h.update(v);
    }
    return acc;
  };
  HWFilter heuristic = truth;
  ASSERT_TRUE(hw_initial_states(exact, heuristic));
  ASSERT_TRUE(hw_least_squares_states(noisy, 0, fit));
  const double best = sse(fit);
  EXPECT_LE(best, sse(truth));
  EXPECT_LE(best, sse(heuristic));
  for (int j = 0; j < 6; ++j)
    for (double step : {-1e-3, 1e-3}) {
      HWFilter moved = fit;
      if (j == 0) moved.level += step;
      else if (j == 1) moved.slope += step;
      else moved.season[j - 2] += step;
      EXPECT_GE(sse(moved), best);
    }
  double total = 0.0;
  for (double s : fit.season) total += s;
  EXPECT_NEAR(total, 0.0, 1e-9);  // the level carries the mean of the season
  // A multiplicative season is not linear in its states.
  HWFilter mul = truth;
  mul.multiplicative = true;
  EXPECT_FALSE(hw_least_squares_states(exact, 0, mul));
}

TEST(ForecastOnline, SelectionFollowsALineAndErrorsAreHonest) {
  OnlinePredictor m(std::make_unique<RegularDynamicSelectionAlgorithm>(1, 10));
  EXPECT_EQ(m.getLastTimeUpdated(), -1);
  EXPECT_EQ(m.getInitialTimeUpdated(), -1);
  EXPECT_EQ(m.getAverageInterval(), -1.0);
  for (int i = 0; i < 9; ++i) m.updateModel(i, i);
  EXPECT_FALSE(m.isInitialized());
  EXPECT_TRUE(std::isnan(m.forecastAt(15)));
  m.updateModel(9, 9.0);
  ASSERT_TRUE(m.isInitialized());
  EXPECT_NEAR(m.forecastAt(15), 15.0, 1e-6);
  EXPECT_TRUE(std::isnan(m.forecastAt(3)));
  EXPECT_EQ(m.getInitialTimeUpdated(), 0);
  EXPECT_DOUBLE_EQ(m.getAverageInterval(), 1.0);
  EXPECT_THROW(m.updateModel(9, 1.0), std::invalid_argument);
  EXPECT_THROW(m.updateModel(-1, 1.0), std::invalid_argument);
  EXPECT_THROW(m.boundsAt(12, 1.0), std::invalid_argument);
  m.resetModel();
  EXPECT_FALSE(m.isInitialized());
  EXPECT_EQ(m.getLastTimeUpdated(), -1);
}

TEST(ForecastOnline, BoundsUseOneStepErrorAndVarianceFactor) {
  const auto y = ar1(300, 0.5, 21);
  ArimaSettings s;
  s.error_horizon = 3;
  s.min_training_data = 100;
  OnlinePredictor m(std::make_unique<RegularARIMAAlgorithm>(s));
  for (std::size_t i = 0; i < y.size(); ++i) m.updateModel(static_cast<std::int64_t>(i), y[i]);
  ASSERT_TRUE(m.isInitialized());
  const double t = 299 + 5;
  const auto [lo, hi] = m.boundsAt(t, 0.95);
  const double f = m.forecastAt(t);
  const double want = 1.959963984540054 * m.sigma1() * std::sqrt(m.algorithm().variance_factor(5));
  EXPECT_NEAR(hi - f, want, 1e-9);
  EXPECT_NEAR(f - lo, want, 1e-9);
  // h = 0: the one-step prediction made for the last point.
  EXPECT_NE(m.forecastAt(299), y.back());
  EXPECT_NEAR(m.forecastAt(299), y.back(), 4.0);
  EXPECT_NEAR(m.errorAt(299 + 2), m.realised_rmse(2), 1e-12);  // within the horizon: realised
  EXPECT_NEAR(m.errorAt(t), want / 1.959963984540054, 1e-9);    // beyond it: sigma1 sqrt(v_h)
  // Before initialisation the bounds cannot be computed.
  OnlinePredictor fresh(std::make_unique<RegularARIMAAlgorithm>(s));
  const auto b = fresh.boundsAt(10, 0.9);
  EXPECT_TRUE(std::isinf(b.first) && b.first < 0 && std::isinf(b.second) && b.second > 0);
}

TEST(ForecastOnline, StateRoundTripForecastsIdenticallyAndRejectsBrokenStates) {
  std::vector<double> y;
  for (int i = 0; i < 80; ++i) y.push_back(5 + std::sin(i * 0.5) + 0.01 * i);
  HWSettings hs;
  hs.samples_per_season = 0;
  hs.error_horizon = 2;
  OnlinePredictor m(std::make_unique<RegularDynamicSelectionAlgorithm>(2, 10),
                    std::make_unique<NeighbourFiller>(NeighbourFiller::Method::Linear, 2, 1));
  for (int i = 0; i < 70; ++i) m.updateModel(i, i == 40 ? kNaN : y[static_cast<std::size_t>(i)]);
  const ModelState st = m.save();
  auto copy = OnlinePredictor::load(st);
  for (double t : {70.0, 75.0, 90.0}) {
    EXPECT_EQ(copy->forecastAt(t), m.forecastAt(t));
    EXPECT_EQ(copy->boundsAt(t, 0.8), m.boundsAt(t, 0.8));
  }
  for (int i = 70; i < 80; ++i) {
    m.updateModel(i, y[static_cast<std::size_t>(i)]);
    copy->updateModel(i, y[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(copy->forecastAt(85), m.forecastAt(85));
  ModelState broken = st;
  broken.ints[0] = 3;  // horizon differs from the algorithm's
  EXPECT_THROW(OnlinePredictor::load(broken), std::invalid_argument);
  broken = st;
  broken.reals.pop_back();
  EXPECT_THROW(OnlinePredictor::load(broken), std::invalid_argument);
  broken = st;
  broken.kind = "arima";
  EXPECT_THROW(OnlinePredictor::load(broken), std::invalid_argument);
}

// Values near the largest double make squared errors overflow to +inf: the model keeps them, its
// saved state loads again, and once such an error has left the recent window the realised error
// is finite again.
TEST(ForecastOnline, OverflowedErrorsSaveLoadAndLeaveTheWindow) {
  OnlinePredictor m(std::make_unique<RegularDynamicSelectionAlgorithm>(2, 8));
  bulk_train(m, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1111]",
             "[1.5, 2.5, nan, 6.0, 4.5, 5.0, 5, 1.01e308, 8.5, 9.0, 10.6, 11.0]");
  const std::string text = serialize_model(m);
  auto back = deserialize_model(text);
  EXPECT_EQ(serialize_model(*back), text);
  const double t = 1111.0 + m.getAverageInterval();
  const double f = m.forecastAt(t);
  EXPECT_TRUE(back->forecastAt(t) == f || (std::isnan(f) && std::isnan(back->forecastAt(t))));

  HWSettings hs;
  hs.samples_per_season = 0;
  hs.seasonal = false;
  hs.trend = false;
  hs.use_full_error_history = false;  // errors of the recent window only
  OnlinePredictor w(std::make_unique<HWSAlgorithm>(hs));
  std::int64_t i = 0;
  for (; i < 30; ++i) w.updateModel(i, 1.0 + 0.01 * static_cast<double>(i));
  // A slow ramp: the level follows the values closely, and recovers from the jump at once.
  // Its squared error overflows; the level stays finite. (Given as it is, as a detector gives it:
  // judged, a value so far out of line would reach the model as a missing one.)
  w.updateModel(i++, 1e160, /*screened=*/false);
  EXPECT_EQ(w.realised_rmse(1), INFINITY);
  auto reloaded = deserialize_model(serialize_model(w));
  EXPECT_EQ(reloaded->realised_rmse(1), INFINITY);
  std::size_t nan_steps = 0;
  for (int k = 0; k < 3000; ++k, ++i) {
    w.updateModel(i, 1.0 + 0.01 * static_cast<double>(i));
    reloaded->updateModel(i, 1.0 + 0.01 * static_cast<double>(i));
    nan_steps += std::isnan(w.realised_rmse(1));  // +inf while an overflowed error is in the window
  }
  EXPECT_EQ(nan_steps, 0u);
  EXPECT_TRUE(std::isfinite(w.realised_rmse(1))) << w.realised_rmse(1);
  EXPECT_EQ(reloaded->realised_rmse(1), w.realised_rmse(1));
}

TEST(ForecastOnline, AValueFarOutOfLineReachesTheModelAsMissingOnlyWhereTheValuesComeBack) {
  // Noisy values about a level: a value hundreds of their changes away that the next value comes
  // back from moves the model as a missing value does; values out of line that the next ones
  // follow (a level that stays) are held until the third, then all reach the model in order, so
  // it forecasts as a model given every value. The values held survive a save; their fields are
  // checked at load.
  HWSettings hs;
  hs.samples_per_season = 0;
  hs.seasonal = false;
  hs.trend = false;
  OnlinePredictor m(std::make_unique<HWSAlgorithm>(hs)), ref(std::make_unique<HWSAlgorithm>(hs));
  std::mt19937_64 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::int64_t t = 0;
  for (; t < 300; ++t) {
    const double v = 20.0 + noise(rng);
    m.updateModel(t, v);
    ref.updateModel(t, v, /*screened=*/false);
  }
  const double before = m.forecastAt(static_cast<double>(t + 1));
  m.updateModel(t, 999999.0);
  EXPECT_EQ(m.forecastAt(static_cast<double>(t + 1)), before);  // held: not yet given
  ref.updateModel(t++, kNaN, /*screened=*/false);
  const double back = 20.0 + noise(rng);
  m.updateModel(t, back);
  ref.updateModel(t++, back, /*screened=*/false);
  EXPECT_EQ(m.forecastAt(static_cast<double>(t)), ref.forecastAt(static_cast<double>(t)));  // a glitch
  EXPECT_EQ(m.realised_rmse(1), ref.realised_rmse(1));
  m.updateModel(t, 5000.0);
  ref.updateModel(t++, 5000.0, /*screened=*/false);
  m.updateModel(t, 5001.0);
  ref.updateModel(t++, 5001.0, /*screened=*/false);
  const ModelState held = m.save();
  const std::int64_t saved_at = t;
  m.updateModel(t, 5002.0);
  ref.updateModel(t++, 5002.0, /*screened=*/false);
  EXPECT_EQ(m.forecastAt(static_cast<double>(t)), ref.forecastAt(static_cast<double>(t)));  // every one taken
  EXPECT_EQ(m.realised_rmse(1), ref.realised_rmse(1));
  // (The state ends in the judgement: whether it is made, the values taken, how many glitches it
  // keeps, its values' count, the values taken since its scale was read, the values held and their
  // times; when those glitches came, its bound, its values and the values held.)
  ASSERT_EQ(held.ints[held.ints.size() - 3], 2);
  EXPECT_EQ(held.ints.back(), saved_at - 1);
  const std::size_t nv = static_cast<std::size_t>(held.ints[held.ints.size() - 5]);
  const std::size_t bound_at = held.reals.size() - 3 - nv;
  ModelState bad = held;
  bad.reals[bound_at] = kNaN;
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  bad = held;
  bad.reals[bound_at] = 0.0;  // values held without a bound
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  bad = held;
  bad.reals.back() = INFINITY;
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  bad = held;
  bad.reals[held.reals.size() - 2] = 20.0;  // the first held lies in line
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  bad = held;
  bad.ints.back() = saved_at - 2;  // the latest value given is not the last held
  bad.ints[bad.ints.size() - 2] = saved_at - 3;
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  bad = held;
  std::swap(bad.ints.back(), bad.ints[bad.ints.size() - 2]);  // out of order
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  bad = held;
  bad.ints[bad.ints.size() - 3] = 3;  // a third held value that is not there
  bad.ints.push_back(saved_at);
  bad.reals.push_back(5001.5);
  EXPECT_THROW(OnlinePredictor::load(bad), std::invalid_argument);
  auto loaded = OnlinePredictor::load(held);
  loaded->updateModel(saved_at, 5002.0);
  EXPECT_EQ(loaded->forecastAt(static_cast<double>(t)), m.forecastAt(static_cast<double>(t)));
  EXPECT_EQ(loaded->realised_rmse(1), m.realised_rmse(1));
  EXPECT_EQ(loaded->save().ints, m.save().ints);
  // A value given unjudged (a detector's) comes after the values held, which are taken.
  auto unjudged = OnlinePredictor::load(held);
  unjudged->updateModel(saved_at, 5002.0, /*screened=*/false);
  EXPECT_EQ(unjudged->forecastAt(static_cast<double>(t)), m.forecastAt(static_cast<double>(t)));
}

TEST(ForecastParser, ListTexts) {
  EXPECT_EQ(parse_time_list("[1, 2, np.int64(3), 4.0, True]"), (std::vector<std::int64_t>{1, 2, 3, 4, 1}));
  const auto v = parse_number_list("[np.float64(1.5), nan, -inf, inf, 2, 1e-05, np.True_, np.False_, np.float32(0.25)]");
  ASSERT_EQ(v.size(), 9u);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], -INFINITY);
  EXPECT_EQ(v[3], INFINITY);
  EXPECT_EQ(v[5], 1e-5);
  EXPECT_EQ(v[6], 1.0);
  EXPECT_EQ(v[8], 0.25);
  EXPECT_TRUE(parse_number_list(" [ ] ").empty());
  for (const char* bad : {"", "1, 2", "[1, 2", "[1,, 2]", "[1, x]", "[1] 2", "[np.str_('a')]", "[1.5.2]", "[0x10]",
                          "[NaN]", "[np.float64(1.0]"})
    EXPECT_THROW(parse_number_list(bad), std::invalid_argument) << bad;
  EXPECT_THROW(parse_time_list("[1.5]"), std::invalid_argument);
  try {
    parse_number_list("[1, 2, oops]");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("position 7"), std::string::npos) << e.what();
  }
  OnlinePredictor m(std::make_unique<DriftAlgorithm>(2, true));
  EXPECT_THROW(bulk_train(m, "[1, 2, 3]", "[1.0, 2.0]"), std::invalid_argument);
  EXPECT_EQ(m.getLastTimeUpdated(), -1);  // nothing applied
  EXPECT_THROW(bulk_train(m, "[1, 3, 2]", "[1.0, 2.0, 3.0]"), std::invalid_argument);
  EXPECT_EQ(m.getLastTimeUpdated(), -1);
  bulk_train(m, "[1, 2, 3]", "[np.float64(1.0), nan, -inf]");
  EXPECT_EQ(m.getLastTimeUpdated(), 3);
}

TEST(ForecastPeriodPicker, FindsSeasonsAndRejectsNoise) {
  std::mt19937_64 g(1);
  std::normal_distribution<double> e;
  std::vector<double> y(24 * 7 * 6);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = 2 * std::sin(2 * std::numbers::pi * i / 24.0) + 2 * std::sin(2 * std::numbers::pi * i / 168.0) + e(g);
  for (std::size_t i = 100; i < 110; ++i) y[i] = kNaN;
  RegularFFTPeriodPicker p;
  auto found = p.multi_season_length(3, y);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::int64_t>{24, 168}));
  EXPECT_EQ(RegularFFTPeriodPicker(0.0, 100).multi_season_length(3, y), (std::vector<std::int64_t>{24}));
  EXPECT_EQ(p.season_length(std::vector<double>(7, 1.0)), -1);
  EXPECT_TRUE(p.multi_season_length(2, ar1(1000, 0.9, 4)).empty());
}

TEST(ForecastPeriodPicker, FindsAGrowingQuarterlySeasonAndNoneInPositiveNoise) {
  // Quarterly earnings: an exponential trend times a season of 4, with 3 % noise, 76 values.
  const double profile[4] = {1.0, 1.05, 1.15, 0.8};
  RegularFFTPeriodPicker p;
  int seasonal = 0, quiet = 0;
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> e;
    std::vector<double> y(76), z(76);
    for (std::size_t i = 0; i < y.size(); ++i)
      y[i] = 0.6 * std::exp(0.042 * static_cast<double>(i)) * profile[i % 4] * (1.0 + 0.03 * e(g));
    seasonal += p.season_length(y) == 4;
    // The same growth with red noise and no season stays without one.
    const auto r = ar1(76, 0.7, 100 + seed);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = 0.6 * std::exp(0.042 * static_cast<double>(i) + 0.1 * r[i]);
    quiet += p.multi_season_length(3, z).empty();
  }
  EXPECT_EQ(seasonal, 20);
  EXPECT_GE(quiet, 18);
}

TEST(ForecastFillers, WaitForLaterPointsAndFillGaps) {
  using Pts = std::vector<std::pair<std::int64_t, double>>;
  NeighbourFiller lin(NeighbourFiller::Method::Linear, 2, 1);
  Pts out;
  lin.push(0, kNaN, out);  // leading gap dropped
  lin.push(1, 1.0, out);
  lin.push(2, 2.0, out);
  lin.push(3, kNaN, out);
  EXPECT_EQ(out, (Pts{{1, 1.0}, {2, 2.0}}));  // waits for one later point
  lin.push(4, 4.0, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].first, 3);
  EXPECT_NEAR(out[2].second, 3.0, 1e-12);
  out.clear();
  lin.push(7, 7.0, out);  // a time jump: 5 and 6 are missing
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].first, 5);
  EXPECT_NEAR(out[0].second, 5.0, 1e-12);
  EXPECT_NEAR(out[1].second, 6.0, 1e-12);
  // Spline through a parabola's samples with a natural end bends less than the parabola.
  const Pts pts{{0, 0.0}, {1, 1.0}, {3, 9.0}, {4, 16.0}};
  const double s = NeighbourFiller::fill(NeighbourFiller::Method::Spline, pts, 2);
  EXPECT_GT(s, 3.5);
  EXPECT_LT(s, 5.0);
  EXPECT_DOUBLE_EQ(NeighbourFiller::fill(NeighbourFiller::Method::Average, pts, 2), 6.5);
  EXPECT_THROW(NeighbourFiller(NeighbourFiller::Method::Average, -1, 1), std::invalid_argument);
}

TEST(ForecastModelText, FilesSavedByManyThreadsToOnePathAndLongNames) {
  const auto y = ar1(80, 0.5, 2);
  OnlinePredictor m(std::make_unique<HWSAlgorithm>(HWSAlgorithmBuilder().setSamplesPerSeason(4).settings()));
  for (std::size_t i = 0; i < y.size(); ++i) m.updateModel(static_cast<std::int64_t>(i), y[i]);
  const auto dir = std::filesystem::temp_directory_path() / ("quilta_model_files_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "shared.qtse").string();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 6; ++k)
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        try {
          save_model_file(m, path);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(read_model_file(path)->forecastAt(85.0), m.forecastAt(85.0));
  // A name near the file system's limit: the temporary name stays within it.
  const std::string long_path = (dir / (std::string(250, 'm') + ".qtse")).string();
  save_model_file(m, long_path);
  save_model_file(m, long_path);
  EXPECT_EQ(read_model_file(long_path)->forecastAt(85.0), m.forecastAt(85.0));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 2);
  // Failures carry the operating system's reason.
  try {
    save_model_file(m, path + "/below-a-file.qtse");
    ADD_FAILURE() << "saved below a regular file";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

namespace {
std::atomic<int> folder_reads{0};
}  // namespace

// Every reading of a folder in this program is counted (the save's own calls included).
extern "C" DIR* opendir(const char* name) {
  ++folder_reads;
  static const auto next = reinterpret_cast<DIR* (*)(const char*)>(::dlsym(RTLD_NEXT, "opendir"));
  return next(name);
}
extern "C" DIR* fdopendir(int fd) {
  ++folder_reads;
  static const auto next = reinterpret_cast<DIR* (*)(int)>(::dlsym(RTLD_NEXT, "fdopendir"));
  return next(fd);
}

TEST(ForecastModelText, SaveRemovesKilledSlotsByTheirNamesAloneAmongManyFiles) {
  // A save looks up its target's slot names and never reads the folder: a killed writer's slot
  // (no lock held) goes, a slot whose lock is held stays, and so does every other file, the
  // unlocked temporaries of the earlier name form among them.
  const auto y = ar1(60, 0.5, 3);
  OnlinePredictor m(std::make_unique<HWSAlgorithm>(HWSAlgorithmBuilder().setSamplesPerSeason(4).settings()));
  for (std::size_t i = 0; i < y.size(); ++i) m.updateModel(static_cast<std::int64_t>(i), y[i]);
  const auto dir = std::filesystem::temp_directory_path() / ("quilta_model_slots_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::mt19937 rng(11);
  std::set<std::string> kept;  // (all the files the folder holds)
  for (const bool long_name : {false, true}) {
    const std::string name = long_name ? std::string(245, 'm') + ".qtse" : "m.qtse";
    const std::string stem = name.substr(0, std::min<std::size_t>(name.size(), 246));
    const auto slot = [&](int k) { return dir / (stem + ".tmp." + std::to_string(k)); };
    std::vector<std::string> others;
    for (int i = 0; i < 3000; ++i) others.push_back("other-" + std::to_string(i) + ".qtse");
    for (int i = 0; i < 5; ++i) {
      char suffix[40];
      std::snprintf(suffix, sizeof suffix, ".tmp-%x-%x", static_cast<unsigned>(rng() % 100000), static_cast<unsigned>(rng() % 64));
      others.push_back(name.substr(0, std::min<std::size_t>(name.size(), 255 - std::strlen(suffix))) + suffix);
    }
    others.push_back("other.qtse.tmp.0");
    for (const auto& o : others)
      if (kept.insert(o).second) std::ofstream(dir / o) << "user's";
    kept.insert(name);
    // Slot 0 held by a save under way; slots 1, 3 and 6 left by killed saves.
    const int held = ::open(slot(0).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    for (const int k : {1, 3, 6}) std::ofstream(slot(k)) << "half a model";
    folder_reads = 0;
    save_model_file(m, (dir / name).string());
    EXPECT_EQ(folder_reads.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(slot(0)));
    for (const int k : {1, 2, 3, 6}) EXPECT_FALSE(std::filesystem::exists(slot(k))) << k;
    for (const auto& o : others) EXPECT_TRUE(std::filesystem::exists(dir / o)) << o;
    ::close(held);  // its writer killed: the next save takes its slot
    save_model_file(m, (dir / name).string());
    EXPECT_FALSE(std::filesystem::exists(slot(0)));
    EXPECT_EQ(read_model_file((dir / name).string())->forecastAt(65.0), m.forecastAt(65.0));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, kept.size());
  }
  std::filesystem::remove_all(dir);
}

TEST(ForecastModelText, RoundTripAndCorruption) {
  OnlinePredictor m(std::make_unique<RegularARIMAAlgorithm>(ArimaSettings{}));
  const auto y = ar1(150, 0.4, 2);
  for (std::size_t i = 0; i < y.size(); ++i) m.updateModel(static_cast<std::int64_t>(i), y[i]);
  const std::string text = serialize_model(m);
  auto back = deserialize_model(text);
  EXPECT_EQ(serialize_model(*back), text);
  EXPECT_EQ(back->forecastAt(155), m.forecastAt(155));
  for (std::size_t pos : {std::size_t{5}, text.size() / 2, text.size() - 3}) {
    std::string bad = text;
    bad[pos] = bad[pos] == 'A' ? 'B' : 'A';
    EXPECT_THROW(deserialize_model(bad), std::invalid_argument) << pos;
  }
  EXPECT_THROW(deserialize_model(text.substr(0, text.size() / 2)), std::invalid_argument);
  EXPECT_THROW(deserialize_model(""), std::invalid_argument);
}

// Every field of a saved state set to hostile values either loads into a working model or is
// refused with std::invalid_argument; nothing crashes (run under the sanitizers as well).
TEST(ForecastModelText, HostileFieldValuesAreRefusedOrHarmless) {
  std::vector<double> y;
  for (int i = 0; i < 90; ++i) y.push_back(5 + std::sin(i * 0.5) + 0.01 * i);
  std::vector<std::unique_ptr<OnlinePredictor>> models;
  models.push_back(std::make_unique<OnlinePredictor>(std::make_unique<RegularDynamicSelectionAlgorithm>(2, 10),
                                                     std::make_unique<NeighbourFiller>(NeighbourFiller::Method::Spline, 2, 1)));
  models.push_back(std::make_unique<OnlinePredictor>(
      std::make_unique<HWSAlgorithm>(HWSAlgorithmBuilder().setSamplesPerSeason(12).setErrorHorizonLength(3).settings())));
  for (auto& m : models)
    for (int i = 0; i < 80; ++i) m->updateModel(i, i % 17 == 3 ? kNaN : y[static_cast<std::size_t>(i)]);
  const std::int64_t ints[] = {-1, 0, 1, 2, 1000, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};
  const double reals[] = {kNaN, INFINITY, -1.0, 0.0, 1e300};
  std::function<void(ModelState&, const std::function<void()>&)> visit = [&](ModelState& s, const std::function<void()>& check) {
    for (auto& v : s.ints) {
      const auto keep = v;
      for (auto x : ints) { v = x; check(); }
      v = keep;
    }
    for (auto& v : s.reals) {
      const auto keep = v;
      for (auto x : reals) { v = x; check(); }
      v = keep;
    }
    for (auto& c : s.children) visit(c, check);
  };
  for (auto& m : models) {
    ModelState st = m->save();
    std::size_t loaded = 0, refused = 0;
    visit(st, [&] {
      try {
        auto back = OnlinePredictor::load(st);
        ++loaded;
        back->forecastAt(85);
        back->boundsAt(85, 0.9);
        back->errorAt(82);
        back->updateModel(std::numeric_limits<std::int64_t>::max() / 2, 1.0);
        back->forecastAt(1e18);
      } catch (const std::invalid_argument&) {
        ++refused;
      }
    });
    EXPECT_GT(refused, 0u);
    EXPECT_GT(loaded, 0u);
  }
}
