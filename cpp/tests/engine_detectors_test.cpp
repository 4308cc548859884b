// Anomaly detectors over forecasting models and the exogenous-input algorithms: behaviour that
// needs no host, state round trips, and hostile state fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "quilta/engine/forecast/anomaly_detectors.hpp"
#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/arimax.hpp"
#include "quilta/engine/forecast/interpolators.hpp"
#include "quilta/engine/forecast/model_text.hpp"

using namespace quilta::engine::forecast;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// With no differencing and both maximum orders at 0, the model is a constant mean plus noise, so
// forecasts are easy to predict. Callers must pass n above the training minimum of 30. Training
// uses times 0 to n - 1, so later observations have to start at n or beyond.
std::shared_ptr<OnlinePredictor> trained_mean_model(std::size_t n, unsigned seed) {
  ArimaSettings s;
  s.d = 0;
  s.p_max = 0;
  s.q_max = 0;
  s.min_training_data = 30;
  auto m = std::make_shared<OnlinePredictor>(std::make_unique<RegularARIMAAlgorithm>(s));
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e;
  for (std::size_t i = 0; i < n; ++i) m->updateModel(static_cast<std::int64_t>(i), e(g));
  return m;
}

// Sets every integer and real field (children included) to hostile values in turn. With
// `real_stride` above 1, a long run of reals (a stored history, whose entries share one role) is
// visited at its first and last four entries and at every `real_stride`-th one between.
void visit(ModelState& s, const std::function<void()>& check, std::size_t real_stride = 1) {
  // Covers a negative, the smallest counts, a size far too large to allocate, and both ends of the
  // range, where a careless addition or negation would overflow.
  const std::int64_t ints[] = {-1, 0, 1, 3, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};
  const double reals[] = {kNaN, INFINITY, -1.0, 0.0, 1e300};
  for (auto& v : s.ints) {
    // Each field is put back before the next one changes, so a check sees one hostile value at a
    // time. The state is edited in place because the check reads the root state that the caller
    // captured, even while the recursion is inside a child.
    const auto keep = v;
    for (auto x : ints) { v = x; check(); }
    v = keep;
  }
  const std::size_t n = s.reals.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Written as i + 4 < n because n - 4 would wrap around for short vectors. With 80 reals and a
    // stride of 16 the visit covers 0..3, 16, 32, 48, 64 and 76..79.
    if (real_stride > 1 && i >= 4 && i + 4 < n && i % real_stride != 0) continue;
    auto& v = s.reals[i];
    const auto keep = v;
    for (auto x : reals) { v = x; check(); }
    v = keep;
  }
  for (auto& c : s.children) visit(c, check, real_stride);
}

}  // namespace

// A limit of 0 means unbounded runs, while 2 lets two flags in a row stand and reports the third
// 10.0 as normal. The 0.0 that follows ends the run, so the last 10.0 is flagged again under both
// limits.
TEST(EngineDetectors, BoundedRunsAndWithheldAnomalies) {
  struct Case { std::int64_t max_consecutive; std::vector<bool> expected; };
  const std::vector<double> values{0.0, 10.0, 10.0, 10.0, 0.0, 10.0};
  for (const auto& c : {Case{0, {false, true, true, true, false, true}}, Case{2, {false, true, true, false, false, true}}}) {
    for (bool update : {true, false}) {
      auto model = trained_mean_model(100, 1);
      // Copied before the detector touches the model, so the two can be fed separately and
      // compared at the end.
      OnlinePredictor reference(*model);
      BoundedAnomalyDetector d(model, 0.95, c.max_consecutive, update);
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto t = static_cast<std::int64_t>(100 + i);
        const bool flagged = d.isAnomaly(t, values[i]);
        EXPECT_EQ(flagged, c.expected[i]) << c.max_consecutive << " " << i;
        // Without updating, a flagged value reaches the model as NaN, which still advances its
        // time. A value let through by the run limit is passed on as it is, even though it is
        // extreme.
        reference.updateModel(t, flagged && !update ? kNaN : values[i]);
      }
      EXPECT_EQ(model->forecastAt(120), reference.forecastAt(120));
      // Time 100 has already been observed, and going back is refused.
      EXPECT_THROW(d.isAnomaly(100, 0.0), std::invalid_argument);
    }
  }
  EXPECT_THROW(BoundedAnomalyDetector(trained_mean_model(40, 2), 1.0, 0, true), std::invalid_argument);
  EXPECT_THROW(BoundedAnomalyDetector(nullptr, 0.9, 0, true), std::invalid_argument);
}

