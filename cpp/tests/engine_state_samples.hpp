// Saved states of every kind of forecasting object, trained on small seeded series: the
// starting points of the state mutation test and of the fuzzers' seed corpus.
#pragma once

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quilta/engine/forecast/anomaly_detectors.hpp"
#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/arimax.hpp"
#include "quilta/engine/forecast/bats.hpp"
#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/interpolators.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/selection.hpp"
#include "quilta/engine/forecast/var.hpp"

namespace quilta::engine::samples {

namespace fc = quilta::engine::forecast;

// What a state is read back as.
enum class Family { Model, Detector, Learner, Var };

// The name labels failures and must be unique, as the mutation test compares the set of names with
// the sample count. The family selects the reader in read_and_use.
struct StateSample {
  std::string name;
  Family family;
  fc::ModelState state;
};

// Level 10, a sine of amplitude 2 and period 6, a slope of 0.02 per step and noise of deviation
// 0.3. The period has to agree with samples_per_season in the Holt-Winters samples below.
inline std::vector<double> seasonal_series(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e(0.0, 0.3);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = 10.0 + 2.0 * std::sin(2.0 * M_PI * static_cast<double>(i) / 6.0) + 0.02 * i + e(g);
  return y;
}

// Takes ownership of the algorithm and the optional interpolator and returns a shared predictor,
// because the detectors below keep a reference to their model.
inline std::shared_ptr<fc::OnlinePredictor> trained(std::unique_ptr<fc::Algorithm> a, std::size_t n,
                                                    std::unique_ptr<fc::OnlineInterpolator> interp = nullptr) {
  auto m = std::make_shared<fc::OnlinePredictor>(std::move(a), std::move(interp));
  const auto y = seasonal_series(n, 7);
  // Ticks are 0, 2, 4 and so on. One value in the middle is NaN (index 20 of 40), so the update
  // path for a missing value is exercised with and without an interpolator.
  for (std::size_t i = 0; i < n; ++i) m->updateModel(static_cast<std::int64_t>(2 * i), i == n / 2 ? NAN : y[i]);
  return m;
}

// Builds each object, feeds it and saves it straight away, so the returned states do not depend on
// the objects' lifetimes. The series are seeded, so a mutation run starts from the same states
// each time on one platform.
inline std::vector<StateSample> state_samples() {
  std::vector<StateSample> out;
  auto model = [&](const std::string& name, const fc::OnlinePredictor& m) {
    out.push_back({name, Family::Model, m.save()});
  };
  fc::HWSettings hw;
  hw.samples_per_season = 6;
  hw.error_horizon = 3;
  model("hws", *trained(std::make_unique<fc::HWSAlgorithm>(hw), 40,
                        std::make_unique<fc::NeighbourFiller>(fc::NeighbourFiller::Method::Spline, 2, 1)));
  // Five values do not fill one season of six, so this state is saved before a seasonal fit is
  // possible.
  model("hws_untrained", *trained(std::make_unique<fc::HWSAlgorithm>(hw), 5));
  {
    // A detected season fitted on one call of 60 values: its state keeps the rows of that try.
    fc::HWSettings detected;
    // samples_per_season keeps its default here; the picker is there to find the period from the
    // data.
    detected.period_picker = fc::RegularFFTPeriodPicker();
    detected.error_horizon = 2;
    fc::OnlinePredictor m(std::make_unique<fc::HWSAlgorithm>(detected));
    const auto y = seasonal_series(60, 4);
    std::vector<std::int64_t> t(y.size());
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int64_t>(i);
    // All 60 rows must arrive in one call: the mutation test expects the saved size of the last
    // try to be 60.
    m.updateMany(t, y);
    model("hws_detected", m);
  }
  fc::ArimaSettings ar;
  ar.error_horizon = 2;
  ar.p_max = 2;
  ar.q_max = 1;
  // The 45 values fed below exceed this minimum, so the saved state can include a fit.
  ar.min_training_data = 30;
  model("arima", *trained(std::make_unique<fc::RegularARIMAAlgorithm>(ar), 45,
                          std::make_unique<fc::NeighbourFiller>(fc::NeighbourFiller::Method::Linear, 1, 1)));
  model("selection", *trained(std::make_unique<fc::RegularDynamicSelectionAlgorithm>(2, 12), 30));
  model("selection_untrained", *trained(std::make_unique<fc::RegularDynamicSelectionAlgorithm>(2, 12), 6));
  model("bats", *trained(std::make_unique<fc::BATSAlgorithm>(30, true), 40,
                         std::make_unique<fc::NeighbourFiller>(fc::NeighbourFiller::Method::Average, 1, 1)));
  {
    // The model's last tick is 88 (2 * 44). The detector starts at 100, so its times continue
    // forward.
    auto m = trained(std::make_unique<fc::RegularARIMAAlgorithm>(ar), 45);
    fc::BoundedAnomalyDetector d(m, 0.9, 3, false);
    const auto y = seasonal_series(10, 3);
    // Adding 50 to a value near 10 makes the fifth point a clear outlier, so the state is saved
    // after both ordinary and extreme points.
    for (std::size_t i = 0; i < y.size(); ++i) d.isAnomaly(static_cast<std::int64_t>(100 + 2 * i), y[i] + (i == 4 ? 50 : 0));
    out.push_back({"bounded_detector", Family::Detector, d.save()});
    // This detector is nested in the residual detector, giving a state with another detector's
    // state inside it.
    auto inner = std::make_shared<fc::WindowedKNNAnomalyDetector>(0.9, 2, 3, true, 3, 30, nullptr);
    fc::WindowedResidualAnomalyDetector r(true, 3, nullptr, trained(std::make_unique<fc::HWSAlgorithm>(hw), 40), inner);
    for (std::size_t i = 0; i < y.size(); ++i) r.isAnomaly(static_cast<std::int64_t>(100 + 2 * i), y[i]);
    out.push_back({"residual_detector", Family::Detector, r.save()});
    fc::WindowedKNNAnomalyDetector knn(0.9, 2, 3, true, 3, 30,
                                       std::make_unique<fc::NeighbourFiller>(fc::NeighbourFiller::Method::Linear, 1, 1));
    const auto z = seasonal_series(40, 5);
    for (std::size_t i = 0; i < z.size(); ++i) knn.isAnomaly(static_cast<std::int64_t>(i), z[i]);
    out.push_back({"knn_detector", Family::Detector, knn.save()});
  }
  {
    const auto y = seasonal_series(40, 9);
    // Row-major, 40 rows of two regressors: entries 2 * i and 2 * i + 1 belong to row i, and the 2
    // passed to updateModel is the column count.
    std::vector<double> x(40 * 2);
    for (std::size_t i = 0; i < 40; ++i) x[2 * i] = std::cos(0.3 * i), x[2 * i + 1] = 0.1 * i;
    std::vector<std::unique_ptr<fc::HorizonAlgorithm>> learners;
    learners.push_back(std::make_unique<fc::ARIMAXAlgorithm>(fc::ExogenousFlags{}));
    learners.push_back(std::make_unique<fc::ARIMAXPALRAlgorithm>(fc::ExogenousFlags{}));
    // The one learner with all the flags set; the others use the defaults, so both settings reach
    // a saved state.
    learners.push_back(std::make_unique<fc::ARIMAXRARAlgorithm>(fc::ExogenousFlags{true, true, true}));
    learners.push_back(std::make_unique<fc::ARIMAXRSARAlgorithm>(fc::ExogenousFlags{}));
    learners.push_back(std::make_unique<fc::DMLRAlgorithm>(fc::ExogenousFlags{}));
    for (auto& l : learners) {
      l->updateModel(y, x, 2);
      // The mutation test looks up "ARIMAXAlgorithm" by this name to run fewer rounds on it, so a
      // changed name would bring back the full count.
      out.push_back({l->name(), Family::Learner, l->save()});
    }
  }
  {
    fc::VarModel v(30);
    const auto a = seasonal_series(40, 11), b = seasonal_series(40, 12);
    for (std::size_t i = 0; i < 40; ++i) {
      // One value per series, which makes this a model of dimension 2.
      const double row[2] = {a[i], b[i]};
      v.update(row);
    }
    // Forecasting comes before save(), so anything the model computes and keeps for a forecast is
    // in the sample.
    v.forecast(2);
    out.push_back({"var", Family::Var, v.save()});
  }
  return out;
}

// ---------------------------------------------------------------------------- mutation

inline void nodes_of(fc::ModelState& s, std::vector<fc::ModelState*>& out) {
  // Parent first, then its children in order. The pointers reach into the children vectors and
  // hold only until one of those vectors is changed; mutate makes a single change and then drops
  // them.
  out.push_back(&s);
  for (auto& c : s.children) nodes_of(c, out);
}

// One structure-aware change of a state: a field set to a hostile or nearby value, a child
// dropped, doubled or moved, a field list cut or grown, a kind or version changed.
inline void mutate(fc::ModelState& root, std::mt19937_64& g) {
  // Small counts, values around powers of two and both ends of the 64-bit range, to provoke wrong
  // sizes and overflowing arithmetic in a loader.
  static const std::int64_t kInts[] = {-1, 0, 1, 2, 3, 7, 255, 65536, 10000, 10001, std::int64_t{1} << 31,
                                       std::int64_t{1} << 40, std::int64_t{1} << 62,
                                       std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min()};
  static const double kReals[] = {NAN, INFINITY, -INFINITY, 0.0, -0.0, 1.0, -1.0, 1e-300, 1e300, 2.0, 0.5};
  // These are kind names and not random text, so a renamed node can get past the lookup by kind
  // and reach a loader whose expected fields differ from its own.
  static const char* kKinds[] = {"online_predictor", "hws", "arima", "drift", "selection", "bats", "var",
                                 "bounded_detector", "knn_detector", "residual_detector", "neighbour_filler"};
  std::vector<fc::ModelState*> nodes;
  nodes_of(root, nodes);
  // Every node is equally likely, so nested states are changed as readily as the root.
  fc::ModelState& n = *nodes[g() % nodes.size()];
  auto pick = [&](std::size_t k) { return static_cast<std::size_t>(g() % k); };
  // Cases 0 to 9 are listed and 10 falls to the default. A case whose list is empty does nothing,
  // so a state may come back unchanged and then count as accepted.
  switch (g() % 11) {
    case 0:
      if (!n.ints.empty()) n.ints[pick(n.ints.size())] = kInts[pick(std::size(kInts))];
      break;
    case 1:
      if (!n.ints.empty()) {
        auto& v = n.ints[pick(n.ints.size())];  // a nearby value, wrapping at the ends
        // The step is pick(7) - 3, from -3 to 3, and may be 0. It is added as unsigned because
        // signed overflow is undefined: the maximum plus 3 wraps to the minimum plus 2.
        v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(pick(7)) - 3u);
      }
      break;
    case 2:
      if (!n.reals.empty()) n.reals[pick(n.reals.size())] = kReals[pick(std::size(kReals))];
      break;
    case 3:
      // Flips the sign or scales by a million; a stored zero stays zero in magnitude and NaN stays
      // NaN.
      if (!n.reals.empty()) n.reals[pick(n.reals.size())] *= (g() & 1) ? -1.0 : 1e6;
      break;
    case 4:
      if (!n.children.empty()) n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(pick(n.children.size())));
      break;
    case 5:
      // The pushed value is an element of the same vector, which push_back must handle even when
      // it reallocates.
      if (!n.children.empty()) n.children.push_back(n.children[pick(n.children.size())]);
      break;
    case 6:
      // The two picks may coincide, which leaves the order as it was.
      if (n.children.size() >= 2) std::swap(n.children[pick(n.children.size())], n.children[pick(n.children.size())]);
      break;
    case 7:
      // If the draw picks the integers but there are none, the reals are shortened instead.
      if ((g() & 1) && !n.ints.empty()) n.ints.pop_back();
      else if (!n.reals.empty()) n.reals.pop_back();
      break;
    case 8:
      if (g() & 1) n.ints.push_back(kInts[pick(std::size(kInts))]);
      else n.reals.push_back(kReals[pick(std::size(kReals))]);
      break;
    case 9:
      n.kind = kKinds[pick(std::size(kKinds))];
      break;
    default:
      n.version += (g() & 1) ? 1 : -1;
      break;
  }
}

