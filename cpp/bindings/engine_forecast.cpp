// Bindings of the online forecasting core: algorithms, the online model, gap fillers, the season
// picker, and the kernels that tests compare with statsmodels.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/unique_ptr.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "common.hpp"
#include "engine_locks.hpp"
#include "forecast_cancel.hpp"
#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/interpolators.hpp"
#include "quilta/engine/forecast/metrics.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"
#include "quilta/engine/forecast/period_picker.hpp"
#include "quilta/engine/forecast/selection.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace quilta::engine::forecast;
using quilta::bind::interruptible;
using quilta::bind::size_arg;
using quilta::bind::with_model;
using quilta::bind::with_model_interruptible;
using quilta::bind::to_numpy;
using quilta::bind::IdxVec;
using quilta::bind::Vec;

namespace {

// Hands back an owned copy, so callers can drop the interpreter lock and keep computing after the
// Python object changes or goes away. ravel flattens the input: a 2x3 array gives six values in
// row order, and a bare number gives one. Input that numpy cannot turn into float64 raises from
// the call below.
std::vector<double> values_of(nb::handle y) {
  // Any sequence of numbers (numpy arrays included) as float64.
  nb::module_ np = nb::module_::import_("numpy");
  // Packs strided input such as a[::2] into adjacent elements. The vector is built from a plain
  // pointer range, which has no notion of a stride.
  nb::object arr = np.attr("ascontiguousarray")(y, "dtype"_a = np.attr("float64"));
  Vec v = nb::cast<Vec>(arr.attr("ravel")());
  return std::vector<double>(v.data(), v.data() + v.shape(0));
}

// Pickled form of a saved model: (kind, version, ints, reals, children), with children converted
// by recursion. tuple_to_state reads the fields back by position, so both functions must change
// together. It builds Python objects, so the interpreter lock must be held.
nb::tuple state_to_tuple(const ModelState& s) {
  nb::list children;
  for (const auto& c : s.children) children.append(state_to_tuple(c));
  // Numbers travel as raw 8-byte fields, which keeps the exact bits of every double, NaN included.
  // Three integers give 24 bytes. The byte order is that of the machine that wrote them.
  nb::bytes ints(reinterpret_cast<const char*>(s.ints.data()), s.ints.size() * sizeof(std::int64_t));
  nb::bytes reals(reinterpret_cast<const char*>(s.reals.data()), s.reals.size() * sizeof(double));
  return nb::make_tuple(s.kind, s.version, ints, reals, nb::tuple(children));
}

// Inverse of state_to_tuple, for input that may come from any pickle, so shape and sizes are
// checked before use. depth starts at 0 and values up to 16 pass: 17 nested levels load and an
// 18th raises, which bounds the recursion and so the stack.
ModelState tuple_to_state(nb::handle h, int depth = 0) {
  if (depth > 16) throw nb::value_error("deserializeModel: states nest too deeply");
  nb::tuple t = nb::cast<nb::tuple>(h);
  if (t.size() != 5) throw nb::value_error("deserializeModel: a state is a 5-tuple");
  ModelState s;
  s.kind = nb::cast<std::string>(t[0]);
  s.version = nb::cast<int>(t[1]);
  nb::bytes ints = nb::cast<nb::bytes>(t[2]), reals = nb::cast<nb::bytes>(t[3]);
  // The copies below use the byte counts while the vectors are sized in whole elements. Without
  // this check, 20 bytes would make room for 20 / 8 = 2 elements, or 16 bytes, and the memcpy
  // would write 4 bytes past the end.
  if (ints.size() % 8 || reals.size() % 8) throw nb::value_error("deserializeModel: field bytes are not whole numbers");
  s.ints.resize(ints.size() / 8);
  s.reals.resize(reals.size() / 8);
  // An empty vector may return a null data pointer, and memcpy must not be given one even for zero
  // bytes.
  if (!s.ints.empty()) std::memcpy(s.ints.data(), ints.c_str(), ints.size());
  if (!s.reals.empty()) std::memcpy(s.reals.data(), reals.c_str(), reals.size());
  for (nb::handle c : nb::cast<nb::tuple>(t[4])) s.children.push_back(tuple_to_state(c, depth + 1));
  return s;
}

}  // namespace