TEST(EngineDetectors, NearestWindowScoreIsTheMeanDistanceToNonOverlappingWindows) {
  WindowedKNNAnomalyDetector d(0.9, 2, 1, true, 3, 50, nullptr);
  const std::vector<double> h{0, 1, 2, 3, 4, 5, 6, 7};
  for (std::size_t i = 0; i < h.size(); ++i) d.isAnomaly(static_cast<std::int64_t>(i), h[i]);
  // Window under test (6, 7, 8); candidates end at or before position 5: (0..2) .. (3..5).
  // Distances sqrt(3) * (6, 5, 4, 3): the two nearest are 3 and 4.
  double expected = 0.0;
  EXPECT_NEAR(d.score(8.0, &expected), std::sqrt(3.0) * 3.5, 1e-12);
  // The expected value averages the last entries of the two nearest windows, (3, 4, 5) and (2, 3,
  // 4).
  EXPECT_NEAR(expected, (5.0 + 4.0) / 2.0, 1e-12);
  EXPECT_THROW(WindowedKNNAnomalyDetector(0.9, 0, 1, true, 3, 50, nullptr), std::invalid_argument);
}

// Runs a composite detector, a forecasting model whose residuals go to a nearest-window detector,
// and saves it halfway. The restored copy must flag the second half exactly as the one that kept
// running.
TEST(EngineDetectors, ResetAndStateRoundTrip) {
  auto model = trained_mean_model(100, 3);
  auto inner = std::make_shared<WindowedKNNAnomalyDetector>(0.95, 2, 5, true, 3, 200,
                                                            std::make_unique<NeighbourFiller>(NeighbourFiller::Method::Linear, 1, 1));
  WindowedResidualAnomalyDetector d(true, 3, nullptr, model, inner);
  std::mt19937_64 g(4);
  std::normal_distribution<double> e;
  std::vector<double> v(80);
  for (auto& x : v) x = e(g);
  // The spike is the first value after the save point, so the restored copy meets it with nothing
  // but its loaded history.
  v[40] += 9.0;
  std::vector<bool> first;
  for (std::size_t i = 0; i < 40; ++i) first.push_back(d.isAnomaly(static_cast<std::int64_t>(100 + i), v[i]));
  const std::string text = serialize_detector(d);
  auto back = deserialize_detector(text);
  EXPECT_EQ(serialize_detector(*back), text);
  for (std::size_t i = 40; i < 80; ++i) {
    const auto t = static_cast<std::int64_t>(100 + i);
    EXPECT_EQ(back->isAnomaly(t, v[i]), d.isAnomaly(t, v[i])) << i;
  }
  d.reset();
  // The same times are accepted again and give the same flags, so reset has to rewind the model as
  // well as the inner detector.
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(d.isAnomaly(static_cast<std::int64_t>(100 + i), v[i]), first[i]);
  for (std::size_t pos : {std::size_t{5}, text.size() / 2, text.size() - 3}) {
    std::string bad = text;
    // The replacement always differs from the character it overwrites, so the text is truly
    // damaged at the start, middle and end.
    bad[pos] = bad[pos] == 'A' ? 'B' : 'A';
    EXPECT_THROW(deserialize_detector(bad), std::invalid_argument) << pos;
  }
}

// Changes the saved state of three detector kinds field by field and loads each variant. A load
// may throw std::invalid_argument or give a detector that survives use and a reset; any other
// exception escapes the handler and fails the test.
TEST(EngineDetectors, HostileStateFieldsAreRefusedOrHarmless) {
  std::vector<std::unique_ptr<AnomalyDetector>> detectors;
  detectors.push_back(std::make_unique<BoundedAnomalyDetector>(trained_mean_model(35, 5), 0.9, 2, false));
  detectors.push_back(std::make_unique<WindowedKNNAnomalyDetector>(0.9, 2, 2, true, 3, 12,
                                                                   std::make_unique<NeighbourFiller>(NeighbourFiller::Method::Linear, 1, 1)));
  detectors.push_back(std::make_unique<WindowedResidualAnomalyDetector>(
      true, 3, nullptr, trained_mean_model(35, 6), std::make_shared<WindowedKNNAnomalyDetector>(0.9, 1, 2, true, 2, 8, nullptr)));
  for (auto& d : detectors)
    for (int i = 0; i < 20; ++i) d->isAnomaly(40 + i, std::sin(i * 0.7) + (i == 15 ? 5.0 : 0.0));
  for (auto& d : detectors) {
    ModelState st = d->save();
    std::size_t loaded = 0, refused = 0;
    visit(st, [&] {
      try {
        auto back = load_detector(st);
        ++loaded;
        // Times continue after 59, the last one fed above, so an intact time order cannot itself
        // cause a refusal.
        back->isAnomaly(60, 0.5);
        back->isAnomaly(61, 50.0);
        back->reset();
        back->isAnomaly(62, 0.5);
      } catch (const std::invalid_argument&) {
        ++refused;
      }
    });
    // Requiring both outcomes shows that the visit reached harmless fields as well as ones that
    // are validated.
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0u);
  }
}