// ---------------------------------------------------------------------------- use

inline void use_model(fc::OnlinePredictor& m) {
  // Both are read before any update, so the later calls stay relative to the time that was loaded.
  const std::int64_t last = m.getLastTimeUpdated();
  const double avg = m.getAverageInterval();
  for (int k = 0; k <= 3; ++k) {
    // A zero, negative or NaN average fails the comparison and is replaced by 1, so the times
    // still advance. k = 0 asks at the last learnt time itself.
    const double t = static_cast<double>(last) + k * (avg > 0 ? avg : 1.0);
    (void)m.forecastAt(t);
    (void)m.boundsAt(t, 0.9);
    (void)m.errorAt(t);
  }
  (void)m.toString();
  (void)fc::serialize_model(m);
  for (std::int64_t k = 1; k <= 3; ++k) {
    // Keeps last + k from overflowing when the loaded time is close to the largest tick.
    if (last > std::numeric_limits<std::int64_t>::max() - 10) break;
    try {
      // For a negative last time the ticks are simply 1, 2 and 3. A refused update is swallowed,
      // since the loaded model may validly reject it; any other exception reaches the caller.
      m.updateModel(last < 0 ? k : last + k, 1.0 + 0.1 * static_cast<double>(k));
    } catch (const std::invalid_argument&) {
    }
  }
  (void)m.forecastAt(static_cast<double>(last) + 5.0);
}