void init_engine_forecast(nb::module_& m) {
  // Python callers need a value for the first argument of updateModel, which ignores it.
  nb::enum_<TimeUnits>(m, "TimeUnits").value("Undefined", TimeUnits::Undefined);
  nb::enum_<ErrorMetric>(m, "ErrorMetric")
      .value("MAE", ErrorMetric::MAE)
      .value("MAPE", ErrorMetric::MAPE)
      .value("MAPES", ErrorMetric::MAPES)
      .value("MASE", ErrorMetric::MASE)
      .value("MSE", ErrorMetric::MSE)
      .value("NRMSE", ErrorMetric::NRMSE)
      .value("RMSE", ErrorMetric::RMSE)
      .value("SMAPE", ErrorMetric::SMAPE);
  m.def("error_metric_from_name", &error_metric_from_name, "name"_a);
  m.def(
      "score",
      [](ErrorMetric metric, const Vec& y, const Vec& f) {
        // Both spans look straight into the numpy buffers. noconvert on the two arguments makes a
        // call with another element type fail instead of silently copying the array.
        return score(metric, std::span<const double>(y.data(), y.shape(0)), std::span<const double>(f.data(), f.shape(0)));
      },
      "metric"_a, "actual"_a.noconvert(), "predicted"_a.noconvert());

  nb::class_<RegularFFTPeriodPicker>(m, "RegularFFTPeriodPicker")
      .def("__init__",
           [](RegularFFTPeriodPicker* self, double delta, nb::handle max) {
             // nanobind allocates the object's storage and expects __init__ to construct in place,
             // hence the placement new here and in the other constructors. None for the maximum
             // length means the same as the default, 0.
             new (self) RegularFFTPeriodPicker(delta, max.is_none() ? 0 : size_arg(max, "RegularFFTPeriodPicker"));
           },
           "sub_season_percent_delta"_a = 0.0, "max_season_length"_a = 0)
      .def("getSeasonLength",
           [](const RegularFFTPeriodPicker& p, nb::handle y) {
             // Converting the argument calls into Python, so it has to come before the interpreter
             // lock is released. From then on the picker works on the copied vector alone.
             const auto v = values_of(y);
             nb::gil_scoped_release r;
             return p.season_length(v);
           },
           "y"_a)
      .def("getMultiSeasonLength",
           [](const RegularFFTPeriodPicker& p, nb::handle n, nb::handle y) {
             const auto v = values_of(y);
             // size_arg reads a Python object, so it too must run before the release on the next
             // line.
             const std::int64_t k = size_arg(n, "getMultiSeasonLength");
             nb::gil_scoped_release r;
             return p.multi_season_length(k, v);
           },
           "num_seasons"_a, "y"_a);

  // Base for the algorithm classes. It has no constructor, so Python cannot create a bare one, and
  // it must be registered before the classes that name it as their base. The OnlinePredictor
  // constructor accepts whatever derives from it.
  nb::class_<Algorithm>(m, "Algorithm")
      .def("toString", &Algorithm::describe)
      .def("__str__", &Algorithm::describe);

  // Has no constructor in Python: instances come from HWSAlgorithmBuilder.build, and the class
  // itself offers the default settings as read-only attributes.
  nb::class_<HWSAlgorithm, Algorithm>(m, "HWSAlgorithm")
      .def_ro_static("DEFAULT_IS_DAMPED", &HWSAlgorithm::DEFAULT_IS_DAMPED)
      .def_ro_static("DEFAULT_VARIANCE_SCALE_OPTIMIZATION_THRESHOLD_PERCENT",
                     &HWSAlgorithm::DEFAULT_VARIANCE_SCALE_OPTIMIZATION_THRESHOLD_PERCENT)
      .def_ro_static("DEFAULT_TRAINING_ERROR_METRIC", &HWSAlgorithm::DEFAULT_TRAINING_ERROR_METRIC)
      .def_ro_static("DEFAULT_LIMIT_PARAMETER_GRID_SEARCH", &HWSAlgorithm::DEFAULT_LIMIT_PARAMETER_GRID_SEARCH);

  using B = HWSAlgorithmBuilder;
  // The setters return the builder they were called on, and rv_policy::reference maps that back to
  // the same Python object. Under the default policy a returned reference is copied, so a chain of
  // setters would change a copy and leave the caller's builder as it was. Whole-number settings
  // pass through size_arg with the setter's name. build is const and makes a new algorithm at each
  // call, so a builder can be used again.
  nb::class_<B>(m, "HWSAlgorithmBuilder")
      .def(nb::init<>())
      .def("setErrorHorizonLength", [](B& b, nb::handle v) -> B& { return b.setErrorHorizonLength(size_arg(v, "setErrorHorizonLength")); }, nb::rv_policy::reference)
      .def("setUseFullErrorHistory", &B::setUseFullErrorHistory, nb::rv_policy::reference)
      .def("setNumHeldOut", [](B& b, nb::handle v) -> B& { return b.setNumHeldOut(size_arg(v, "setNumHeldOut")); }, nb::rv_policy::reference)
      .def("setPeriodPicker", &B::setPeriodPicker, nb::rv_policy::reference)
      .def("setMaxSamplesPerSeason", [](B& b, nb::handle v) -> B& { return b.setMaxSamplesPerSeason(size_arg(v, "setMaxSamplesPerSeason")); }, nb::rv_policy::reference)
      .def("setSamplesPerSeason", [](B& b, nb::handle v) -> B& { return b.setSamplesPerSeason(size_arg(v, "setSamplesPerSeason")); }, nb::rv_policy::reference)
      .def("setMultiplicative", &B::setMultiplicative, nb::rv_policy::reference)
      .def("setTrainingSeasonCount", [](B& b, nb::handle v) -> B& { return b.setTrainingSeasonCount(size_arg(v, "setTrainingSeasonCount")); }, nb::rv_policy::reference)
      .def("setTrainingSampleCount", [](B& b, nb::handle v) -> B& { return b.setTrainingSampleCount(size_arg(v, "setTrainingSampleCount")); }, nb::rv_policy::reference)
      .def("setForcedInitialization", &B::setForcedInitialization, nb::rv_policy::reference)
      .def("setDamped", &B::setDamped, nb::rv_policy::reference)
      .def("setVarianceScaleOptimizationThresholdPercent", &B::setVarianceScaleOptimizationThresholdPercent, nb::rv_policy::reference)
      .def("setTrainingErrorMetric", &B::setTrainingErrorMetric, nb::rv_policy::reference)
      .def("setLimitParameterSearch", &B::setLimitParameterSearch, nb::rv_policy::reference)
      .def("build", [](const B& b) { return std::make_unique<HWSAlgorithm>(b.build()); });

  // Registered ahead of RegularARMAAlgorithm, which names it as its base class.
  nb::class_<RegularARIMAAlgorithm, Algorithm>(m, "RegularARIMAAlgorithm")
      .def("__init__",
           [](RegularARIMAAlgorithm* self, nb::handle h, bool full, bool force, nb::handle min, nb::handle pmin,
              nb::handle pmax, nb::handle d, nb::handle qmin, nb::handle qmax) {
             const char* w = "RegularARIMAAlgorithm";
             const std::int64_t horizon = size_arg(h, w);
             if (horizon > kMaxErrorHorizon) check_error_horizon(horizon, w);
             // The braces fill ArimaSettings by position. Several neighbouring fields are plain
             // integers, so two swapped entries would still compile and would quietly change the
             // model search; keep the order in step with the struct.
             new (self) RegularARIMAAlgorithm(ArimaSettings{
                 checked_error_horizon(size_arg(h, w), w), full, force, size_arg(min, w),
                 static_cast<int>(size_arg(pmin, w)), static_cast<int>(size_arg(pmax, w)), static_cast<int>(size_arg(d, w)),
                 static_cast<int>(size_arg(qmin, w)), static_cast<int>(size_arg(qmax, w))});
           },
           "error_horizon_length"_a = 1, "use_full_error_history"_a = true, "force_model"_a = false,
           "min_training_data"_a = -1, "p_min"_a = 0, "p_max"_a = -1, "d"_a = -1, "q_min"_a = 0, "q_max"_a = -1);

  // Offers fewer choices than its base: neither an error horizon nor d can be given, and p_max and
  // q_max default to 5 where the ARIMA class defaults to -1.
  nb::class_<RegularARMAAlgorithm, RegularARIMAAlgorithm>(m, "RegularARMAAlgorithm")
      .def("__init__",
           [](RegularARMAAlgorithm* self, nb::handle min, nb::handle pmin, nb::handle pmax, nb::handle qmin,
              nb::handle qmax) {
             const char* w = "RegularARMAAlgorithm";
             new (self) RegularARMAAlgorithm(size_arg(min, w), static_cast<int>(size_arg(pmin, w)),
                                             static_cast<int>(size_arg(pmax, w)), static_cast<int>(size_arg(qmin, w)),
                                             static_cast<int>(size_arg(qmax, w)));
           },
           "min_training_data"_a = -1, "p_min"_a = 0, "p_max"_a = 5, "q_min"_a = 0, "q_max"_a = 5);

  // Both lengths are required, unlike the arguments of the two classes above, which have defaults.
  nb::class_<RegularDynamicSelectionAlgorithm, Algorithm>(m, "RegularDynamicSelectionAlgorithm")
      .def("__init__",
           [](RegularDynamicSelectionAlgorithm* self, nb::handle e, nb::handle min) {
             const char* w = "RegularDynamicSelectionAlgorithm";
             new (self) RegularDynamicSelectionAlgorithm(size_arg(e, w), size_arg(min, w));
           },
           "error_history_length"_a, "min_training_data"_a);

  nb::class_<OnlineInterpolator>(m, "OnlineInterpolator")
      .def("toString", &OnlineInterpolator::describe)
      .def("__str__", &OnlineInterpolator::describe);
  // Makes the shared constructor body for the three neighbour-based fillers, which differ in
  // method and in the name passed to size_arg. The inner lambda captures name and method by value
  // because the bindings keep it long after this function has returned; a reference to these
  // parameters would dangle.
  auto filler = [&](const char* name, NeighbourFiller::Method method) {
    return [name, method](NeighbourFiller* self, nb::handle pre, nb::handle post) {
      new (self) NeighbourFiller(method, size_arg(pre, name), size_arg(post, name));
    };
  };
  // Registered without a constructor so that the three concrete fillers have a common Python base.
  nb::class_<NeighbourFiller, OnlineInterpolator>(m, "NeighbourFiller");
  nb::class_<ForecastingFiller, OnlineInterpolator>(m, "OnlineForecastingInterpolator")
      .def("__init__", [](ForecastingFiller* self, const OnlinePredictor& model) {
        // The filler gets its own copy of the model, so later updates to the caller's model do not
        // alter how gaps are filled. The copy is taken inside with_model, as the OnlinePredictor
        // methods below do for their own access.
        auto copy = with_model(model, [&] { return std::make_shared<OnlinePredictor>(model); });
        new (self) ForecastingFiller(std::move(copy));
      }, "model"_a);
  // nanobind ties one Python class to one C++ type, so three Python names need three types even
  // though the behaviour is chosen by the method value. filler constructs a plain NeighbourFiller
  // in their storage, which relies on these structs staying empty: a field added here would never
  // be initialised.
  struct Linear : NeighbourFiller { using NeighbourFiller::NeighbourFiller; };
  struct Spline : NeighbourFiller { using NeighbourFiller::NeighbourFiller; };
  struct Average : NeighbourFiller { using NeighbourFiller::NeighbourFiller; };
  nb::class_<Linear, NeighbourFiller>(m, "OnlineLinearInterpolator")
      .def("__init__", [f = filler("OnlineLinearInterpolator", NeighbourFiller::Method::Linear)](Linear* s, nb::handle a, nb::handle b) { f(s, a, b); },
           "pre_cursors"_a, "post_cursors"_a);
  nb::class_<Spline, NeighbourFiller>(m, "OnlineSplineInterpolator")
      .def("__init__", [f = filler("OnlineSplineInterpolator", NeighbourFiller::Method::Spline)](Spline* s, nb::handle a, nb::handle b) { f(s, a, b); },
           "pre_cursors"_a, "post_cursors"_a);
  nb::class_<Average, NeighbourFiller>(m, "OnlineAveragingInterpolator")
      .def("__init__", [f = filler("OnlineAveragingInterpolator", NeighbourFiller::Method::Average)](Average* s, nb::handle a, nb::handle b) { f(s, a, b); },
           "pre_cursors"_a, "post_cursors"_a);

  // The online model as Python sees it. Its methods turn their arguments into C++ values first and
  // then enter the model through with_model or, for updates that may start a fit,
  // with_model_interruptible. New bindings should keep to this pattern, because several Python
  // threads can hold the same model.
  nb::class_<OnlinePredictor>(m, "OnlinePredictor")
      .def("__init__",
           [](OnlinePredictor* self, const Algorithm& algorithm, const OnlineInterpolator* interpolator) {
             // The model owns clones of both arguments, so one algorithm object can serve many
             // models without sharing fitted state. None for the interpolator arrives as a null
             // pointer and leaves the model without a gap filler.
             new (self) OnlinePredictor(algorithm.clone(), interpolator ? interpolator->clone() : nullptr);
           },
           "algorithm"_a, "interpolator"_a = nb::none())
      .def("updateModel",
           [](OnlinePredictor& m, TimeUnits units, nb::handle t, nb::handle v) {
             (void)units;
             // Rejects floats outright, even 3.0, where a plain conversion might hide a wrong time
             // scale. numpy integers are not Python ints and are rejected as well, while True
             // passes because bool derives from int. Arrays of times belong in update_many.
             if (!PyLong_Check(t.ptr())) throw nb::type_error("updateModel: the time must be an int");
             // A Python int has no size limit, so this cast raises when the time does not fit in
             // 64 bits.
             const std::int64_t tt = nb::cast<std::int64_t>(t);
             const double vv = nb::cast<double>(v);
             with_model_interruptible(m, [&] { m.updateModel(tt, vv); });
           },
           "time_units"_a, "time"_a, "value"_a)
      .def("isInitialized", [](const OnlinePredictor& m) { return with_model(m, [&] { return m.isInitialized(); }); })
      .def("forecastAt", [](const OnlinePredictor& m, double t) { return with_model(m, [&] { return m.forecastAt(t); }); },
           "time"_a)
      .def("boundsAt",
           [](const OnlinePredictor& m, double t, double c) {
             // The pair is copied into a vector so that Python receives a two-element list; a pair
             // would arrive as a tuple.
             const auto b = with_model(m, [&] { return m.boundsAt(t, c); });
             return std::vector<double>{b.first, b.second};
           },
           "time"_a, "confidence"_a)
      .def("errorAt", [](const OnlinePredictor& m, double t) { return with_model(m, [&] { return m.errorAt(t); }); },
           "time"_a)
      .def("resetModel", [](OnlinePredictor& m) { with_model(m, [&] { m.resetModel(); }); })
      .def("getAverageInterval",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return m.getAverageInterval(); }); })
      .def("getErrorHorizonLength",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return m.getErrorHorizonLength(); }); })
      .def("getInitialTimeUpdated",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return m.getInitialTimeUpdated(); }); })
      .def("getLastTimeUpdated",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return m.getLastTimeUpdated(); }); })
      .def("getTrainingValuesHeld",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return m.trainingValuesHeld(); }); },
           "Training values held before initialisation (0 once initialised).")
      .def("getTrainingValuesNeeded",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return m.trainingValuesNeeded(); }); },
           "Values the model waits for before it tries a fit (-1: it found no fit and gave up; 0 once initialised).")
      .def("toString", [](const OnlinePredictor& m) { return with_model(m, [&] { return m.toString(); }); })
      .def("__str__", [](const OnlinePredictor& m) { return with_model(m, [&] { return m.toString(); }); })
      .def("__copy__",
           [](const OnlinePredictor& m) { return with_model(m, [&] { return std::make_unique<OnlinePredictor>(m); }); })
      .def("__deepcopy__",
           [](const OnlinePredictor& m, nb::handle) {
             // The memo argument is not needed: the copy constructor does the same work here as
             // for __copy__.
             return with_model(m, [&] { return std::make_unique<OnlinePredictor>(m); });
           })
      .def("__getstate__",
           [](const OnlinePredictor& m) { return state_to_tuple(with_model(m, [&] { return m.save_checked(); })); })
      .def("__setstate__", [](OnlinePredictor& self, nb::handle st) {
        // Restoring takes three steps in a fixed order: read the tuple while the interpreter lock
        // is held, rebuild the model without the lock, then construct the object. A malformed
        // tuple or a failing load therefore raises before self has been touched.
        const ModelState s = tuple_to_state(st);
        std::unique_ptr<OnlinePredictor> loaded;
        {
          nb::gil_scoped_release r;
          loaded = OnlinePredictor::load(s);
        }
        // Unpickling gives self as raw storage that no constructor has run on, so the loaded model
        // is copy-constructed into it. Assigning to it would treat uninitialised memory as a live
        // object.
        new (&self) OnlinePredictor(*loaded);
      });

  m.def(
      "bulk_train",
      [](OnlinePredictor& model, const std::string& times, const std::string& values, bool training) {
        // nanobind has already turned both texts into std::string, so the work inside needs no
        // Python objects.
        with_model_interruptible(model, [&] { bulk_train(model, times, values, training); });
      },
      "model"_a, "times"_a, "values"_a, "training"_a = false,
      "Trains a model from the text forms of two lists (training: they are its training history).");
  m.def(
      "update_many",
      [](OnlinePredictor& model, nb::handle times, nb::handle values, bool training) {
        // Whole-number times (any integer or float array with zero fractions) and float values.
        nb::module_ np = nb::module_::import_("numpy");
        // asarray keeps the element type of the input, which decides below whether times can be
        // read as integers or must be checked as floats first.
        nb::object arr = np.attr("asarray")(times);
        const std::string kind = nb::cast<std::string>(arr.attr("dtype").attr("kind"));
        const auto v = values_of(values);
        std::vector<std::int64_t> t;
        // Integer and bool arrays go straight to int64. A detour through float64 would round large
        // times: 9007199254740993 (2^53 + 1) would come back as 9007199254740992.
        if (kind == "i" || kind == "u" || kind == "b") {
          IdxVec tv = nb::cast<IdxVec>(np.attr("ascontiguousarray")(arr, "dtype"_a = np.attr("int64")).attr("ravel")());
          t.assign(tv.data(), tv.data() + tv.shape(0));
        } else {
          // Other kinds are read as float64 and then checked one by one, so a list such as [1.0,
          // 2.0] is accepted.
          Vec tv = nb::cast<Vec>(np.attr("ascontiguousarray")(arr, "dtype"_a = np.attr("float64")).attr("ravel")());
          t.resize(tv.shape(0));
          for (std::size_t i = 0; i < t.size(); ++i) {
            const double x = tv(i);
            // 2.0 and -3.0 pass; 2.5, NaN and infinity raise. The bound of 9.0e18 lies just under
            // the int64 limit of about 9.22e18, which keeps the cast below in range; casting a
            // double outside that range is undefined behaviour.
            if (!std::isfinite(x) || x != std::floor(x) || std::abs(x) > 9.0e18)
              throw nb::value_error(("update_many: time at position " + std::to_string(i) + " is not a whole number").c_str());
            t[i] = static_cast<std::int64_t>(x);
          }
        }
        // Checked before the model is entered, so three times with two values raise an error and
        // leave the model unchanged.
        if (t.size() != v.size())
          throw nb::value_error(("update_many: " + std::to_string(t.size()) + " times but " + std::to_string(v.size()) +
                                 " values").c_str());
        // t and v are owned vectors by now, so a long fit does not depend on the caller's arrays.
        with_model_interruptible(model, [&] { model.updateMany(t, v, training); });
      },
      "model"_a, "times"_a, "values"_a, "training"_a = false,
      "Updates a model with many points (arrays or sequences); nothing is applied when a time is bad. "
      "training: they are the model's training history, fitted whole where no fit is made yet.");
  m.def(
      "forecast_at_many",
      [](const OnlinePredictor& model, nb::handle times) {
        const auto t = values_of(times);
        std::vector<double> out = with_model(model, [&] { return model.forecastMany(t); });
        // The size is read before out is moved. Writing out.size() inside the call would leave the
        // order of the move and the read open, and the shape could come out as 0.
        const std::size_t n = out.size();
        return to_numpy(std::move(out), {n});
      },
      "model"_a, "times"_a, "forecastAt for each time, from one forecast path.");
  m.def(
      "serialize_model",
      [](const OnlinePredictor& model) { return with_model(model, [&] { return serialize_model(model); }); }, "model"_a,
      "The model as checksummed state text.");
  m.def(
      "deserialize_model",
      [](const std::string& text) {
        // The result is created while the lock is released. The guard ends when the lambda
        // returns, so the lock is held again by the time nanobind wraps the model for Python.
        nb::gil_scoped_release r;
        return deserialize_model(text);
      },
      "text"_a, "A new model from state text (ValueError on malformed or corrupted text).");
  m.def(
      "save_model_file",
      [](const OnlinePredictor& model, const std::string& path) {
        // The write happens inside with_model, so the state being saved is read under the same
        // guard as the other accesses to the model.
        with_model(model, [&] { save_model_file(model, path); });
      },
      "model"_a, "path"_a);
  m.def(
      "read_model_file",
      [](const std::string& path) {
        nb::gil_scoped_release r;
        return read_model_file(path);
      },
      "path"_a);
  m.def("parse_number_list", &parse_number_list, "text"_a);
  m.def("parse_time_list", &parse_time_list, "text"_a);

  // Kernels for reference checks.
  m.def("kpss", [](const Vec& x, int nlags) {
    // Filled in by kpss_statistic. Returning it tells the caller which lag count was used when a
    // negative nlags left the choice to the function.
    int lags = 0;
    const double s = kpss_statistic(std::span<const double>(x.data(), x.shape(0)), nlags, &lags);
    return nb::make_tuple(s, lags);
  }, "x"_a.noconvert(), "nlags"_a = -1, "KPSS statistic and lag count; nlags < 0: automatic lags.");
  m.def("kpss_short_lags", &kpss_short_lags, "n"_a);
  m.def(
      "arma_loglik",
      [](const Vec& w, double mean, std::vector<double> phi, std::vector<double> theta, double sigma2) {
        // w is viewed in place, while phi and theta are vectors that nanobind copied from the
        // Python sequences.
        return arma_loglik(std::span<const double>(w.data(), w.shape(0)), mean, phi, theta, sigma2);
      },
      "w"_a.noconvert(), "mean"_a, "phi"_a, "theta"_a, "sigma2"_a);
  m.def(
      "hw_filter",
      [](const Vec& y, int m_, bool trend, bool multiplicative, double alpha, double beta, double gamma, double phi,
         double level, double slope, std::vector<double> season, int horizon) {
        // Runs the filter from parameters and starting state that the caller supplies in full.
        // Nothing is fitted here, so a reference implementation given the same numbers can be
        // compared step by step.
        HWFilter f;
        f.trend = trend;
        f.multiplicative = multiplicative;
        f.m = m_;
        // Filled by position: alpha, beta, gamma, phi. They are all doubles, so a wrong order
        // would compile.
        f.p = {alpha, beta, gamma, phi};
        f.level = level;
        f.slope = slope;
        f.season = std::move(season);
        // A period of 2 or more needs one seasonal value per step: m = 4 with three values raises.
        // Below 2 the length of season is not checked.
        if (m_ >= 2 && f.season.size() != static_cast<std::size_t>(m_)) throw nb::value_error("hw_filter: season length");
        const std::size_t n = y.shape(0);
        // A negative horizon is raised to 0, giving an empty forecast array; cast directly to
        // size_t it would ask for an enormous one.
        std::vector<double> fitted(n), fc(static_cast<std::size_t>(std::max(horizon, 0)));
        for (std::size_t i = 0; i < n; ++i) {
          // The prediction must be read before the update. fitted[i] then rests on the starting
          // state and y[0] to y[i-1]; in the other order the value being predicted would already
          // have shaped its own prediction.
          fitted[i] = f.one_step();
          f.update(y(i));
        }
        // The state now includes the whole series, so these forecasts start after its last point.
        // Step h lands at index h - 1: a horizon of 3 fills fc[0] to fc[2].
        for (int h = 1; h <= horizon; ++h) fc[static_cast<std::size_t>(h - 1)] = f.forecast(h);
        const std::size_t k = fc.size();
        return nb::make_tuple(to_numpy(std::move(fitted), {n}), to_numpy(std::move(fc), {k}));
      },
      "y"_a.noconvert(), "m"_a, "trend"_a, "multiplicative"_a, "alpha"_a, "beta"_a, "gamma"_a, "phi"_a, "level"_a,
      "slope"_a, "season"_a, "horizon"_a);
  m.def(
      "fit_arima",
      [](const Vec& y, ArimaSettings s) {
        RegularARIMAAlgorithm a(s);
        // Copied so that the fit, which runs without the interpreter lock, does not read numpy
        // memory that Python code could be changing.
        std::vector<double> v(y.data(), y.data() + y.shape(0));
        bool ok;
        {
          nb::gil_scoped_release r;
          ok = a.try_fit(v);
        }
        // A failed fit is an ordinary result and gives None. Both returns are wrapped in
        // nb::object because a lambda without a declared return type must return the same type on
        // each path.
        if (!ok) return nb::object(nb::none());
        const auto& f = a.model();
        // Nine values that callers unpack by position, so new ones belong at the end. f refers
        // into a, which is still alive while the tuple copies the values.
        return nb::object(nb::make_tuple(f.p, f.d, f.q, f.constant, f.mean, f.sigma2, f.phi, f.theta, f.loglik));
      },
      "y"_a.noconvert(), "settings"_a);
  // May come after fit_arima, because nanobind looks up argument types when a function is called.
  // A default value of this type there would need the class registered first. The full-history
  // flag of the ARIMA constructor has no attribute here.
  nb::class_<ArimaSettings>(m, "ArimaSettings")
      .def(nb::init<>())
      .def_rw("error_horizon", &ArimaSettings::error_horizon)
      .def_rw("min_training_data", &ArimaSettings::min_training_data)
      .def_rw("p_min", &ArimaSettings::p_min)
      .def_rw("p_max", &ArimaSettings::p_max)
      .def_rw("d", &ArimaSettings::d)
      .def_rw("q_min", &ArimaSettings::q_min)
      .def_rw("q_max", &ArimaSettings::q_max)
      .def_rw("force_model", &ArimaSettings::force_model);
}