// One case per exogenous algorithm, so that ctest runs them side by side.
struct ExogenousCase {
  // Becomes part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // A factory rather than an instance, because the algorithm is held by unique_ptr and each test
  // trains its own.
  std::function<std::unique_ptr<HorizonAlgorithm>()> make;
  // Stored reals visited between the first and last four (see `visit`).
  std::size_t real_stride;
};

class EngineExogenous : public ::testing::TestWithParam<ExogenousCase> {};

// The target is 1 + 2x plus unit noise, with x a random walk, so the input carries most of the
// signal. After one fit, the forecast must survive a save and load bit for bit, which requires any
// refit during loading to be deterministic.
TEST_P(EngineExogenous, FlagsAndStateRoundTrip) {
  std::mt19937_64 g(7);
  std::normal_distribution<double> e;
  const std::size_t n = 40;
  std::vector<double> y(n), x(n);
  double walk = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    walk += e(g);
    x[i] = walk;
    y[i] = 1.0 + 2.0 * walk + e(g);
  }
  auto a = GetParam().make();
  a->updateModel(y, x, 1);
  ASSERT_TRUE(a->isInitialized()) << a->name();
  // One future input value, held for all three steps ahead.
  const std::vector<double> held{x.back() + 1.0};
  const double f = a->forecastAhead(3, &held);
  EXPECT_TRUE(std::isfinite(f)) << a->name();
  const std::string text = serialize_horizon_algorithm(*a);
  auto back = deserialize_horizon_algorithm(text);
  EXPECT_EQ(back->forecastAhead(3, &held), f) << a->name();
  // One target row with two inputs is consistent in itself, but the algorithm was fitted with a
  // single input.
  EXPECT_THROW(a->updateModel(std::vector<double>{1.0}, std::vector<double>{1.0, 2.0}, 2), std::invalid_argument);
  ModelState st = a->save();
  std::size_t refused = 0;
  // Loading refits on the stored target and input values (80 reals): every fourth of them (every
  // sixteenth for ARIMAX, whose load searches its orders again, about nine likelihood fits) is
  // enough to show a hostile value there is refused or harmless.
  visit(st, [&] {
    try {
      auto b = load_horizon_algorithm(st);
      // Forecasting without future inputs exercises the other path of forecastAhead on the altered
      // state.
      b->forecastAhead(2, nullptr);
    } catch (const std::invalid_argument&) {
      ++refused;
    }
  }, GetParam().real_stride);
  EXPECT_GT(refused, 0u);
}

// The algorithms run with differing flags, so several combinations are covered. The last number is
// the stride: for a run of 80 reals, 16 visits 12 entries and 4 visits 26, each with five hostile
// values.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, EngineExogenous,
    ::testing::Values(
        ExogenousCase{"ARIMAX", [] { return std::make_unique<ARIMAXAlgorithm>(ExogenousFlags{true, false, false}); }, 16},
        ExogenousCase{"ARIMAXPALR", [] { return std::make_unique<ARIMAXPALRAlgorithm>(ExogenousFlags{}); }, 4},
        ExogenousCase{"ARIMAXRAR", [] { return std::make_unique<ARIMAXRARAlgorithm>(ExogenousFlags{false, true, false}); }, 4},
        ExogenousCase{"ARIMAXRSAR", [] { return std::make_unique<ARIMAXRSARAlgorithm>(ExogenousFlags{false, false, true}); }, 4},
        ExogenousCase{"DMLR", [] { return std::make_unique<DMLRAlgorithm>(ExogenousFlags{}); }, 4}),
    [](const ::testing::TestParamInfo<ExogenousCase>& info) { return std::string(info.param.name); });