// Reads `text` as a `family` object and uses it a little. std::invalid_argument: refused.
inline void read_and_use(Family family, const std::string& text) {
  // Each case reads the text outside its inner try blocks, so a refusal by the reader reaches the
  // caller and is counted there. Only refusals of later updates are absorbed.
  switch (family) {
    case Family::Model: {
      auto m = fc::deserialize_model(text);
      use_model(*m);
      break;
    }
    case Family::Detector: {
      // The description and a second serialisation run before any point is fed, so they see the
      // state exactly as loaded.
      auto d = fc::deserialize_detector(text);
      (void)d->describe();
      (void)fc::serialize_detector(*d);
      // Right after the last time the detector's model learnt (a far future asks for a long
      // forecast on purpose, which is not what this looks at).
      std::int64_t last = 0;
      // A detector that is neither of these two types, such as the plain KNN one, keeps last at 0
      // and is fed at 1, 2 and 3.
      if (auto* b = dynamic_cast<const fc::BoundedAnomalyDetector*>(d.get())) last = b->model().getLastTimeUpdated();
      if (auto* r = dynamic_cast<const fc::WindowedResidualAnomalyDetector*>(d.get()))
        last = r->model().getLastTimeUpdated();
      // A negative or nearly maximal time falls back to 0, which also keeps last + k in range.
      if (last < 0 || last > std::numeric_limits<std::int64_t>::max() - 10) last = 0;
      for (std::int64_t k = 1; k <= 3; ++k) {
        try {
          (void)d->isAnomaly(last + k, 10.0 + static_cast<double>(k));
        } catch (const std::invalid_argument&) {
        }
      }
      // Reset comes last so that it acts on a detector that has just been used.
      d->reset();
      break;
    }
    case Family::Learner: {
      auto l = fc::deserialize_horizon_algorithm(text);
      (void)l->forecastAhead(3, nullptr);
      (void)l->summary();
      (void)l->describe();
      (void)fc::serialize_horizon_algorithm(*l);
      // Two rows of two regressors, the same width the samples were trained on. A changed state
      // may expect another width, so a refusal is accepted here.
      const std::vector<double> y{1.0, 2.0}, x{0.5, 0.1, 0.6, 0.2};
      try {
        l->updateModel(y, x, 2);
        (void)l->forecastAhead(2, nullptr);
      } catch (const std::invalid_argument&) {
      }
      break;
    }
    case Family::Var: {
      auto v = fc::deserialize_var(text);
      (void)v.forecast(2);
      (void)v.forecastBounds(2, 0.9);
      (void)v.getOrder();
      (void)v.toString();
      try {
        // A loaded dimension of 0 gets a row of two values, so the update never receives an empty
        // row.
        std::vector<double> row(v.dimension() ? v.dimension() : 2, 1.0);
        v.update(row);
        (void)v.forecast(1);
      } catch (const std::invalid_argument&) {
      }
      break;
    }
  }
}

}  // namespace quilta::engine::samples
